#include "install/lang.h"

#include "http/reply.h"
#include "i18n/install.h"

namespace tv::install {

std::string ResolveInstallLang(const http::Request& r) {
  std::string query = r.queryValue("lang");
  std::string cookie = r.cookie(i18n::kInstallLangCookie).value_or("");
  return i18n::ResolveInstallLang(query, cookie);
}

void SetInstallLangCookie(http::ResponseWriter& w, std::string_view code) {
  std::string folder = i18n::InstallLangCookieValue(code);
  if (folder.empty()) return;
  // Built in one go: member-wise assignment of short literals trips a false
  // restrict warning of g++ 12 in optimised builds.
  http::Cookie c{std::string(i18n::kInstallLangCookie),
                 folder,
                 "/",
                 "",
                 i18n::kLangCookieMaxAge,
                 false,
                 false,
                 http::Cookie::SameSite::Lax};
  http::setCookie(w, c);
}

}  // namespace tv::install
