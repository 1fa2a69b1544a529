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
  http::Cookie c;
  c.name = std::string(i18n::kInstallLangCookie);
  c.value = folder;
  c.path = "/";
  c.maxAge = i18n::kLangCookieMaxAge;
  c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
}

}  // namespace tv::install
