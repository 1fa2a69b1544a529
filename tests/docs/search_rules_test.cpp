// The search text rules: words to required prefix terms, and the limit.
#include <gtest/gtest.h>

#include "docs/reader_rules.h"

namespace {

using tv::docs::reader::booleanSearchExpression;
using tv::docs::reader::searchLimit;

TEST(SearchExpression, WordsBecomeRequiredPrefixTerms) {
  struct Case {
    const char* text;
    const char* expression;
  } cases[] = {
      {"database", "+database*"},
      {"  database   index ", "+database* +index*"},
      {"\tdatabase\u3000index\n", "+database* +index*"},
      {"data-base", "+data base*"},
      {"\"exact\" (group)", "+ exact * + group *"},
      {"a+b*c<d>e~f@g", "+a b c d e f g*"},
      {"+-", "+  *"},
      {"中文 检索", "+中文* +检索*"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(booleanSearchExpression(c.text), c.expression) << c.text;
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
