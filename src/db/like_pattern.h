// Text put into a LIKE pattern matched with ESCAPE '!': the wildcards and
// the escape character escaped, so that each matches only itself.
#pragma once

#include <string>
#include <string_view>

namespace tv::db {

inline std::string likeEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out;
}

}  // namespace tv::db
