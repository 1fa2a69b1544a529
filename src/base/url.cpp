/*
 * Splits a URL text into its parts, writes the parts back as text, and holds the escaping both
 * directions share. parse() stores path and fragment decoded and keeps the sent spelling beside
 * them; string() and escapedPath() use that spelling only while it still decodes to the current
 * value, so changing the decoded field alone is enough. One table, shouldEscape(), decides by mode
 * which bytes are escaped. Query strings are kept raw and are decoded separately by parseQuery().
 */
#include "base/url.h"

#include <cstdint>

namespace tv::url {
namespace {

enum class Mode { Path, PathSegment, QueryComponent, Fragment };

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters, digits and "-_.~" stay plain in every mode, and bytes not named here, such as "%",
// space and those above ASCII, are escaped in every mode. The modes differ only in the punctuation
// between.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        // A segment must not contain the separators of a path, so "/" is escaped here but not in
        // Mode::Path, which takes a whole path.
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
      }
      return true;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

// The first pass sizes the result and returns a plain copy when nothing changes. An escaped byte
// adds two, while a query space becomes "+" and adds none: "a b&c" has 5 bytes and gives the 7 of
// "a+b%26c".
std::string escape(std::string_view s, Mode mode) {
  size_t extra = 0;
  bool spaces = false;
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) {
      if (c == ' ' && mode == Mode::QueryComponent) {
        spaces = true;
      } else {
        extra += 2;
      }
    }
  }
  if (extra == 0 && !spaces) return std::string(s);
  std::string out;
  out.reserve(s.size() + extra);
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Checks all escapes before writing anything, so out is untouched when this returns false. The
// second pass can then read two digits after each "%" without a bounds check.
bool unescape(std::string_view s, bool plusIsSpace, std::string& out) {
  bool needs = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || hexVal(s[i + 1]) < 0 || hexVal(s[i + 2]) < 0) return false;
      needs = true;
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      needs = true;
    }
  }
  if (!needs) {
    out.assign(s);
    return true;
  }
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // "%2F" gives 2 << 4 | 15, which is 0x2F; the result may be any byte, zero included.
      r.push_back(static_cast<char>(hexVal(s[i + 1]) << 4 | hexVal(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      r.push_back(' ');
    } else {
      r.push_back(c);
    }
  }
  out = std::move(r);
  return true;
}

// Every "%" starts a two-digit escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexVal(s[i + 1]) < 0 || hexVal(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// The characters of a host (RFC 3986 reg-name and sub-delims, the port
// separator, IPv6 brackets, escapes, and bytes of an internationalised name).
bool validHost(std::string_view host) {
  for (unsigned char c : host) {
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '%': continue;
      default: return false;
    }
  }
  return validEscapes(host);
}

}  // namespace

// Bytes from 0x80 up pass, so UTF-8 text is not taken for control bytes.
bool hasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void parseQuery(std::string_view query, const std::function<void(std::string&& key, std::string&& value)>& fn) {
  while (!query.empty()) {
    std::string_view pair;
    size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      pair = query;
      query = {};
    } else {
      pair = query.substr(0, amp);
      query = query.substr(amp + 1);
    }
    // A ";" separator is refused: the whole pair is skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view k = pair, val;
    // Only the first "=" divides: "a=b=c" gives key "a" and value "b=c". A pair without one gives
    // an empty value, and "=2" an empty key.
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      k = pair.substr(0, eq);
      val = pair.substr(eq + 1);
    }
    std::string key, value;
    // A pair with a broken escape is dropped on its own; the ones after it still reach fn.
    if (!queryUnescape(k, key) || !queryUnescape(val, value)) continue;
    fn(std::move(key), std::move(value));
  }
}

std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
std::string pathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string escapePath(std::string_view path) { return escape(path, Mode::Path); }

bool queryUnescape(std::string_view s, std::string& out) { return unescape(s, true, out); }
bool pathUnescape(std::string_view s, std::string& out) { return unescape(s, false, out); }

// Works on the text alone, in one pass: empty and "." elements vanish, ".." removes the element
// before it, and a trailing slash is lost except for the root. "/a/b/../c" gives "/a/c", and
// "a/.." gives ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of out that a ".." may not cut into: the root slash, or the leading ".."
  // elements already kept.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // The test for r + 1 == n comes first, so the next branch can read path[r + 1] without going
      // past the end.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // With out at "/a/b" the loop below stops at the second slash and leaves "/a". At the root
      // there is nothing to drop, so "/.." stays "/".
      if (out.size() > dotdot) {
        // Drop the last element.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // A relative path keeps leading "..".
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Tells whether s could be a path in escaped form. It accepts characters that escapePath() would
// itself escape, such as "!" or "[", but does not look at the digits after "%"; escapedPath()
// finds those out by decoding.
bool validEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%': break;
      default:
        if (shouldEscape(c, Mode::Path)) return false;
    }
  }
  return true;
}

// An empty result means that the default escaping already gives back what was sent. "/a%2Fb"
// decodes to "/a/b", which would be written "/a/b", so here the sent form has to be kept.
std::string rawPathFor(std::string_view decoded, std::string_view sent) {
  if (escapePath(decoded) == sent) return "";
  return std::string(sent);
}

// ASCII passes unchanged, "%" included, so escapes already present are not escaped twice; the two
// bytes C3 A9 become "%C3%A9".
std::string hexEscapeNonASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string URL::escapedPath() const {
  if (!rawPath.empty() && validEncodedPath(rawPath)) {
    std::string p;
    if (pathUnescape(rawPath, p) && p == path) return rawPath;
  }
  // escapePath() would turn the asterisk into "%2A".
  if (path == "*") return "*";
  return escapePath(path);
}

std::string URL::string() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out.push_back(':');
  }
  // An opaque part stands in place of authority and path, which are then not written; query and
  // fragment still follow.
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!host.empty() || !userinfo.empty() || hasUserinfo) {
      out += "//";
      if (!userinfo.empty() || hasUserinfo) {
        out += userinfo;
        out.push_back('@');
      }
      // Without an empty authority in front, a path such as "//x" after the scheme would read back
      // as a host.
      out += host;
    } else if (!scheme.empty() && !path.empty() && path[0] == '/' && path.size() > 1 && path[1] == '/') {
      out += "//";
    }
    std::string p = escapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out.push_back('/');
    if (out.empty() && p.size() > 1 && p[0] == '/' && p[1] == '/') {
      // Without an authority "//x" would read back as host "x": the second
      // slash is written escaped (the decoded path is the same).
      p.replace(0, 2, "/%2F");
    }
    if (out.empty()) {
      // A first segment with a colon would read as a scheme.
      std::string_view seg(p);
      seg = seg.substr(0, seg.find('/'));
      // "a:b" is written "./a:b", since parse() would take the "a" for a scheme.
      if (seg.find(':') != std::string_view::npos) out += "./";
    }
    out += p;
  }
  // forceQuery keeps a lone "?" that has no query behind it, as hasFragment does for a lone "#".
  if (forceQuery || !rawQuery.empty()) {
    out.push_back('?');
    out += rawQuery;
  }
  if (!fragment.empty() || hasFragment) {
    out.push_back('#');
    std::string sent;
    if (!rawFragment.empty() && pathUnescape(rawFragment, sent) && sent == fragment) {
      out += rawFragment;
    } else {
      out += escape(fragment, Mode::Fragment);
    }
  }
  return out;
}

// Cuts the text from the outside in: fragment, scheme, query, authority, and what is left is the
// path. The order matters, since a "?" behind "#" belongs to the fragment and a "/" behind "?" to
// the query. Everything is gathered in u, so out keeps its old value when the result is false.
bool parse(std::string_view text, URL& out) {
  URL u;
  if (hasControlByte(text)) return false;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!pathUnescape(rest.substr(hash + 1), u.fragment)) return false;
    u.rawFragment = std::string(rest.substr(hash + 1));
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (rest == "*") {
    u.path = "*";
    out = std::move(u);
    return true;
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      u.scheme.reserve(i);
      for (size_t k = 0; k < i; ++k) {
        char ch = rest[k];
        u.scheme.push_back((ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch);
      }
      rest = rest.substr(i + 1);
    }
    // Reached after a scheme was cut off, or at the first character that cannot be part of one; in
    // both cases the search is over.
    break;
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    if (u.rawQuery.empty()) u.forceQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A scheme followed by anything but a slash ends here without host or path: "localhost:8080"
      // gives scheme "localhost" and opaque "8080".
      u.opaque = std::string(rest);
      out = std::move(u);
      return true;
    }
    std::string_view seg = rest.substr(0, rest.find('/'));
    // "1a:b" is refused, as its start is no scheme, while "a/b:c" passes because the colon comes
    // after the first slash.
    if (seg.find(':') != std::string_view::npos) return false;
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" divides, so earlier ones stay in the user part and the host never contains one.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      u.hasUserinfo = true;
      if (!validEscapes(u.userinfo)) return false;
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return false;
    // The port, when present, is digits only.
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    if (!authority.empty() && authority[0] == '[' && bracket == std::string_view::npos) return false;
    // A colon inside the brackets belongs to the address: "[::1]" has no port, "[::1]:80" has one.
    // An empty port, as in "host:", is accepted.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
      }
    }
    u.host = std::string(authority);
  }
  if (!pathUnescape(rest, u.path)) return false;
  u.rawPath = rawPathFor(u.path, rest);
  out = std::move(u);
  return true;
}

}  // namespace tv::url
