// The pure rules of the console's document screens.
#include "admin/documents_rules.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tv::admin {
namespace {

// Checks the helpers behind the document screens by passing literal input and comparing exact
// results, with no server or database. The cases cover CSV cells, text cutting, paging and sorting
// parameters, list links, slugs and directories, and JSON request bodies. Much of the input stands
// for raw request text, where a bad page, size or sort falls back to a default, while a JSON
// member of the wrong type is refused.
TEST(DocumentsRules, CsvFieldQuotingAndFormulas) {
  struct Case {
    std::string in;
    // When set, a cell starting with =, +, -, @, tab or carriage return gets an apostrophe in
    // front. Quoting is decided separately: =1,2 becomes '=1,2 and is then wrapped in quotes for
    // its comma.
    bool neutralise;
    std::string out;
  } cases[] = {
      {"plain", true, "plain"},
      {"", true, ""},
      {"a,b", false, "\"a,b\""},
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"two\nlines", false, "\"two\nlines\""},
      {" lead", false, "\" lead\""},
      {"\xE3\x80\x80wide", false, "\"\xE3\x80\x80wide\""},  // U+3000 is white space
      {"=1+1", true, "'=1+1"},
      {"+1", true, "'+1"},
      {"-1", true, "'-1"},
      {"@SUM(A1)", true, "'@SUM(A1)"},
      {"\tx", true, "'\tx"},
      {"\rx", true, "\"'\rx\""},
      {"=1,2", true, "\"'=1,2\""},
      {"=1+1", false, "=1+1"},
      {"a=1", true, "a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.in, c.neutralise), c.out) << c.in;
}

TEST(DocumentsRules, CutUTF8KeepsWholeCharacters) {
  std::string ascii(600, 'a');
  EXPECT_EQ(cutUTF8(ascii, 500), std::string(500, 'a'));
  // 499 ASCII bytes then a three-byte character straddling the limit.
  std::string straddle = std::string(499, 'a') + "\xE4\xB8\xAD" + "b";
  // Byte 500 would be the first of the character's three, so the cut moves back to 499 instead of
  // leaving a broken sequence.
  EXPECT_EQ(cutUTF8(straddle, 500), std::string(499, 'a'));
  // Here 498 + 3 is exactly the limit of 501, so the character stays.
  EXPECT_EQ(cutUTF8(std::string(498, 'a') + "\xE4\xB8\xAD", 501), std::string(498, 'a') + "\xE4\xB8\xAD");
  EXPECT_EQ(cutUTF8("short", 500), "short");
}

TEST(DocumentsRules, PagingSortingAndQueries) {
  for (auto [in, out] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"20", 20}, {"50", 50}, {"100", 100}, {"30", 20}, {"", 20}, {"050", 20}, {"100x", 20}}) {
    // Only the exact texts 20, 50 and 100 are accepted; 050 and 100x fall back to 20 although they
    // begin with or contain a usable number.
    EXPECT_EQ(documentPageSize(in), out) << in;
  }
  for (auto [in, out] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"3", 3}, {"0", 1}, {"-2", 1}, {"x", 1}, {"2x", 1}, {"", 1}, {"99999999999999999999", 1}}) {
    // The whole text must be a positive number that fits: 2x is not read as 2, and the
    // twenty-digit value gives page 1 rather than overflowing.
    EXPECT_EQ(documentPageNumber(in), out) << in;
  }
  // An empty list still has one page; 41 rows at 20 a page need a third page for the last row.
  EXPECT_EQ(pageCount(0, 20), 1);
  EXPECT_EQ(pageCount(41, 20), 3);
  struct Grouped {
    int64_t n;
    const char* text;
  } grouped[] = {{0, "0"},          {999, "999"},        {1000, "1,000"},        {5000, "5,000"},
                 {12590, "12,590"}, {100000, "100,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
                 {-123, "-123"}};
  // The minus sign does not count as a digit when grouping, so -123 gets no comma and -1234
  // becomes -1,234.
  for (const Grouped& g : grouped) EXPECT_EQ(groupedCount(g.n), g.text) << g.n;
  EXPECT_EQ(documentSort("title").key, "title");
  // Sort keys match by exact case, unlike the order, where ASC is accepted. Anything unknown
  // becomes created_at, so request text never turns into the key in these cases.
  EXPECT_EQ(documentSort("Title").key, "created_at");
  EXPECT_EQ(documentSort("d.title; --").key, "created_at");
  EXPECT_EQ(documentOrder("ASC"), "asc");
  EXPECT_EQ(documentOrder("up"), "desc");
  // Parameters come out in name order whatever order they were given in, which makes the resulting
  // link predictable.
  EXPECT_EQ(encodeSortedQuery({{"sort", "title"}, {"keyword", "a b&c"}, {"page_size", "20"}}),
            "keyword=a+b%26c&page_size=20&sort=title");
  EXPECT_EQ(formatCharCount(0), "0");
  // Negative counts show as 0 here, whereas groupedCount keeps the sign.
  EXPECT_EQ(formatCharCount(-5), "0");
  EXPECT_EQ(formatCharCount(999), "999");
  EXPECT_EQ(formatCharCount(1234567), "1,234,567");
}

TEST(DocumentsRules, StatusListFiltersAndNeighbourLinks) {
  StatusListQuery blank = statusListQuery("  ", "", "x");
  EXPECT_EQ(blank.status, "0");
  EXPECT_EQ(blank.q, "");
  EXPECT_EQ(blank.page, 1);
  StatusListQuery q = statusListQuery(" 2 ", " a&b ", "2");
  EXPECT_EQ(q.status, "2");
  EXPECT_EQ(q.q, "a&b");
  EXPECT_EQ(q.page, 2);

  struct Case {
    StatusListQuery query;
    int64_t total;
    std::string prev, next;
    int64_t pages;
  } cases[] = {
      {{"0", "", 1}, 0, "", "", 1},
      {{"0", "", 1}, 31, "", "/admin/reports?page=2&status=0", 2},
      {{"1", "a&b", 2}, 61, "/admin/reports?page=1&q=a%26b&status=1", "/admin/reports?page=3&q=a%26b&status=1", 3},
      {{"0", "", 3}, 61, "/admin/reports?page=2&status=0", "", 3},
      {{"0", "", 9}, 61, "/admin/reports?page=8&status=0", "", 3},
  };
  // With 30 rows a page, 31 rows make 2 pages and 61 make 3. Page 9 of 3 is not pulled back into
  // range: Page stays 9, the previous link goes to page 8 and there is no next link. An empty q is
  // left out of the links.
  for (const auto& c : cases) {
    tv::Map m = statusListFields("/admin/reports", c.query, c.total, 30, 4, "Saved", "success");
    EXPECT_EQ(m["PrevURL"].text(), c.prev) << c.total << " p" << c.query.page;
    EXPECT_EQ(m["NextURL"].text(), c.next) << c.total << " p" << c.query.page;
    EXPECT_EQ(tv::toInt64(m["TotalPages"]), c.pages);
    EXPECT_EQ(tv::toInt64(m["Page"]), c.query.page);
    EXPECT_EQ(m["QStatus"].text(), c.query.status);
    EXPECT_EQ(m["QQ"].text(), c.query.q);
    EXPECT_EQ(tv::toInt64(m["PendingCount"]), 4);
    EXPECT_EQ(m["Flash"].text(), "Saved");
    EXPECT_EQ(m["FlashType"].text(), "success");
  }
}

TEST(DocumentsRules, MovedSlugAndShownDirectory) {
  // Only the last segment of the old slug survives the move, so kb/one is dropped and readme is
  // put under the target. An empty slug gives an empty result.
  EXPECT_EQ(movedDocumentSlug("guide/manual", "kb/one/readme"), "guide/manual/readme");
  EXPECT_EQ(movedDocumentSlug("guide", "single"), "guide/single");
  EXPECT_EQ(movedDocumentSlug("guide", ""), "");
  // The target with the moved file name below it: five levels, six in a
  // user category.
  EXPECT_TRUE(moveTargetWithinDepth("guide/a/b/c", false));
  // Five segments plus the file name make six levels, one too many here but allowed in a user
  // category.
  EXPECT_FALSE(moveTargetWithinDepth("guide/a/b/c/d", false));
  EXPECT_TRUE(moveTargetWithinDepth("guide/a/b/c/d", true));
  EXPECT_FALSE(moveTargetWithinDepth("guide/a/b/c/d/e", true));
  struct Case {
    tv::Map row;
    std::string shown;
  } cases[] = {
      {{{"slug", "guide/setup/install.md"}}, "guide/setup"},
      {{{"slug", "single"}, {"project_slug", "kb"}}, "kb"},
      // A user category's document outside the category's directory shows it.
      {{{"slug", "mine/note"}, {"category_type", 1}, {"project_directory", "/guide/"}}, "guide"},
      {{{"slug", "guide/team/note"}, {"category_type", 1}, {"project_directory", "guide"}}, "guide/team"},
  };
  // The directory is normally the slug without its last segment, or the project's slug when
  // nothing precedes that segment. For category_type 1, mine/note lies outside guide, so the
  // project's directory is shown with its outer slashes removed.
  for (const auto& c : cases)
    EXPECT_EQ(documentListDirectoryPath(c.row), c.shown) << tv::json::encode(tv::Value(c.row));
}

TEST(DocumentsRules, RequestBodies) {
  auto body = decodeJSONObject(R"({"id":5,"ids":[1,2.0,3],"bad":[1,"2"],"t":"x","f":1.5})");
  // The checks below dereference body, so the test has to stop here if decoding failed.
  ASSERT_TRUE(body);
  EXPECT_EQ(readIntMember(*body, "id"), 5);
  // An absent member reads as 0, which is distinct from the empty result for a member of the wrong
  // type or with a fraction.
  EXPECT_EQ(readIntMember(*body, "absent"), 0);
  EXPECT_FALSE(readIntMember(*body, "f"));
  EXPECT_FALSE(readIntMember(*body, "t"));
  // A whole number written as 2.0 counts as an integer.
  EXPECT_EQ(readIDList(*body, "ids"), (std::vector<int64_t>{1, 2, 3}));
  // One string among the elements refuses the whole list; the valid 1 is not returned alone.
  EXPECT_FALSE(readIDList(*body, "bad"));
  EXPECT_FALSE(readIDList(*body, "id"));
  EXPECT_EQ(readIDList(*body, "absent"), std::vector<int64_t>{});
  EXPECT_EQ(readTextMember(*body, "t"), "x");
  EXPECT_FALSE(readTextMember(*body, "id"));
  std::string err;
  // Valid JSON is not enough: the top level must be an object, so an array is refused as well as
  // the cut-off text below.
  EXPECT_FALSE(decodeJSONObject("[1]", &err));
  EXPECT_FALSE(decodeJSONObject("{", &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace tv::admin
