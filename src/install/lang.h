// The install language on the HTTP side: the request form of the language
// choice and the tv_install_lang cookie.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::install {

// ResolveInstallLang from the request's first query value "lang" and its
// first tv_install_lang cookie.
std::string ResolveInstallLang(const http::Request& r);
// Sets tv_install_lang (Path /, one year, SameSite Lax) to the folder of code,
// only when that folder is plain and holds install.json.
void SetInstallLangCookie(http::ResponseWriter& w, std::string_view code);

}  // namespace tv::install
