#include "accounts/sign_in_guard.h"

#include "accounts/request_origin.h"
#include "config/config.h"
#include "pages/request_language.h"

namespace tv::accounts {

bool fromForeignSite(const http::Request& r) {
  auto cfg = core::GetConfig();
  return isCrossSiteRequest(r.header.get("Sec-Fetch-Site"), r.header.get("Origin"), r.host,
                            cfg ? std::string_view(cfg->admin.site_url) : std::string_view());
}

std::string tooManyAttemptsMessage(http::Request& r, std::chrono::seconds wait) {
  return pages::Tf(r, "auth.too_many_attempts", {{"seconds", std::to_string(wait.count())}});
}

}  // namespace tv::accounts
