// The pure part of the documentation tree: sort keys, one level listed from
// document rows, sorting and merging items, the navigation summary and the
// paging rule of the tree route.
#include "docs/tree_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/publicid.h"
#include "site/directories.h"

namespace tv::docs {
namespace {

// "category:path" or "document:name" per item, in order.
std::vector<std::string> shape(const std::vector<tv::Map>& items) {
  std::vector<std::string> out;
  for (const tv::Map& item : items) {
    std::string type = site::rowText(item, "type");
    out.push_back(type + ":" + site::rowText(item, type == "category" ? "path" : "name"));
  }
  return out;
}

tv::Map doc(int64_t id, const char* title, const char* slug) { return {{"id", id}, {"title", title}, {"slug", slug}}; }

TEST(TreeRules, FileSortKeys) {
  struct Case {
    const char* name;
    int64_t number;
    const char* rest;
  } cases[] = {
      {"01-intro", 1, "intro"},
      {"120-setup.md", 120, "setup.md"},
      {"12-", 12, ""},
      {"intro", 99999, "intro"},
      {"2024", 99999, "2024"},  // digits alone are a name
      {"-a", 99999, "-a"},      // no digits before the dash
      {"1a-b", 99999, "1a-b"},  // a letter among the digits
      {"123456789012345678-x", 123456789012345678, "x"},
      {"1234567890123456789-x", 99999, "1234567890123456789-x"},  // past 18 digits
      {"", 99999, ""},
  };
  for (const Case& c : cases) {
    auto [number, rest] = parseFileSortKey(c.name);
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

TEST(TreeRules, OneLevelFromDocumentRows) {
  const std::vector<tv::Map> rows = {
      doc(1, "Zeta", "guide/zeta.md"),      doc(2, "Setup", "guide/02-setup.md"),
      doc(3, "Intro", "guide/01-intro.md"), doc(4, "Deep", "guide/api/ref/deep.md"),
      doc(5, "Call", "guide/api/call.md"),  doc(6, "Inside", "guide/Beta/x.md"),
      doc(7, "Ten", "guide/10-ten.md"),
  };
  struct Case {
    const char* subpath;
    std::vector<std::string> want;
  } cases[] = {
      // Folders first by name (letter case aside), then documents by the
      // number before a dash, then by name; one entry per folder.
      {"", {"category:api", "category:Beta", "document:Intro", "document:Setup", "document:Ten", "document:Zeta"}},
      {"api", {"category:api/ref", "document:Call"}},
      {"/api/", {"category:api/ref", "document:Call"}},
      {"api/ref", {"document:Deep"}},
      {"Beta", {"document:Inside"}},
      {"beta", {}},      // paths compare as written
      {"api/call", {}},  // a document's own path is no folder
      {"missing", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shape(buildFilesystemTreeFromRows(rows, "guide", "", c.subpath, false, "")), c.want) << c.subpath;

  // A document item carries what the tree shows and links to.
  std::vector<tv::Map> top = buildFilesystemTreeFromRows(rows, "guide", "", "", false, "");
  const tv::Map& intro = top[2];
  EXPECT_EQ(site::rowInt(intro, "id"), 3);
  EXPECT_EQ(site::rowText(intro, "path"), "guide/01-intro.md");
  EXPECT_EQ(site::rowText(intro, "file_ext"), ".md");
  EXPECT_EQ(site::rowText(intro, "short_id"), EncodeID(3));
  EXPECT_NE(site::rowText(intro, "url").find(EncodeID(3)), std::string::npos);
  // Without a title the file's name without its extension names it.
  auto untitled =
      buildFilesystemTreeFromRows({{{"id", int64_t{8}}, {"slug", "guide/notes.txt"}}}, "guide", "", "", false, "");
  ASSERT_EQ(untitled.size(), 1u);
  EXPECT_EQ(site::rowText(untitled[0], "name"), "notes");
  EXPECT_EQ(site::rowText(untitled[0], "file_ext"), ".txt");
}

TEST(TreeRules, UserCategoryLevelsAreReadInsideTheCategory) {
  const std::vector<tv::Map> rows = {
      doc(1, "A", "guide/team/notes/a.md"),
      doc(2, "B", "guide/team/b.md"),
      doc(3, "C", "team/c.md"),
  };
  struct Case {
    const char* subpath;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"category:team/notes", "document:B", "document:C"}},
      {"notes", {"document:A"}},
      {"other", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shape(buildFilesystemTreeFromRows(rows, "guide", "team", c.subpath, true, "")), c.want) << c.subpath;
}

TEST(TreeRules, SortAndMerge) {
  std::vector<tv::Map> items = {
      {{"type", "document"}, {"id", int64_t{1}}, {"name", "Doc"}, {"path", "g/b.md"}},
      {{"type", "category"}, {"name", "z"}, {"path", "z"}},
      {{"type", "category"}, {"name", "b"}, {"path", "b"}, {"sort_order", int64_t{2}}, {"id", int64_t{9}}},
      {{"type", "category"}, {"name", "a"}, {"path", "a"}, {"sort_order", int64_t{2}}, {"id", int64_t{3}}},
      {{"type", "category"}, {"name", "c"}, {"path", "c"}, {"source", "directory"}, {"sort_order", int64_t{1}}},
      {{"type", "document"}, {"id", int64_t{2}}, {"name", "First"}, {"path", "g/a.md"}},
  };
  // Ordered categories by order, then id; unordered ones after them by
  // name; documents last by file name.
  EXPECT_EQ(shape(sortTreeItems(items)), (std::vector<std::string>{"category:c", "category:a", "category:b",
                                                                   "category:z", "document:First", "document:Doc"}));

  // An item of the second listing already in the first (same document id,
  // same folder path) is left out.
  std::vector<tv::Map> more = {
      {{"type", "document"}, {"id", int64_t{1}}, {"name", "Doc again"}, {"path", "g/b.md"}},
      {{"type", "category"}, {"name", "z again"}, {"path", "z"}},
      {{"type", "category"}, {"name", "y"}, {"path", "y"}},
      {{"type", "document"}, {"id", int64_t{3}}, {"name", "New"}, {"path", "g/c.md"}},
  };
  EXPECT_EQ(shape(mergeTreeItems(items, more)),
            (std::vector<std::string>{"category:c", "category:a", "category:b", "category:y", "category:z",
                                      "document:First", "document:Doc", "document:New"}));
}

TEST(TreeRules, NavigationSummary) {
  EXPECT_TRUE(navDocSummaryFromTreeItem(nullptr).isNull());
  tv::Map item{{"id", int64_t{4}}, {"name", "Intro"}, {"url", "/guide/x/intro"}, {"type", "document"}};
  tv::Value plain = navDocSummaryFromTreeItem(&item);
  EXPECT_EQ(plain, tv::Value::object({{"id", int64_t{4}}, {"title", "Intro"}, {"url", "/guide/x/intro"}}));
  item["short_id"] = "x";
  EXPECT_EQ(navDocSummaryFromTreeItem(&item).get("short_id").text(), "x");
}

TEST(TreeRules, PagingRule) {
  struct Case {
    const char* offset;
    const char* limit;
    bool valid;
    bool paged;
    size_t wantOffset, wantLimit;
  } cases[] = {
      {"", "", true, false, 0, kTreePageDefault},  // the whole level
      {"10", "", true, true, 10, kTreePageDefault},
      {"", "50", true, true, 0, 50},
      {"0", "1", true, true, 0, 1},
      {"999999999", "1000", true, true, 999999999, kTreePageMax},
      {"0", "1001", false, false, 0, 0},  // past the most one page holds
      {"0", "0", false, false, 0, 0},
      {"1234567890", "", false, false, 0, 0},  // ten digits
      {"-1", "", false, false, 0, 0},
      {"1", " 5", false, false, 0, 0},
      {"12a", "", false, false, 0, 0},
      {"", "+5", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<TreePage> page = treePageOf(c.offset, c.limit);
    ASSERT_EQ(page.has_value(), c.valid) << c.offset << "," << c.limit;
    if (!page) continue;
    EXPECT_EQ(page->paged, c.paged) << c.offset << "," << c.limit;
    EXPECT_EQ(page->offset, c.wantOffset) << c.offset << "," << c.limit;
    EXPECT_EQ(page->limit, c.wantLimit) << c.offset << "," << c.limit;
  }
}

}  // namespace
}  // namespace tv::docs
