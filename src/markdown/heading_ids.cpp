/*
 * Reduces heading text to a slug one rune at a time, then makes it unique against the IDs already
 * in values_, which put also fills. Results depend on call order: the first heading with a slug
 * gets it bare.
 */
#include "markdown/heading_ids.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace tv::markdown {

namespace {
bool keptRange(char32_t r) {
  return (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x3040 && r <= 0x30FF) ||
         (r >= 0xAC00 && r <= 0xD7AF);
}
}  // namespace

std::string slugifyHeading(std::string_view text) {
  std::string_view s = str::trimASCIISpace(text);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = str::decodeRune(s, i);
    if (r < 0x80) {
      char c = static_cast<char>(r);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
        out.push_back(c);
        continue;
      }
      if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c + 32));
        continue;
      }
    } else if (keptRange(r)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    if (r == '-' || str::isUnicodeSpace(r)) {
      // Dropped characters leave no gap: in "a & b" the second space finds "-" already last,
      // giving "a-b".
      if (!out.empty() && out.back() != '-') out.push_back('-');
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string CJKHeadingIds::generate(std::string_view text) {
  std::string slug = slugifyHeading(text);
  if (slug.empty()) slug = "heading";
  if (values_.insert(slug).second) return slug;
  int& next = nextNumber_.try_emplace(slug, 1).first->second;
  for (;; next++) {
    tried_++;
    std::string candidate = fmt::format("{}-{}", slug, next);
    // Numbered IDs join the same set as bare slugs, so after headings "a-1" and "a", another "a"
    // finds "a-1" taken and gets "a-2".
    if (values_.insert(candidate).second) {
      // Returning skips the loop's own increment, and next refers to the stored counter.
      next++;
      return candidate;
    }
  }
}

}  // namespace tv::markdown
