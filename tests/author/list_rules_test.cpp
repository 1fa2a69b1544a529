// The pure rules of the documents list and user categories.
#include <gtest/gtest.h>

#include <ctime>

#include "author/list_rules.h"

using namespace tv::author;

namespace {

// A negative count is shown as 0. Commas group the digits by three from the right: 999 and 1000
// lie on either side of the first comma, and 123456 checks that a full leading group gets no comma
// before it.
TEST(ListRules, CharacterCounts) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{-5, "0"},
               {0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {12345, "12,345"},
               {123456, "123,456"},
               {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(formatDocumentCharCount(c.n), c.want) << c.n;
}

// Local times of the test run (TZ is UTC for the test processes).
int64_t at(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so March 2026 is stored as year 126, month
  // 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out daylight saving time itself from the zone's rules.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

TEST(ListRules, FriendlyTimes) {
  // Ten minutes past midnight separates calendar days from elapsed time. 23:59 on 28 February is
  // only eleven minutes earlier and is already "Yesterday", while 00:00 that day, more than 24
  // hours earlier, still is. One minute before that, the full date appears.
  int64_t now = at(2026, 3, 1, 0, 10);
  struct Case {
    const char* lang;
    int64_t t;
    const char* want;
  } cases[] = {
      {"en", 0, "-"},
      {"en", now - 30, "Today 00:09"},
      {"zh-cn", now - 30, "今天 00:09"},
      // The day before 1 March is 28 February, across the month.
      {"en", at(2026, 2, 28, 23, 59), "Yesterday 23:59"},
      {"zh-cn", at(2026, 2, 28, 0, 0), "昨天 00:00"},
      {"en", at(2026, 2, 27, 23, 59), "Feb 27, 2026 23:59"},
      {"en", at(2025, 3, 1, 8, 5), "Mar 1, 2025 08:05"},
      {"zh-cn", at(2025, 12, 9, 18, 0), "2025年12月9日 18:00"},
      // Only the exact lower-case code gets the Chinese forms.
      {"zh-CN", now - 30, "Today 00:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFriendlyTime(c.lang, c.t, now), c.want) << c.lang << " " << c.t;
  // Across a new year.
  EXPECT_EQ(formatFriendlyTime("en", at(2025, 12, 31, 22, 0), at(2026, 1, 1, 1, 0)), "Yesterday 22:00");
}

// Name and slug are trimmed first. The slug follows in brackets only where it differs from the
// name by more than case, and it stands in for an empty name.
TEST(ListRules, SelectLabels) {
  EXPECT_EQ(formatPublicCategorySelectLabel(" Guide ", "guide", 0), "Guide");
  EXPECT_EQ(formatPublicCategorySelectLabel("Guide", "docs", 0), "Guide (docs)");
  EXPECT_EQ(formatPublicCategorySelectLabel("", " docs ", 0), "docs");
  // Depth 2 gives eight no-break spaces before the branch sign; browsers would collapse ordinary
  // ones in an option's text.
  EXPECT_EQ(formatPublicCategorySelectLabel("Setup", "setup", 2),
            "\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u251c\u2500 Setup");
}

// Sort names are trimmed and matched without regard to case. An unknown one such as "views" falls
// back to updated_at, and the asc given with it is dropped for desc. The raw column holds a query
// whose = and & were themselves percent-encoded: "sort%3Dtitle%26order%3Dasc" reads as
// sort=title&order=asc, and it supplies the values when sort and order are empty.
TEST(ListRules, SortAndOrder) {
  struct Case {
    const char* sort;
    const char* order;
    const char* raw;
    const char* wantSort;
    const char* wantOrder;
  } cases[] = {
      {"", "", "", "updated_at", "desc"},
      {" Title ", "ASC", "", "title", "asc"},
      {"title", "", "", "title", "desc"},
      {"views", "asc", "", "updated_at", "desc"},
      {"", "", "sort%3Dtitle%26order%3Dasc", "title", "asc"},
      {"", "", "sort%3dTITLE", "title", "desc"},
  };
  for (const auto& c : cases) {
    ListSort s = resolveListSort(c.sort, c.order, c.raw);
    EXPECT_EQ(s.sort, c.wantSort) << c.sort << "|" << c.order << "|" << c.raw;
    EXPECT_EQ(s.order, c.wantOrder) << c.sort << "|" << c.order << "|" << c.raw;
  }
  // With the same column on both sides the order flips.
  EXPECT_EQ(toggleListOrder("title", "desc", "title"), "asc");
  EXPECT_EQ(toggleListOrder("title", "asc", "title"), "desc");
  EXPECT_EQ(toggleListOrder("updated_at", "desc", "title"), "asc");
}

TEST(ListRules, PageLinks) {
  EXPECT_EQ(buildURL("/user/documents", {}), "/user/documents");
  // The changes add project_id and set q to an empty value, which removes it; the last argument
  // drops status. Of the two starting parameters none is left, so the link carries project_id=7
  // alone.
  QueryMap q = applyQueryChanges({{"status", "draft"}, {"q", "a b&c"}}, {{"project_id", "7"}, {"q", ""}}, {"status"});
  EXPECT_EQ(buildURL("/user/documents", q), "/user/documents?project_id=7");
  // directory_id comes out before q although it was given second. In values a space becomes + and
  // & becomes %26, so the value cannot split into another parameter.
  EXPECT_EQ(buildURL("/user/documents", {{"q", "a b&c"}, {"directory_id", "3"}}),
            "/user/documents?directory_id=3&q=a+b%26c");
}

TEST(ListRules, PathsAndSlugs) {
  // The last segment is dropped. Backslashes count as slashes, and those at either end are
  // ignored, so "\\guide\\intro\\" gives "guide"; a path of one segment has no directory.
  EXPECT_EQ(documentDirectoryPath("guide/setup/intro"), "guide/setup");
  EXPECT_EQ(documentDirectoryPath("\\guide\\intro\\"), "guide");
  EXPECT_EQ(documentDirectoryPath("intro"), "");
  // Each segment is encoded by itself, so the slashes between them stay. ü becomes %C3%BC, its two
  // UTF-8 bytes, and a leading slash is added unless the path is empty.
  EXPECT_EQ(encodePublicPathSegments("guide/a b/ü"), "/guide/a%20b/%C3%BC");
  EXPECT_EQ(encodePublicPathSegments(""), "");

  for (const char* ok : {"a", "my-docs", "-guide-", "a_b", "x9"}) EXPECT_TRUE(isValidProjectSlug(ok)) << ok;
  for (const char* bad : {"", ".", "/", "a.b", "a/b", "My", "笔记", "a b"})
    EXPECT_FALSE(isValidProjectSlug(bad)) << bad;
  // Every character here is allowed, so the slug is refused for its length alone.
  EXPECT_FALSE(isValidProjectSlug(std::string(192, 'a')));
}

// One state per document, as its row shows it and its tab counts it.
TEST(ListRules, DocumentStates) {
  // Status 0 is a draft whatever the audit value. With review off, status 1 is published even at
  // audit 0 or 2; with review on, an audit value outside the known ones, such as 7, counts as
  // waiting for review.
  struct Case {
    int64_t status, audit;
    bool reviewOn;
    const char* state;
  } cases[] = {
      {0, 1, true, "draft"},     {0, 2, true, "draft"},      {0, 0, false, "draft"},
      {1, 1, true, "published"}, {1, 0, true, "review"},     {1, 2, true, "rejected"},
      {1, 7, true, "review"},    {1, 0, false, "published"}, {1, 2, false, "published"},
  };
  for (const auto& c : cases) {
    std::string_view got = documentListStateName(documentListState(c.status, c.audit, c.reviewOn));
    EXPECT_EQ(got, c.state) << c.status << "/" << c.audit << " review " << c.reviewOn;
    // Each state's name is its own filter.
    auto back = documentListStateFilter(got);
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(back.has_value()) << got;
    EXPECT_EQ(documentListStateName(*back), got);
  }
  // Spaces around a filter are trimmed, but the name must otherwise match exactly: "Draft" and the
  // number "2" select no state.
  EXPECT_TRUE(documentListStateFilter(" review ").has_value());
  for (const char* all : {"", "Draft", "2", "all", "pending"}) EXPECT_FALSE(documentListStateFilter(all)) << all;
}

TEST(ListRules, BatchOutcomes) {
  // The first number counts the successes and the second the failures; one failure beside two
  // successes already makes the outcome partial.
  EXPECT_EQ(batchOutcome(2, 0), BatchOutcome::All);
  EXPECT_EQ(batchOutcome(2, 1), BatchOutcome::Partial);
  EXPECT_EQ(batchOutcome(0, 3), BatchOutcome::None);
}

}  // namespace
