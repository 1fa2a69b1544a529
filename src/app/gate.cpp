/*
 * Sends each request on by its path and two install states: to the router, a 503 in JSON, the
 * restart page or a redirect. The wizard and asset prefixes are tested before either state,
 * because sending /install itself to /install would loop.
 */
#include "app/gate.h"

#include "app/router.h"
#include "base/strings.h"
#include "http/reply.h"
#include "install/state.h"
#include "pages/json_reply.h"

namespace tv::app {

void installGate(http::ResponseWriter& w, http::Request& r) {
  const std::string& p = r.path;
  if (str::hasPrefix(p, "/install") || str::hasPrefix(p, "/api/install") || str::hasPrefix(p, "/static/") ||
      str::hasPrefix(p, "/template/") || str::hasPrefix(p, "/assets/") || p == "/favicon.ico") {
    return Router(w, r);
  }
  if (install::IsInstalled()) {
    if (install::RuntimeFullyStarted()) return Router(w, r);
    // API callers get a status and a JSON body they can parse instead of the restart page.
    if (str::hasPrefix(p, "/api/")) {
      return pages::writeExactJSON(
          w, 503, R"({"success":false,"message":"Installation completed. Please restart the service."})",
          "application/json; charset=utf-8");
    }
    return install::ServeInstallRestartRequired(w, r);
  }
  if (str::hasPrefix(p, "/api/")) {
    return pages::writeExactJSON(w, 503,
                                 R"({"success": false, "message": "System is not installed. Please visit /install )"
                                 R"(to complete the installation."})");
  }
  http::redirect(w, r, "/install", 302);
}

}  // namespace tv::app
