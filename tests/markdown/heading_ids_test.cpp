#include "markdown/heading_ids.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace tv::markdown {
namespace {

TEST(HeadingIds, Slugify) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Setup", "setup"},
      {"Install `npm` now", "install-npm-now"},
      {"Q&A \xE4\xB8\xAD\xE6\x96\x87", "qa-\xE4\xB8\xAD\xE6\x96\x87"},
      {"Caf\xC3\xA9", "caf"},
      {"a - . - b", "a-b"},
      {"a.b", "ab"},
      {"  --Lead and trail--  ", "lead-and-trail"},
      {"snake_case", "snake_case"},
      {"\xE3\x81\x82\xE3\x80\x80\xED\x95\x9C", "\xE3\x81\x82-\xED\x95\x9C"},  // kana, ideographic space, Hangul
      {"\xCE\xB1\xCE\xB2\xCE\xB3 x", "x"},                                    // Greek letters are dropped
      {"!!!", ""},
      {"", ""},
      {"a\xFF"
       "b",
       "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugifyHeading(c.in), c.want) << c.in;
}

TEST(HeadingIds, UniqueWithinOneDocument) {
  CJKHeadingIds ids;
  EXPECT_EQ(ids.generate("Setup"), "setup");
  EXPECT_EQ(ids.generate("Setup"), "setup-1");
  EXPECT_EQ(ids.generate("Setup"), "setup-2");
  EXPECT_EQ(ids.generate("Setup 1"), "setup-1-1");
  EXPECT_EQ(ids.generate("?!"), "heading");
  EXPECT_EQ(ids.generate("..."), "heading-1");
  ids.put("taken");
  EXPECT_EQ(ids.generate("Taken"), "taken-1");
  CJKHeadingIds fresh;
  EXPECT_EQ(fresh.generate("Setup"), "setup");
}

// The IDs match the plain rule (the first free "-n" counted from 1) for
// any mix of slugs, numbered slugs that collide with generated ones, and
// IDs marked taken beforehand.
TEST(HeadingIds, SameIdsAsTheFirstFreeNumber) {
  const std::vector<std::string> texts = {"Setup",     "Setup 1",   "setup-2", "Setup 1 1", "",      "?",
                                          "Heading 1", "heading-2", "A",       "a-1",       "A 1 1", "Setup 3"};
  std::mt19937 rng(7);  // fixed: the same sequence on every run
  for (int round = 0; round < 20; round++) {
    CJKHeadingIds ids;
    std::unordered_set<std::string> taken;
    auto plain = [&](std::string_view text) {
      std::string slug = slugifyHeading(text);
      if (slug.empty()) slug = "heading";
      if (taken.insert(slug).second) return slug;
      for (int n = 1;; n++) {
        std::string candidate = slug + "-" + std::to_string(n);
        if (taken.insert(candidate).second) return candidate;
      }
    };
    for (int i = 0; i < 300; i++) {
      const std::string& text = texts[rng() % texts.size()];
      if (rng() % 10 == 0) {
        std::string id = slugifyHeading(text) + "-" + std::to_string(rng() % 5);
        ids.put(id);
        taken.insert(id);
        continue;
      }
      ASSERT_EQ(ids.generate(text), plain(text)) << "round " << round << ", heading " << i << ": " << text;
    }
  }
}

// n headings with one slug try each numbered candidate once: about n in
// all, where counting from 1 for every heading tried n * n / 2.
TEST(HeadingIds, ManyEqualHeadingsTryEachCandidateOnce) {
  constexpr size_t n = 40000;
  CJKHeadingIds ids;
  for (size_t i = 0; i < n; i++) {
    std::string id = ids.generate("");
    if (i == 0) {
      EXPECT_EQ(id, "heading");
    } else if (i == n - 1) {
      EXPECT_EQ(id, "heading-" + std::to_string(n - 1));
    }
  }
  EXPECT_EQ(ids.candidatesTried(), n - 1);
  // Numbered headings already holding the next numbers are skipped once each.
  CJKHeadingIds mixed;
  for (size_t i = 1; i <= n; i++) EXPECT_EQ(mixed.generate("Setup " + std::to_string(i)), "setup-" + std::to_string(i));
  for (size_t i = 0; i < n; i++) mixed.generate("Setup");
  EXPECT_LE(mixed.candidatesTried(), 2 * n);
}

}  // namespace
}  // namespace tv::markdown
