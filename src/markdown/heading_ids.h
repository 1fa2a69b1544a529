// Heading IDs that work for Chinese, Japanese and Korean text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tv::markdown {

// Hands out the `id` of each heading during one conversion.
class HeadingIdGenerator {
 public:
  virtual ~HeadingIdGenerator() = default;
  // text: the heading's source text as written (its last line without the
  // "#" marks, inline markup characters included).
  virtual std::string generate(std::string_view text) = 0;
};

// ASCII letters (lower-cased), digits, "_" and the CJK ideograph, kana and
// Hangul ranges are kept; white space and "-" become one "-" between kept
// characters; everything else is dropped; "-" is trimmed at both ends.
std::string slugifyHeading(std::string_view text);

// Unique IDs within one document: an empty slug becomes "heading"; a taken
// slug gets "-1", "-2", ... (the first that is free). IDs are never given
// back, so the numbers below the last one handed out for a slug stay taken:
// the next heading with that slug starts after it, and a document of n
// headings tries O(n) candidates in all.
class CJKHeadingIds : public HeadingIdGenerator {
 public:
  std::string generate(std::string_view text) override;
  // Marks an ID as taken.
  void put(std::string_view id) { values_.emplace(id); }
  // Numbered candidates tried so far, taken or not.
  size_t candidatesTried() const { return tried_; }

 private:
  std::unordered_set<std::string> values_;
  std::unordered_map<std::string, int> nextNumber_;  // per slug: the first number not yet tried
  size_t tried_ = 0;
};

}  // namespace tv::markdown
