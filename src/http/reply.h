// Small reply helpers in the customary forms.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"
#include "http/handler.h"

namespace tv::http {

// Plain-text error: text/plain; charset=utf-8, nosniff, the text and a line feed.
void error(ResponseWriter& w, std::string_view text, int status);
// A JSON answer exactly as json::encodeReply writes it, Content-Type
// application/json. A large one is written while it is sent, from the
// value it keeps (see json::ReplyStream), never assembled whole.
void writeJSONValue(ResponseWriter& w, Value v, int status = 200);
// The answer of a server too busy to build this one now: 503, Retry-After,
// and {"success":false,"message":...}.
void busyJSON(ResponseWriter& w, std::string_view message);
// The server's own busy answer to r, whatever the route: a page request (GET
// or HEAD outside /api that accepts text/html, not a script's) gets a short
// page asking to reload in a moment, every other request busyJSON; both 503
// with Retry-After, never kept.
void busyAnswer(ResponseWriter& w, const Request& r);

// "404 page not found".
void notFound(ResponseWriter& w, Request& r);
// Sets Location and the status; GET and HEAD get a tiny HTML body naming the
// target. A local target (no scheme, no host) is resolved against the request
// path and cleaned; if the cleaned form is not a safe local target (see
// isSafeLocalTarget) the redirect goes to "/" instead.
void redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

// The check of a local target in the form it goes into Location: it starts
// with "/" but not with "//" or "/\" (both name another host to browsers),
// and holds no control byte (DEL included).
bool isSafeLocalTarget(std::string_view finalTarget);
// For redirects to a target taken from the request ("?redirect=", Referer):
// the target as Location will carry it (cleaned, the query kept, non-ASCII
// escaped) when it is a safe local path, else fallback (which the caller
// chooses safe).
std::string safeLocalRedirect(std::string_view target, std::string_view fallback);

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
