// Small reply helpers in the customary forms.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::http {

// Plain-text error: text/plain; charset=utf-8, nosniff, the text and a line feed.
void error(ResponseWriter& w, std::string_view text, int status);
// "404 page not found".
void notFound(ResponseWriter& w, Request& r);
// Sets Location (CR/LF refused) and the status; GET and HEAD get a tiny HTML
// body naming the target. A relative url is resolved against the request path.
void redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

struct Cookie {
  enum class SameSite { Default, Lax, Strict, None };
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  int maxAge = 0;  // 0: no Max-Age; negative: delete (written "Max-Age=0")
  bool httpOnly = false;
  bool secure = false;
  SameSite sameSite = SameSite::Default;
};
// Appends a Set-Cookie header: attributes in the order Path, Domain, Max-Age,
// HttpOnly, Secure, SameSite; values with spaces or commas are quoted.
void setCookie(ResponseWriter& w, const Cookie& c);
// "" when the name is not a valid token.
std::string cookieString(const Cookie& c);
bool isCookieNameValid(std::string_view name);

}  // namespace tv::http
