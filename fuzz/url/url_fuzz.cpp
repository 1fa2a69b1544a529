// The one URL parser, query parser and path cleaner of base: none may crash,
// cleaning is idempotent and never climbs above the root, a parsed URL
// reads back the same from its serialised form, and query parsing is stable
// over its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A relative path whose first segment holds a colon is written with "./" in
// front (else it would read back as a scheme), so it reads back with it.
bool samePath(const tv::url::URL& a, const tv::url::URL& b) {
  if (a.path == b.path) return true;
  return a.scheme.empty() && a.host.empty() && b.path == "./" + a.path;
}

bool sameURL(const tv::url::URL& a, const tv::url::URL& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.userinfo == b.userinfo && a.host == b.host &&
         samePath(a, b) && a.rawQuery == b.rawQuery && a.fragment == b.fragment && a.forceQuery == b.forceQuery;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(std::string_view q) {
  Pairs out;
  tv::url::parseQuery(q, [&](std::string&& k, std::string&& v) { out.emplace_back(std::move(k), std::move(v)); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Cleaning.
  std::string c = url::cleanPath(in);
  check(url::cleanPath(c) == c);
  check(!c.empty());
  check(c.find("//") == std::string::npos);
  check(c == "/" || c.back() != '/');
  if (!in.empty() && in[0] == '/') {
    check(c[0] == '/');
    check(c != "/.." && c.rfind("/../", 0) != 0);
  }

  // Parsing and serialising.
  url::URL u;
  if (url::parse(in, u)) {
    std::string text = u.string();
    url::URL again;
    check(url::parse(text, again));
    check(sameURL(u, again));
    check(again.string() == text);
  }

  // Query parsing: the pairs survive their own encoding.
  Pairs pairs = pairsOf(in);
  std::string enc;
  for (const auto& [k, v] : pairs) {
    if (!enc.empty()) enc.push_back('&');
    enc += url::queryEscape(k) + "=" + url::queryEscape(v);
  }
  check(pairsOf(enc) == pairs);

  // Escaping round trips.
  std::string out;
  check(url::queryUnescape(url::queryEscape(in), out) && out == in);
  if (url::pathUnescape(url::escapePath(in), out)) check(out == in);
  check(url::hasControlByte(url::hexEscapeNonASCII(in)) == url::hasControlByte(in));
  return 0;
}
