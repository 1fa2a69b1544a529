/*
 * Adapts the base URL parser and query codec to a plain struct and an ordered map. Parse and
 * URL::String convert in opposite directions through a base URL object, while ParseQuery and
 * Encode do so for query values.
 */
#include "config/urlutil.h"

#include "base/url.h"

namespace tv::core::url {

// The splitting and the rules live in base's URL parser; this type keeps
// the path and fragment as written.
bool Parse(std::string_view s, URL& u) {
  // Cleared first, so a failed parse leaves u empty instead of holding old parts.
  u = URL{};
  tv::url::URL b;
  if (!tv::url::parse(s, b)) return false;
  u.scheme = std::move(b.scheme);
  u.opaque = std::move(b.opaque);
  u.userinfo = std::move(b.userinfo);
  u.has_userinfo = b.hasUserinfo;
  u.host = std::move(b.host);
  u.path = b.rawPath.empty() ? tv::url::escapePath(b.path) : std::move(b.rawPath);
  u.raw_query = std::move(b.rawQuery);
  u.force_query = b.forceQuery;
  u.fragment = std::move(b.rawFragment);
  u.has_fragment = b.hasFragment;
  return true;
}

std::string URL::String() const {
  tv::url::URL b;
  b.scheme = scheme;
  b.opaque = opaque;
  b.userinfo = userinfo;
  b.hasUserinfo = has_userinfo;
  b.host = host;
  // The base type wants the decoded path plus its raw form; a path that does not unescape is
  // handed over unchanged.
  if (tv::url::pathUnescape(path, b.path)) {
    b.rawPath = tv::url::rawPathFor(b.path, path);
  } else {
    b.path = path;
  }
  b.rawQuery = raw_query;
  b.forceQuery = force_query;
  if (has_fragment && tv::url::pathUnescape(fragment, b.fragment)) b.rawFragment = fragment;
  b.hasFragment = has_fragment;
  return b.string();
}

std::string QueryEscape(std::string_view s) { return tv::url::queryEscape(s); }

Values ParseQuery(std::string_view q) {
  Values v;
  // Repeated keys collect in order: "a=1&a=2" gives a the values 1 and 2.
  tv::url::parseQuery(q, [&](std::string&& k, std::string&& val) { v[k].push_back(std::move(val)); });
  return v;
}

std::string Encode(const Values& v) {
  std::string out;
  // A key with an empty value list writes nothing.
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
