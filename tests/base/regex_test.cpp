#include "base/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace tv::rx {
namespace {

using Groups = std::vector<std::string_view>;

TEST(Regex, ReplaceAllFunc) {
  const re2::RE2 word(R"((\w)(\d)?)");
  auto fn = [](const Groups& g) { return "[" + std::string(g[1]) + "|" + std::string(g[2]) + "]"; };
  EXPECT_EQ(replaceAllFunc("a1 b", word, fn), "[a|1] [b|]");  // an unmatched group is empty
  EXPECT_EQ(replaceAllFunc("", word, fn), "");
  EXPECT_EQ(replaceAllFunc("  ", word, fn), "  ");
  // Replacement text is not scanned again.
  const re2::RE2 a("a");
  EXPECT_EQ(replaceAllFunc("aa", a, [](const Groups&) { return std::string("aa"); }), "aaaa");
  // After an empty match the search moves one whole character on.
  const re2::RE2 empty("x*");
  EXPECT_EQ(replaceAllFunc("\xC3\xA9x", empty, [](const Groups& g) { return "<" + std::string(g[0]) + ">"; }),
            "<>\xC3\xA9<x>");
  EXPECT_EQ(replaceAllFunc("ab", empty, [](const Groups&) { return std::string("-"); }), "-a-b-");
}

}  // namespace
}  // namespace tv::rx
