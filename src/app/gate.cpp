#include "app/gate.h"

#include "app/router.h"
#include "base/strings.h"
#include "http/reply.h"
#include "install/state.h"

namespace tv::app {

void installGate(http::ResponseWriter& w, http::Request& r) {
  const std::string& p = r.path;
  if (str::hasPrefix(p, "/install") || str::hasPrefix(p, "/api/install") || str::hasPrefix(p, "/static/") ||
      str::hasPrefix(p, "/template/") || str::hasPrefix(p, "/assets/") || p == "/favicon.ico") {
    return Router(w, r);
  }
  if (install::IsInstalled()) {
    if (install::RuntimeFullyStarted()) return Router(w, r);
    if (str::hasPrefix(p, "/api/")) {
      w.header().set("Content-Type", "application/json; charset=utf-8");
      w.writeHeader(503);
      w.write("{\"success\":false,\"message\":\"Installation completed. Please restart the service.\"}");
      return;
    }
    return install::ServeInstallRestartRequired(w, r);
  }
  if (str::hasPrefix(p, "/api/")) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(503);
    w.write(
        "{\"success\": false, \"message\": \"System is not installed. Please visit /install to complete the "
        "installation.\"}");
    return;
  }
  http::redirect(w, r, "/install", 302);
}

}  // namespace tv::app
