// The search text rules: a reader's words to an index expression, what of
// Markdown the index holds, the words of unspaced scripts, and the limit.
#include <gtest/gtest.h>

#include "docs/reader_rules.h"
#include "docs/search_text.h"

namespace {

using tv::docs::reader::searchLimit;
namespace st = tv::docs::search_text;

TEST(SearchExpression, EveryWordIsAQuotedPhraseAndPunctuationStaysText) {
  struct Case {
    const char* text;
    const char* expression;
  } cases[] = {
      {"database", "\"database\"*"},
      {"  database   index ", "\"database\"* \"index\"*"},
      {"\tdatabase\u3000index\n", "\"database\"* \"index\"*"},
      {"data-base", "\"data-base\"*"},
      // Quotes never end the phrase; operators and column names are text.
      {"\"exact\" (group)", "\" exact \"* \"(group)\"*"},
      {"say\"\"hi", "\"say  hi\""},
      {"title:x OR NEAR(a b)", "\"title:x\" \"OR\" \"NEAR(a\" \"b)\""},
      // One or two letters match whole words; three or more are a prefix.
      {"c go the", "\"c\" \"go\" \"the\"*"},
      {"go-fast c++ install.", "\"go-fast\"* \"c++\" \"install.\"*"},
      // Words without a letter or digit are left out.
      {"+-", ""},
      {"%", ""},
      {"80% +-", "\"80%\""},
      {"— 。 ！", ""},
      {"🙂", ""},
      // Each ideograph is a word of its own, so a word is a phrase.
      {"节点", "\" 节  点 \""},
      {"Docker容器", "\"Docker 容  器 \""},
      {"容器docker", "\" 容  器 docker\"*"},
      {"かな", "\" か  な \""},
      {"café", "\"café\"*"},
      {"   ", ""},
      // A bad byte separates, and never reaches the index.
      {"ab\xff-cdef", "\"ab -cdef\"*"},
  };
  for (const auto& c : cases) EXPECT_EQ(st::matchExpression(c.text), c.expression) << c.text;
}

TEST(SearchText, ReadersSeeNeitherCommentsNorTagMarkupOutsideCode) {
  struct Case {
    const char* markdown;
    const char* visible;
  } cases[] = {
      {"plain", "plain\n"},
      {"a <!-- hidden --> b", "a  b\n"},
      {"a <!--\nhidden\nlines\n--> b", "a \n\n\n b\n"},
      {"<!-- never closed\nall hidden", "\n\n"},
      {"<div class=\"x\">shown</div>", " shown \n"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2\n"},
      {"```\n<!-- code -->\n```\nafter <b>x</b>", "```\n<!-- code -->\n```\nafter  x \n"},
      {"~~~~\n```\n<!-- still code -->\n~~~~\n<!-- gone -->", "~~~~\n```\n<!-- still code -->\n~~~~\n\n"},
      {"<!-- a --> b <!-- c -->", " b \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(st::visibleMarkdown(c.markdown), c.visible) << c.markdown;
}

TEST(SearchText, UnspacedScriptsAreCutIntoCharacters) {
  EXPECT_EQ(st::spaceIdeographs("每个节点"), " 每  个  节  点 ");
  EXPECT_EQ(st::spaceIdeographs("use Docker容器。"), "use Docker 容  器 。");
  EXPECT_EQ(st::spaceIdeographs("한국어 words"), "한국어 words");  // written with spaces
  EXPECT_EQ(st::spaceIdeographs("𠀀x"), " 𠀀 x");
}

TEST(SearchLimit, DefaultsAndCaps) {
  struct Case {
    const char* raw;
    int limit;
  } cases[] = {{"", 20},  {"0", 20},  {"-1", 20},   {"abc", 20},  {"12abc", 20}, {"1", 1},
               {"+7", 7}, {"50", 50}, {"100", 100}, {"101", 100}, {"500", 100},  {"99999999999999999999", 20}};
  for (const auto& c : cases) EXPECT_EQ(searchLimit(c.raw), c.limit) << c.raw;
}

}  // namespace
