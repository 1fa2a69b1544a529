// The LIKE patterns of the layer's statements, all matched with ESCAPE '!'.
// Callers hand the layer paths and texts, never patterns: the text put into
// a pattern is escaped here, once, so that its "%", "_" and "!" match only
// themselves. For the stores of this folder.
#pragma once

#include <string>
#include <string_view>

namespace tv::data {

// The text with the wildcards and the escape character escaped.
inline std::string likeEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out;
}

// The slugs below a logical path: the path, "/", and anything after it.
inline std::string belowPathPattern(std::string_view path) { return likeEscaped(path) + "/%"; }

// The slugs at least two levels below it: a folder of the path holds them.
inline std::string folderBelowPathPattern(std::string_view path) { return belowPathPattern(path) + "/%"; }

}  // namespace tv::data
