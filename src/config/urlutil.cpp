#include "config/urlutil.h"

#include "base/url.h"

namespace tv::core::url {

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every "%" must start a two-digit escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Characters allowed literally in a host (RFC 3986 reg-name, sub-delims,
// the port separator and IPv6 brackets).
bool hostChar(unsigned char c) {
  if (c >= 0x80) return true;
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '[': case ']': case '%':
      return true;
    default:
      return false;
  }
}

bool validPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool parseHost(std::string_view host) {
  for (unsigned char c : host) {
    if (!hostChar(c)) return false;
  }
  if (!validEscapes(host)) return false;
  if (!host.empty() && host[0] == '[') {
    size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    return validPort(host.substr(end + 1));
  }
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) return validPort(host.substr(colon));
  return true;
}

}  // namespace

bool Parse(std::string_view s, URL& u) {
  u = URL{};
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (size_t h = s.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(s.substr(h + 1));
    u.has_fragment = true;
    if (!validEscapes(u.fragment)) return false;
    s = s.substr(0, h);
  }
  // Scheme: a letter followed by letters, digits, "+", "-" or ".", then ":".
  std::string_view rest = s;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing scheme
      for (char k : s.substr(0, i)) u.scheme.push_back(static_cast<char>(k >= 'A' && k <= 'Z' ? k + 32 : k));
      rest = s.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return true;
    }
    // A relative path whose first segment holds a colon is ambiguous.
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return false;
  }
  if (rest.size() >= 2 && rest.substr(0, 2) == "//" && !(rest.size() >= 3 && rest[2] == '/')) {
    std::string_view auth = rest.substr(2);
    size_t slash = auth.find('/');
    std::string_view after;
    if (slash != std::string_view::npos) {
      after = auth.substr(slash);
      auth = auth.substr(0, slash);
    }
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(auth.substr(0, at));
      u.has_userinfo = true;
      if (!validEscapes(u.userinfo)) return false;
      auth = auth.substr(at + 1);
    }
    if (!parseHost(auth)) return false;
    u.host = std::string(auth);
    rest = after;
  }
  if (!validEscapes(rest)) return false;
  u.path = std::string(rest);
  return true;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_userinfo) {
      if (!host.empty() || !path.empty() || has_userinfo) out += "//";
      if (has_userinfo) {
        out += userinfo;
        out += '@';
      }
      out += host;
    }
    if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
    out += path;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (has_fragment) {
    out += '#';
    out += fragment;
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return tv::url::queryEscape(s); }

bool QueryUnescape(std::string_view s, std::string& out) { return tv::url::queryUnescape(s, out); }

Values ParseQuery(std::string_view q) {
  Values v;
  tv::url::parseQuery(q, [&](std::string&& k, std::string&& val) { v[k].push_back(std::move(val)); });
  return v;
}

std::string Encode(const Values& v) {
  std::string out;
  for (const auto& [k, vals] : v) {
    std::string ek = QueryEscape(k);
    for (const auto& val : vals) {
      if (!out.empty()) out.push_back('&');
      out += ek;
      out.push_back('=');
      out += QueryEscape(val);
    }
  }
  return out;
}

}  // namespace tv::core::url
