#include "accounts/sign_in_guard.h"

#include "accounts/request_origin.h"
#include "base/strings.h"
#include "config/config.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/clientip.h"

namespace tv::accounts {

bool fromForeignSite(const http::Request& r) {
  auto cfg = core::GetConfig();
  std::string_view site = cfg ? std::string_view(cfg->admin.site_url) : std::string_view();
  const std::string fetchSite = r.header.get("Sec-Fetch-Site"), origin = r.header.get("Origin");
  // The scheme the client used: TLS here, or what a trusted proxy says.
  const std::string scheme = session::requestScheme(r);
  if (!isCrossSiteRequest(fetchSite, origin, r.host, scheme, site)) return false;
  // Behind a proxy that rewrites Host, the page's origin is the forwarded host.
  const std::string forwarded = session::requestHost(r);
  return forwarded == str::trimSpace(r.host) || isCrossSiteRequest(fetchSite, origin, forwarded, scheme, site);
}

bool refuseForeignWrite(http::ResponseWriter& w, const http::Request& r) {
  if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return false;
  if (!fromForeignSite(r)) return false;
  pages::jsonFailure(w, kForeignSiteMessage, 403);
  return true;
}

std::string tooManyAttemptsMessage(http::Request& r, std::chrono::seconds wait) {
  return pages::Tf(r, "auth.too_many_attempts", {{"seconds", std::to_string(wait.count())}});
}

}  // namespace tv::accounts
