/*
 * Checks a printf-like formatter that takes its arguments as a braced list, and the variant that
 * looks the format up as a translation first. Mistakes in the format or arguments come back as
 * markers inside the text, so the tests compare whole strings.
 */
#include "i18n/format.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace tv::i18n {
namespace {

// The width is a minimum and counts the sign: "%04d" turns -7 into "-007", while "%2d" leaves
// 12345 whole. "%v" takes text or numbers, but "%s" with a number is a type mistake.
TEST(Sprintf, VerbsFlagsAndMistakes) {
  std::string name = "docs";
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Sprintf("%d of %d", {3, 10}), "3 of 10"}, {Sprintf("%s: %d%%", {name, -5}), "docs: -5%"},
      {Sprintf("%v/%v", {"a", 7}), "a/7"},       {Sprintf("[%04d]", {7}), "[0007]"},
      {Sprintf("[%04d]", {-7}), "[-007]"},       {Sprintf("[%-4d]", {7}), "[7   ]"},
      {Sprintf("[%5s]", {"ab"}), "[   ab]"},     {Sprintf("[%2d]", {12345}), "[12345]"},
      {Sprintf("no verbs", {}), "no verbs"},     {Sprintf("%d and %s", {1}), "1 and %!s(MISSING)"},
      {Sprintf("%d", {"x"}), "%!d(string=x)"},   {Sprintf("%s", {4}), "%!s(int=4)"},
      {Sprintf("%x", {4}), "%!x(int=4)"},        {Sprintf("a", {1, "b"}), "a%!(EXTRA int=1, string=b)"},
      {Sprintf("50%", {}), "50%!(NOVERB)"},      {Sprintf("%s", {std::string_view("\xE4\xB8\xAD")}), "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Tprintf, FormatsTheTranslation) {
  // The store is shared by the whole process, so one left by another test would change the lookup.
  ResetI18nForTesting();
  // Without a store the key itself is the format.
  EXPECT_EQ(Tprintf("en", "%d files", {2}), "2 files");
}

}  // namespace
}  // namespace tv::i18n
