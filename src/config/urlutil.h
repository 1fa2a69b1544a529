// Small URL helpers used by the identity and OAuth2 rules: a lexical URL
// splitter after RFC 3986 and the query escaping of form values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tv::core::url {

struct URL {
  std::string scheme;  // lower-cased
  std::string opaque;  // "mailto:x" style URLs without "//"
  std::string userinfo;
  bool has_userinfo = false;
  std::string host;  // host[:port]
  std::string path;  // as written (escapes kept)
  std::string raw_query;
  bool force_query = false;  // a lone "?" at the end
  std::string fragment;      // as written
  bool has_fragment = false;

  std::string String() const;
};

// Splits text into a URL; false when it is malformed (control characters, a
// bad scheme, a bad escape, an invalid host character or port).
bool Parse(std::string_view text, URL& out);

// Query escaping: unreserved characters stay, a space becomes "+", every
// other byte %XX with upper-case hex digits.
std::string QueryEscape(std::string_view s);

// Ordered multi-map of query values; Encode sorts the keys.
using Values = std::map<std::string, std::vector<std::string>>;
// Pairs that fail to decode (or hold ';' in the key) are skipped.
Values ParseQuery(std::string_view query);
std::string Encode(const Values& v);

}  // namespace tv::core::url
