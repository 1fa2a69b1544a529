// The report rules: reasons, the plain-text cleaning of a note, the byte
// cut on a character boundary, and the view and visitor cookies' values.
#include <gtest/gtest.h>

#include "docs/reader_rules.h"

namespace {

namespace rd = tv::docs::reader;

// Chains the two calls: the raw text is normalised first, then looked up, and an empty label key
// means the reason is unknown. Outer spaces and case are forgiven, but a space inside the word, as
// in "spa m", is not.
TEST(ReportReasons, KnownReasonsAfterNormalising) {
  struct Case {
    const char* raw;
    bool known;
  } cases[] = {{"spam", true},   {"  SPAM ", true}, {"Misinfo", true}, {"other", true},
               {"spam!", false}, {"", false},       {"spa m", false},  {"advert", false}};
  for (const auto& c : cases)
    EXPECT_EQ(!rd::reportReasonLabelKey(rd::normalizeReportReason(c.raw)).empty(), c.known) << c.raw;
}

// Script elements vanish with their content, in any letter case and across line breaks, while
// other tags lose only the markup. Each script ends at its own closing tag, so the " b " between
// two of them survives. Spaces around a removed tag are not merged, and trimming comes after
// removal, which is why "<p>   </p>" ends up empty.
TEST(SanitizePlainText, TagsAndScriptsGoEntitiesStay) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  plain  ", "plain"},
      {"<b>word</b><script>alert(1)</script> second", "word second"},
      {"<SCRIPT src=x>\nline\n</Script>after", "after"},
      {"a <script>x</script> b <script>y</script> c", "a  b  c"},
      {"1 < 2 and 3", "1 < 2 and 3"},
      {"x <br/> y", "x  y"},
      {"&lt;b&gt; &amp;", "&lt;b&gt; &amp;"},
      {"<p>   </p>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::sanitizePlainText(c.in), c.out) << c.in;
}

// The limit counts bytes. With "ab" and a three-byte character, a limit of 4 falls inside the
// character and backs up to 2, while 5 keeps it whole; a limit smaller than the first character
// gives an empty string.
TEST(CutUTF8, NeverSplitsACharacter) {
  std::string han = "\xE4\xB8\xAD";  // three bytes
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"abc", 5, "abc"},   {"abcdef", 3, "abc"}, {"ab" + han, 4, "ab"}, {"ab" + han, 5, "ab" + han},
      {han + han, 3, han}, {han + han, 2, ""},   {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::cutUTF8(c.in, c.max), c.out) << c.in << " " << c.max;
}

// The window is open at its far end: 299 seconds ago is recent, 300 is not. A time in the future
// counts as recent, and a value that is not a number does not.
TEST(ViewCookie, RecentWithinFiveMinutes) {
  const int64_t now = 1'800'000'000;
  struct Case {
    std::string value;
    bool recent;
  } cases[] = {
      {std::to_string(now), true},
      {std::to_string(now - 299), true},
      {std::to_string(now - 300), false},
      {std::to_string(now + 9999), true},
      {"", false},
      {"12x", false},
      {"abc", false},
      {"+" + std::to_string(now), true},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::viewedRecently(c.value, now), c.recent) << c.value;
  EXPECT_EQ(rd::viewCookieName(42), "doc_view_42");
}

TEST(VisitorID, FreshIDsAreValidAndDistinct) {
  std::string a = rd::newVisitorID(), b = rd::newVisitorID();
  EXPECT_TRUE(rd::isVisitorID(a));
  EXPECT_NE(a, b);
  // The last literal is split because a hex escape takes every hex digit that follows, so "\xAD"
  // would otherwise swallow the "0123456789abcdef".
  for (const char* bad : {"", "short", "has space in it here", "semi;colon-0123456789",
                          "\xE4\xB8\xAD"
                          "0123456789abcdef"})
    EXPECT_FALSE(rd::isVisitorID(bad)) << bad;
  EXPECT_TRUE(rd::isVisitorID("abcdefABCDEF-_09"));
  EXPECT_FALSE(rd::isVisitorID(std::string(65, 'a')));
}

// The id depends on both the address and the secret: repeating the pair gives the same id, and
// changing either one gives another. It must also pass the check applied to fresh ids.
TEST(VisitorID, AnAddressIsOneVisitorUnderOneSecret) {
  std::string a = rd::addressVisitorID("203.0.113.7", "s1");
  EXPECT_TRUE(rd::isVisitorID(a));
  EXPECT_EQ(a, rd::addressVisitorID("203.0.113.7", "s1"));
  EXPECT_NE(a, rd::addressVisitorID("203.0.113.8", "s1"));
  EXPECT_NE(a, rd::addressVisitorID("203.0.113.7", "s2"));
  EXPECT_EQ(a.find("203"), std::string::npos) << "the address is not readable from the id";
}

}  // namespace
