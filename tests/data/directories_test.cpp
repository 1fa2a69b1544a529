// The directories table's typed reads on both databases: the whole rows
// the cache and the site read, a sub-directory by slug, the visible
// children a navigation lists and the tree the reader rule reads.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/both_databases.h"
#include "data/directories.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::data {
namespace {

// Runs the reads of the directories table against one small fixture and compares typed results,
// once per engine. Each TEST_P calls seed() itself before reading, since the inherited SetUp only
// opens the database. The expected ids, orders and names all follow from the seven seeded rows, so
// a changed row must be traced through the tests that use it. The plain test at the end needs no
// database and feeds the row conversion directly.
class DirectoriesTest : public testsupport::BothDatabases {
 protected:
  // id, parent, prefix, slug, name, sort order, visible, default, project,
  // status; description NULL for 4.
  void seed() {
    const std::string t = table("directories");
    const char* cols =
        " (id, parent_id, path_prefix, slug, name, description, icon, sort_order, visible, is_default, project_id, "
        "document_count, status) VALUES ";
    // Rows 5 and 6 are deleted yet visible with sort order 0, so a read that dropped its status
    // condition would list them near the front. Row 3 is the opposite, active but hidden. Rows 2,
    // 4 and 7 share sort order 1, which puts the tie-break by id to use.
    exec("INSERT INTO " + t + cols +
         "(1, 0, 'guide', 'guide', 'Guide', 'The guide', 'bx bx-book', 2, 1, 1, 11, 7, 1),"
         "(2, 1, 'guide', 'setup', 'Setup', '', 'bx bx-cog', 1, 1, 0, 0, 0, 1),"
         "(3, 1, 'guide', 'secret', 'Secret', '', '', 0, 0, 0, 0, 0, 1),"
         "(4, 0, 'kb', 'kb', 'Knowledge', NULL, '', 1, 0, 0, 12, 0, 1),"
         "(5, 0, 'gone', 'gone', 'Gone', '', '', 0, 1, 0, 13, 0, 0),"
         "(6, 1, 'guide', 'old', 'Old', '', '', 0, 1, 0, 0, 0, 0),"
         "(7, 1, 'guide', 'faq', 'FAQ', '', '', 1, 1, 0, 0, 0, 1)");
  }

  static std::vector<int64_t> ids(const std::vector<Directory>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
};

TEST_P(DirectoriesTest, WholeRowsAreTypedAndOrdered) {
  seed();
  auto all = directories::activeDirectories(db());
  ASSERT_TRUE(all.ok()) << all.err.message();
  // Active only, by sort_order, then id.
  EXPECT_EQ(ids(all.value), (std::vector<int64_t>{3, 2, 4, 7, 1}));
  {
    // The same read inside a transaction.
    auto tx = db::Transaction::Begin(handle());
    // The transaction takes the place of db() in the same call; nothing is written in between, so
    // both lists must agree.
    ASSERT_TRUE(tx.ok()) << tx.err.message();
    auto inside = directories::activeDirectories(tx.value);
    ASSERT_TRUE(inside.ok()) << inside.err.message();
    EXPECT_EQ(ids(inside.value), ids(all.value));
  }
  auto roots = directories::activeRoots(db());
  ASSERT_TRUE(roots.ok()) << roots.err.message();
  ASSERT_EQ(roots.value.size(), 2u);
  // Roots come back as untyped rows, hence the conversion here. Directory 4 has sort order 1 and
  // precedes directory 1 with 2; directory 5 is also a root but deleted.
  EXPECT_EQ(Directory::fromRow(db::Row(roots.value[0])).id, 4);

  struct Case {
    int64_t id;
    bool found;
    const char* prefix;
    const char* slug;
    const char* description;
    int64_t parent, sortOrder, project, count;
    bool visible, isDefault;
  };
  const Case cases[] = {
      {1, true, "guide", "guide", "The guide", 0, 2, 11, 7, true, true},
      {3, true, "guide", "secret", "", 1, 0, 0, 0, false, false},
      {4, true, "kb", "kb", "", 0, 1, 12, 0, false, false},  // NULL description reads ""
      {5, false, "", "", "", 0, 0, 0, 0, false, false},      // deleted
      {99, false, "", "", "", 0, 0, 0, 0, false, false},     // missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = directories::activeByID(db(), c.id);
    ASSERT_TRUE(got.ok()) << got.err.message();
    // An absent or deleted row is a successful read with an empty optional, not an error, so ok()
    // alone does not allow the dereference below.
    ASSERT_EQ(got.value.has_value(), c.found);
    if (!c.found) continue;
    const Directory& d = *got.value;
    EXPECT_EQ(d.pathPrefix, c.prefix);
    // The slug is optional in the typed row, so the expected text is wrapped to tell an empty slug
    // from none.
    EXPECT_EQ(d.slug, std::optional<std::string>(c.slug));
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.parentID, c.parent);
    EXPECT_EQ(d.sortOrder, c.sortOrder);
    EXPECT_EQ(d.projectID, c.project);
    EXPECT_EQ(d.documentCount, c.count);
    EXPECT_EQ(d.visible, c.visible);
    EXPECT_EQ(d.isDefault, c.isDefault);
    // The editor's whole row reads the same.
    auto whole = directories::activeWholeDirectory(db(), c.id);
    ASSERT_TRUE(whole.ok() && whole.value) << whole.err.message();
    EXPECT_EQ(whole.value->pathPrefix, d.pathPrefix);
    EXPECT_EQ(whole.value->projectID, d.projectID);
    EXPECT_EQ(whole.value->documentCount, d.documentCount);
  }
  // The loop leaves deleted ids before its whole-row read, so that read is tried on one here.
  auto gone = directories::activeWholeDirectory(db(), 5);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone.value.has_value());
}

TEST_P(DirectoriesTest, ChildrenBySlugAndForTheNavigation) {
  seed();
  struct Case {
    int64_t parent;
    const char* slug;
    std::optional<int64_t> want;
    bool visible;
  };
  // For the cases without a wanted id the visible column is not compared.
  const Case cases[] = {
      {1, "setup", 2, true},
      {1, "secret", 3, false},  // hidden children are found
      {4, "setup", {}, false},  // another parent's
      {1, "old", {}, false},    // deleted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    auto got = directories::activeChildBySlug(db(), c.parent, c.slug);
    ASSERT_TRUE(got.ok()) << got.err.message();
    ASSERT_EQ(got.value.has_value(), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(got.value->id, *c.want);
    EXPECT_EQ(got.value->visible, c.visible);
    EXPECT_EQ(got.value->parentID, c.parent);
    // Children are seeded with their root's prefix, not with their own slug.
    EXPECT_EQ(got.value->pathPrefix, "guide");
  }

  auto shown = directories::visibleChildren(db(), 1);
  ASSERT_TRUE(shown.ok()) << shown.err.message();
  std::vector<std::pair<int64_t, std::string>> got;
  // A missing name would show as "-" in the comparison instead of throwing.
  for (const auto& c : shown.value) got.emplace_back(c.id, c.name.value_or("-"));
  // Visible and active only, by sort_order, then id.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{2, "Setup"}, {7, "FAQ"}}));
  // Directory 4 is hidden too but has parent 0, and 6 is a deleted child, so only directory 3
  // remains.
  auto hidden = directories::hiddenChildSlugs(db(), 1);
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(hidden.value, std::vector<std::string>{"secret"});
}

TEST_P(DirectoriesTest, TreeRowsForTheReaderRule) {
  seed();
  auto rows = directories::activeTreeRows(db());
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  std::vector<std::tuple<int64_t, int64_t, std::string, bool, int64_t>> got;
  for (const auto& r : rows.value) got.emplace_back(r.id, r.parentID, r.slug, r.visible, r.projectID);
  // Sorting makes the check independent of the read's order; ids are unique, so they alone decide.
  // The hidden directories 3 and 4 stay in the tree with their flag false, while the deleted 5 and
  // 6 are absent.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::tuple<int64_t, int64_t, std::string, bool, int64_t>>{{1, 0, "guide", true, 11},
                                                                                        {2, 1, "setup", true, 0},
                                                                                        {3, 1, "secret", false, 0},
                                                                                        {4, 0, "kb", false, 12},
                                                                                        {7, 1, "faq", true, 0}}));
}

// GoogleTest needs this to give the TEST_P bodies their engines; a suite left without it is
// reported as a failure.
TOLVEX_ON_BOTH_DATABASES(DirectoriesTest);

// Rows from the cache file are loosely typed: numbers as text, text that
// is not text, a column missing.
TEST(DirectoryRow, ReadsLooseValues) {
  // Each column has a type or value that a well-formed database row would not give; name is left
  // out altogether.
  tv::Map row{{"id", "12"},     {"parent_id", tv::Value()}, {"path_prefix", 5}, {"slug", 7},
              {"visible", "1"}, {"is_default", 2},          {"sort_order", 3.9}};
  Directory d = Directory::fromRow(db::Row(row));
  EXPECT_EQ(d.id, 12);
  EXPECT_EQ(d.parentID, 0);
  EXPECT_EQ(d.pathPrefix, "");      // a number is not a path
  EXPECT_EQ(d.slug, std::nullopt);  // not text: none, for the prefix to stand in
  EXPECT_EQ(d.name, std::nullopt);  // missing
  EXPECT_TRUE(d.visible);
  EXPECT_FALSE(d.isDefault);  // only 1 marks the default
  // The fraction is cut off, not rounded: 3.9 gives 3.
  EXPECT_EQ(d.sortOrder, 3);
  // The tree row holds plain text, so a slug that is none in the Directory becomes empty here.
  EXPECT_EQ(DirectoryTreeRow::of(d).slug, "");
}

}  // namespace
}  // namespace tv::data
