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

TEST(Regex, ReplaceAllFuncFromMatchesTheFullSearch) {
  const re2::RE2 tag(R"((?i)<b\b([^>]*)>(.*?)</b>)");
  auto fn = [](const Groups& g) { return "{" + std::string(g[1]) + ":" + std::string(g[2]) + "}"; };
  const char* inputs[] = {"<b x>1</b> <B>2</B>", "<br><b>3</b>", "<b>open", "</b><b></b>", "<bb>no</b>", "x<b y>z</B>w"};
  for (const char* in : inputs) EXPECT_EQ(replaceAllFuncFrom(in, tag, "<b", "</b>", fn), replaceAllFunc(in, tag, fn)) << in;
}

}  // namespace
}  // namespace tv::rx
