#include "markdown/heading_ids.h"

#include <gtest/gtest.h>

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
      {"\xCE\xB1\xCE\xB2\xCE\xB3 x", "x"},  // Greek letters are dropped
      {"!!!", ""},
      {"", ""},
      {"a\xFF" "b", "ab"},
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

}  // namespace
}  // namespace tv::markdown
