#include <gtest/gtest.h>

#include "base/strings.h"

namespace str = tv::str;

TEST(Strings, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(str::trimSpace("\xe3\x80\x80 hi\xc2\xa0\n"), "hi");
  EXPECT_EQ(str::trimSpace("\xc2\x85x y\xc2\x85"), "x y");
  EXPECT_EQ(str::trimSpace("   "), "");
  EXPECT_EQ(str::trimSpace("\xff a \xff"), "\xff a \xff");
}

TEST(Strings, SimpleCaseMapping) {
  EXPECT_EQ(str::toLower("ÄBC Straße ΑΒΓ ДЖ"), "äbc straße αβγ дж");
  EXPECT_EQ(str::toUpper("äbc"), "ÄBC");
  EXPECT_TRUE(str::equalFold("TOLVEX", "tolvex"));
  EXPECT_EQ(str::toLower("A\xffZ"), "a\xffz");
}

TEST(Strings, SplitJoinReplace) {
  auto parts = str::split("a//b/", "/");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(str::join(parts, "|"), "a||b|");
  EXPECT_EQ(str::replaceAll("aXbXc", "X", "--"), "a--b--c");
}

TEST(Strings, UTF8Validation) {
  EXPECT_TRUE(str::validUTF8("héllo 世界"));
  EXPECT_FALSE(str::validUTF8("\xc0\x80"));      // overlong
  EXPECT_FALSE(str::validUTF8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(str::toValidUTF8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(str::runeCount("a\xff世"), 3u);
}
