/*
 * Builds the common replies: JSON values, busy answers, plain-text errors, redirects and cookies.
 * Each reply sets its headers, then calls writeHeader(), then sends the body, and that order has
 * to be kept. Redirect targets on this site are cleaned and then checked again before they reach
 * the Location header. Cookies are put together from filtered parts, so a character that would end
 * a value or attribute early does not get into the line.
 */
#include "http/reply.h"
#include "http/token.h"

#include <arpa/inet.h>

#include <memory>
#include <string>

#include "base/answer_budget.h"
#include "base/html.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/request.h"
#include "http/response.h"
#include "http/status.h"

namespace tv::http {
namespace {

// Space and comma pass, and cookieString() puts quotes around a value holding either; the quote
// itself is therefore excluded.
bool validCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

bool validCookiePathByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != ';'; }

bool isCookieDomainName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s[0] == '.') s.remove_prefix(1);
  // Starting as if after a dot makes a first label beginning with "-" or "." fail by the same
  // tests as later labels.
  char last = '.';
  bool ok = false;
  size_t partlen = 0;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ok = true;
      ++partlen;
    } else if (c >= '0' && c <= '9') {
      ++partlen;
    } else if (c == '-') {
      if (last == '.') return false;
      ++partlen;
    } else if (c == '.') {
      if (last == '.' || last == '-') return false;
      if (partlen > 63 || partlen == 0) return false;
      partlen = 0;
    } else {
      return false;
    }
    last = c;
  }
  if (last == '-' || partlen > 63) return false;
  return ok;
}

bool validCookieDomain(std::string_view d) {
  if (isCookieDomainName(d)) return true;
  std::string s(d);
  in_addr a4;
  return s.find(':') == std::string::npos && inet_pton(AF_INET, s.c_str(), &a4) == 1;
}

// A JSON reply longer than this is written while it is sent.
constexpr uint64_t kStreamedReplyBytes = uint64_t{1} << 20;

// A JSON reply made while it is sent.
class ReplyBody final : public BodySource {
 public:
  explicit ReplyBody(json::ReplyStream s) : s_(std::move(s)) {}
  uint64_t length() const override { return s_.length(); }
  void fill(std::string& out, size_t max) override { s_.fill(out, max); }

 private:
  json::ReplyStream s_;
};

}  // namespace

void writeJSONValue(ResponseWriter& w, Value v, int status) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  json::ReplyStream reply(std::move(v));
  // A reply of exactly 1 MiB is still built whole. A longer one moves into a heap object handed to
  // the writer, so it does not depend on this function's locals.
  if (reply.length() > kStreamedReplyBytes) return w.sendSource(std::make_unique<ReplyBody>(std::move(reply)));
  std::string text;
  text.reserve(static_cast<size_t>(reply.length()));
  while (!reply.done()) reply.fill(text, static_cast<size_t>(reply.length()));
  w.writeMoved(std::move(text));
}

void busyJSON(ResponseWriter& w, std::string_view message) {
  w.header().set("Content-Type", "application/json");
  w.header().set("Retry-After", "1");
  w.writeHeader(503);
  w.write(json::encodeReply(Value::object({{"success", false}, {"message", std::string(message)}})));
}

void busyAnswer(ResponseWriter& w, const Request& r) {
  // The slash in the prefix keeps "/apiary" from counting as part of "/api".
  const bool api = r.path == "/api" || r.path.rfind("/api/", 0) == 0;
  // Only a GET or HEAD outside the API that accepts HTML and is not a script's request gets the
  // page; all others get JSON.
  const bool page = (r.method == "GET" || r.method == "HEAD") && !api &&
                    r.header.get("Accept").find("text/html") != std::string::npos &&
                    !str::asciiEqualFold(r.header.get("X-Requested-With"), "XMLHttpRequest");
  if (!page) {
    w.header().set("Cache-Control", "no-store");
    return busyJSON(w, "The server is busy. Please try again shortly.");
  }
  static const std::string kPage =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Busy</title></head>\n<body><p>The server is busy. "
      "Please reload the page in a moment.</p></body></html>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Cache-Control", "no-store");
  w.header().set("Retry-After", "1");
  w.writeHeader(503);
  w.write(kPage);
}

bool isCookieNameValid(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

void error(ResponseWriter& w, std::string_view text, int status) {
  auto& h = w.header();
  // A length set earlier for another body would not fit the text written here.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.write(body);
}

void notFound(ResponseWriter& w, Request&) { error(w, "404 page not found", 404); }

namespace {

// A rooted target cleaned: the path cleaned (a trailing slash kept), the
// query untouched.
std::string cleanLocalTarget(std::string u) {
  std::string query;
  size_t qm = u.find('?');
  // The query is split off first so that slashes and dots in it survive: of "/a/?q=/../b" only
  // "/a/" is cleaned.
  if (qm != std::string::npos) {
    query = u.substr(qm);
    u.resize(qm);
  }
  bool trailing = !u.empty() && u.back() == '/';
  u = url::cleanPath(u);
  if (trailing && u.back() != '/') u.push_back('/');
  return u + query;
}

// A target that does not parse counts as not local.
bool isLocal(std::string_view target) {
  url::URL parsed;
  return url::parse(target, parsed) && parsed.scheme.empty() && parsed.host.empty();
}

}  // namespace

bool isSafeLocalTarget(std::string_view t) {
  if (t.empty() || t[0] != '/') return false;
  // Browsers read "/\" like "//", which starts a host name, so both are refused. A lone "/"
  // passes.
  if (t.size() > 1 && (t[1] == '/' || t[1] == '\\')) return false;
  return !url::hasControlByte(t);
}

std::string safeLocalRedirect(std::string_view target, std::string_view fallback) {
  // Only rooted paths: "//host", "/\\host" and "scheme:" are other sites.
  if (target.empty() || target[0] != '/' || url::hasControlByte(target) || !isLocal(target)) {
    return std::string(fallback);
  }
  std::string out = cleanLocalTarget(std::string(target));
  // The cleaned text is tested again because it, not the input, is what gets sent.
  return isSafeLocalTarget(out) ? url::hexEscapeNonASCII(out) : std::string(fallback);
}

void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  std::string u(target);
  if (isLocal(u)) {
    std::string oldpath = r.path.empty() ? "/" : r.path;
    // From "/a/b" the target "c" becomes "/a/c", and an empty target becomes "/a/".
    if (u.empty() || u[0] != '/') {
      // Relative to the directory of the request path.
      u = oldpath.substr(0, oldpath.rfind('/') + 1) + u;
    }
    u = cleanLocalTarget(std::move(u));
    if (!isSafeLocalTarget(u)) u = "/";
  } else {
    // Another site: sent as given, but never with a line break or another
    // control byte in the header.
    if (url::hasControlByte(u)) u = "/";
  }
  auto& h = w.header();
  // Read before the type is set below, since has() would then be true for GET and the body would
  // be left out. A caller that set its own type gets neither the default type nor the link body;
  // HEAD gets the type alone.
  bool hadType = h.has("Content-Type");
  h.set("Location", url::hexEscapeNonASCII(u));
  if (!hadType && (r.method == "GET" || r.method == "HEAD")) {
    h.set("Content-Type", "text/html; charset=utf-8");
  }
  w.writeHeader(status);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"" + html::escape(u) + "\">" + std::string(statusText(status)) + "</a>.\n\n";
    w.write(body);
  }
}

std::string cookieString(const Cookie& c) {
  // The empty string tells setCookie() to send no header.
  if (!isCookieNameValid(c.name)) return "";
  std::string out;
  out.reserve(c.name.size() + c.value.size() + 64);
  out += c.name;
  out.push_back('=');
  std::string v;
  for (unsigned char b : c.value) {
    // Bytes that are not allowed are dropped and the rest kept: a;b c becomes ab c, which is then
    // quoted for its space.
    if (validCookieValueByte(b)) v.push_back(static_cast<char>(b));
  }
  if (v.find_first_of(" ,") != std::string::npos) {
    out.push_back('"');
    out += v;
    out.push_back('"');
  } else {
    out += v;
  }
  if (!c.path.empty()) {
    out += "; Path=";
    for (unsigned char b : c.path) {
      if (validCookiePathByte(b)) out.push_back(static_cast<char>(b));
    }
  }
  // A domain that fails the test is left out, and the cookie is still sent without that attribute.
  if (!c.domain.empty() && validCookieDomain(c.domain)) {
    out += "; Domain=";
    out += c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
  }
  // Zero writes no Max-Age, while a negative value writes 0, which makes the browser drop the
  // cookie at once.
  if (c.maxAge > 0) {
    out += "; Max-Age=" + std::to_string(c.maxAge);
  } else if (c.maxAge < 0) {
    out += "; Max-Age=0";
  }
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  switch (c.sameSite) {
    case Cookie::SameSite::Default: break;
    case Cookie::SameSite::Lax: out += "; SameSite=Lax"; break;
    case Cookie::SameSite::Strict: out += "; SameSite=Strict"; break;
    case Cookie::SameSite::None: out += "; SameSite=None"; break;
  }
  return out;
}

void setCookie(ResponseWriter& w, const Cookie& c) {
  std::string s = cookieString(c);
  // add() rather than set(), so that several cookies in one response each keep their own header
  // line.
  if (!s.empty()) w.header().add("Set-Cookie", s);
}

}  // namespace tv::http
