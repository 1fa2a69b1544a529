/*
 * Copies the text in one pass, tracking whether the position is inside a string or just after a
 * backslash, and skips comments found outside strings.
 */
#include "base/json_comments.h"

#include "base/strings.h"

namespace tv::json {

std::string removeComments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false, escaped = false;
  size_t i = 0;
  auto copyRune = [&] {
    size_t st = i;
    char32_t r = str::decodeRune(s, i);
    // A bad byte advances i by one, whereas a real U+FFFD takes three bytes and is copied
    // unchanged.
    if (r == 0xFFFD && i == st + 1) {
      str::appendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(st, i - st));
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      out.push_back('\n');
      inString = false;
      escaped = false;
      i++;
      continue;
    }
    if (escaped) {
      escaped = false;
      copyRune();
      continue;
    }
    if (c == '\\') {
      escaped = true;
      out.push_back(c);
      i++;
      continue;
    }
    if (c == '"') {
      inString = !inString;
      out.push_back(c);
      i++;
      continue;
    }
    if (!inString && c == '/' && i + 1 < s.size()) {
      if (s[i + 1] == '/') {
        size_t nl = s.find('\n', i);
        i = nl == std::string_view::npos ? s.size() : nl;
        continue;
      }
      if (s[i + 1] == '*') {
        size_t end = s.find("*/", i + 2);
        if (end != std::string_view::npos) {
          i = end + 2;
          continue;
        }
      }
    }
    copyRune();
  }
  return out;
}

}  // namespace tv::json
