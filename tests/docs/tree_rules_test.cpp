// The pure part of the documentation tree: sort keys, one level listed from
// document rows, sorting and merging items, the navigation summary and the
// paging rule of the tree route.
#include "docs/tree_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "docs/publicid.h"
#include "site/directories.h"

namespace tv::docs {
namespace {

// "category:path" or "document:name" per item, in order.
std::vector<std::string> shape(const std::vector<TreeItem>& items) {
  std::vector<std::string> out;
  for (const TreeItem& item : items) out.push_back(item.document ? "document:" + item.name : "category:" + item.path);
  return out;
}

data::documents::TreeDocument doc(int64_t id, const char* title, const char* slug) { return {id, title, slug}; }

TreeItem document(int64_t id, const char* name, const char* path) {
  TreeItem item;
  item.document = true;
  item.id = id;
  item.name = name;
  item.path = path;
  return item;
}

TreeItem folder(const char* name, const char* path, std::optional<int64_t> sortOrder = std::nullopt,
                std::optional<int64_t> id = std::nullopt, const char* source = nullptr) {
  TreeItem item;
  item.name = name;
  item.path = path;
  item.sortOrder = sortOrder;
  item.id = id;
  if (source) item.source = source;
  return item;
}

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
  const std::vector<data::documents::TreeDocument> rows = {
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
  std::vector<TreeItem> top = buildFilesystemTreeFromRows(rows, "guide", "", "", false, "");
  // As the tree's JSON carries it: exactly these keys.
  const tv::Map intro = top[2].toMap();
  EXPECT_EQ(intro, (tv::Map{{"id", int64_t{3}},
                            {"name", "Intro"},
                            {"slug", "guide/01-intro.md"},
                            {"type", "document"},
                            {"path", "guide/01-intro.md"},
                            {"file_ext", ".md"},
                            {"icon", "bx-file-blank"},
                            {"short_id", EncodeID(3)},
                            {"url", top[2].url.value_or("")}}));
  EXPECT_NE(top[2].url.value_or("").find(EncodeID(3)), std::string::npos);
  EXPECT_EQ(top[0].toMap(), (tv::Map{{"name", "api"}, {"type", "category"}, {"path", "api"}}));
}

TEST(TreeRules, UserCategoryLevelsAreReadInsideTheCategory) {
  const std::vector<data::documents::TreeDocument> rows = {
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
  std::vector<TreeItem> items = {
      document(1, "Doc", "g/b.md"),
      folder("z", "z"),
      folder("b", "b", 2, 9),
      folder("a", "a", 2, 3),
      folder("c", "c", 1, std::nullopt, "directory"),
      document(2, "First", "g/a.md"),
  };
  // Ordered categories by order, then id; unordered ones after them by
  // name; documents last by file name.
  std::vector<TreeItem> sorted = items;
  sortTreeItems(sorted);
  EXPECT_EQ(shape(sorted), (std::vector<std::string>{"category:c", "category:a", "category:b", "category:z",
                                                     "document:First", "document:Doc"}));

  // An item of the second listing already in the first (same document id,
  // same folder path) is left out.
  std::vector<TreeItem> more = {
      document(1, "Doc again", "g/b.md"),
      folder("z again", "z"),
      folder("y", "y"),
      document(3, "New", "g/c.md"),
  };
  EXPECT_EQ(shape(mergeTreeItems(items, more)),
            (std::vector<std::string>{"category:c", "category:a", "category:b", "category:y", "category:z",
                                      "document:First", "document:Doc", "document:New"}));
}

TEST(TreeRules, NavigationSummary) {
  EXPECT_TRUE(navDocSummaryFromTreeItem(nullptr).isNull());
  TreeItem item = document(4, "Intro", "guide/x/intro.md");
  item.url = "/guide/x/intro";
  tv::Value plain = navDocSummaryFromTreeItem(&item);
  EXPECT_EQ(plain, tv::Value::object({{"id", int64_t{4}}, {"title", "Intro"}, {"url", "/guide/x/intro"}}));
  item.shortID = "x";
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
