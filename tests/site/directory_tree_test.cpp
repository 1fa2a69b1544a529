// Tree fields and order, document statistics and navigation entries.
#include "site_fixture.h"

namespace tv::site::testing {
namespace {

using DirectoryTreeTest = SiteTest;

// Builds the smallest row the tree functions need. Leaving sort_order at 0 makes siblings tie, so
// their order then rests on the id.
tv::Map node(int64_t id, int64_t parent, const char* slug, int64_t sortOrder = 0) {
  return tv::Map{{"id", id}, {"parent_id", parent}, {"slug", slug}, {"sort_order", sortOrder}};
}

// Comparing the id list with a literal checks in one step which rows survive and in what order.
std::vector<int64_t> ids(const std::vector<tv::Map>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(rowInt(r, "id"));
  return out;
}

// One chain of four directories in which each is the child of the one before, so every derived
// field has a single right value per level.
TEST_F(DirectoryTreeTest, HierarchyFields) {
  // Input deliberately child-first: memoisation must not depend on the order.
  auto rows =
      enrichDirectoryHierarchyMeta({node(3, 2, "linux"), node(2, 1, "setup"), node(1, 0, "guide"), node(4, 3, "deep")});
  // Must pass before the loop below, which pairs rows with the wanted values by index. Rows come
  // back parent first although the input starts with id 3, ahead of its parent 2.
  ASSERT_EQ(ids(rows), (std::vector<int64_t>{1, 2, 3, 4}));
  struct Want {
    int64_t level;
    const char* fullSlug;
  };
  const Want want[] = {{0, "guide"}, {1, "guide/setup"}, {2, "guide/setup/linux"}, {3, "guide/setup/linux/deep"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].at("level"), tv::Value(want[i].level));
    EXPECT_EQ(rows[i].at("full_slug"), tv::Value(want[i].fullSlug));
    EXPECT_EQ(rows[i].at("root_id"), tv::Value(1));
    // Only the row whose parent_id is 0 counts as a root, while all four rows, the root included,
    // carry root_id 1.
    EXPECT_EQ(rows[i].at("is_root"), tv::Value(i == 0));
  }
  EXPECT_EQ(rows[0].at("slug"), tv::Value("guide"));  // other columns copied
}

// Parent 77 is not among the rows. Such a row still gets fields: its own slug as full_slug, and
// root_id 0 with is_root false, which mark that no root was found above it.
TEST_F(DirectoryTreeTest, OrphanGetsLevelOneAndIsDroppedUnlessAlone) {
  auto alone = enrichDirectoryHierarchyMeta({node(5, 77, "orphan")});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].at("level"), tv::Value(1));
  EXPECT_EQ(alone[0].at("full_slug"), tv::Value("orphan"));
  EXPECT_EQ(alone[0].at("root_id"), tv::Value(0));
  EXPECT_EQ(alone[0].at("is_root"), tv::Value(false));

  // With a real root present, only rows reachable from a root are returned, so 5 disappears. An
  // empty input gives an empty result.
  auto two = enrichDirectoryHierarchyMeta({node(1, 0, "a"), node(5, 77, "orphan")});
  EXPECT_EQ(ids(two), (std::vector<int64_t>{1}));
  EXPECT_TRUE(enrichDirectoryHierarchyMeta({}).empty());
}

TEST_F(DirectoryTreeTest, TreeOrder) {
  struct Case {
    const char* name;
    std::vector<tv::Map> rows;
    std::vector<int64_t> want;
  };
  // In the subtree case, roots 2 and 1 sort by 1 and 2. Under 2 come 6 (1) and 4 (9), then 1, its
  // child 3 and grandchild 5. Row 5 has sort_order 0 yet comes last, because the value is compared
  // among siblings only. The text case needs numeric comparison: as strings, "10" would come
  // before "3".
  const std::vector<Case> cases = {
      {"siblings by sort_order then id", {node(9, 0, "", 5), node(4, 0, "", 5), node(12, 0, "", 1)}, {12, 4, 9}},
      {"each row followed by its subtree",
       {node(1, 0, "", 2), node(2, 0, "", 1), node(3, 1, "", 1), node(4, 2, "", 9), node(5, 3, "", 0),
        node(6, 2, "", 1)},
       {2, 6, 4, 1, 3, 5}},
      {"parent loop dropped", {node(1, 0, ""), node(2, 3, ""), node(3, 2, "")}, {1}},
      {"self parent dropped", {node(1, 0, ""), node(2, 2, "")}, {1}},
      {"null parent is a root", {tv::Map{{"id", 8}, {"parent_id", tv::Value()}}, node(1, 0, "", 1)}, {8, 1}},
      {"text columns",
       {tv::Map{{"id", "2"}, {"parent_id", "0"}, {"sort_order", "3"}},
        tv::Map{{"id", "1"}, {"parent_id", "0"}, {"sort_order", "10"}}},
       {2, 1}},
      {"single orphan kept", {node(5, 3, "")}, {5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(sortDirectoriesTreeOrder(c.rows)), c.want) << c.name;
  }
}

// Both rows with id 1 are kept, and child 2 appears once rather than under each of them, which
// would give four rows. The order is left open.
TEST_F(DirectoryTreeTest, DuplicateIdsNeverRepeatRows) {
  auto out = sortDirectoriesTreeOrder({node(1, 0, "a"), node(1, 0, "b"), node(2, 1, "c")});
  EXPECT_EQ(out.size(), 3u);
}

// Rows loaded from the database come out in tree order with the derived fields filled in: b
// (sort_order 1) and its child come before a (sort_order 2) and its child.
TEST_F(DirectoryTreeTest, LoadAllActiveDirectories) {
  openDB();
  int64_t a = addDirectory(0, "a", "a", "A", 2);
  int64_t b = addDirectory(0, "b", "b", "B", 1);
  int64_t a1 = addDirectory(a, "a", "x", "X", 1);
  // The final 0 is the status, which makes this directory inactive. Its child is active itself but
  // has no loaded parent to hang from.
  int64_t dead = addDirectory(0, "d", "d", "D", 0, 0, 1, 0, 0);
  addDirectory(dead, "d", "under-dead", "U", 0);  // parent inactive: unreachable
  int64_t b1 = addDirectory(b, "b", "y", "Y", 1);
  auto rows = loadAllActiveDirectories(db_);
  EXPECT_EQ(ids(rows), (std::vector<int64_t>{b, b1, a, a1}));
  EXPECT_EQ(rows[1].at("full_slug"), tv::Value("b/y"));
  // Pins the number of keys in a row, derived ones such as full_slug included, so adding or
  // removing a column means changing this number.
  EXPECT_EQ(rows[1].size(), 16u);
}

// ---- statistics ----

class DirectoryStatsTest : public SiteTest {
 protected:
  // The site project comes first because the directory row stores its id, and the user categories
  // come after because they store the directory's id. The cache is filled last, when
  // document_count is still 0; the tests below use that stale 0 to tell cache from database.
  void SetUp() override {
    SiteTest::SetUp();
    openDB();
    site_ = addProject("guide", 0);
    dir_id_ = addDirectory(0, "guide", "guide", "Guide", 1, 0, 1, site_);
    int64_t cat = addProject("user-cat", 1, dir_id_);
    int64_t deadCat = addProject("dead-cat", 1, dir_id_, 0);
    int64_t foreign = addProject("foreign", 1, 999);
    for (int64_t status : {1, 0, -1}) doc(site_, status);  // published, draft, recycle bin
    doc(cat, 1);
    doc(cat, 0);
    doc(deadCat, 1);
    doc(foreign, 1);
    ASSERT_TRUE(RefreshDirectoryCache().ok());
  }
  void doc(int64_t project, int64_t status) {
    insert("INSERT INTO tv_documents (project_id, status) VALUES (?, ?)", {project, status});
  }
  int64_t site_ = 0;
  int64_t dir_id_ = 0;
};

// The site project gives 3 documents and the active user category 2, so 5 in all. The inactive
// category and the one under directory 999 add nothing. Passing 0 as the site project leaves only
// the category's 2.
TEST_F(DirectoryStatsTest, CountsEveryStatusOfSiteAndUserCategoryDocuments) {
  EXPECT_EQ(countDocumentsInPublicCategory(db_, dir_id_, site_), 5);
  EXPECT_EQ(countDocumentsInPublicCategory(db_, dir_id_, 0), 2);
  EXPECT_EQ(countDocumentsInPublicCategory(nullptr, dir_id_, site_), 0);
}

TEST_F(DirectoryStatsTest, RefreshStoresTheCountButLeavesTheCache) {
  refreshDirectoryStats(dir_id_);
  EXPECT_EQ(queryInt("SELECT document_count FROM tv_directories WHERE id = ?", {dir_id_}), 5);
  EXPECT_GT(queryInt("SELECT updated_at FROM tv_directories WHERE id = ?", {dir_id_}), 0);
  // The new count is in the table only. Readers of the cache keep seeing 0 until
  // RefreshDirectoryCache runs, so a caller that needs it at once must refresh.
  EXPECT_EQ(rowInt(*getDirectoryByID(dir_id_), "document_count"), 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  EXPECT_EQ(rowInt(*getDirectoryByID(dir_id_), "document_count"), 5);
}

// The sub-directory has no documents, so a recount would overwrite the planted 42. That it
// survives shows only roots are recounted.
TEST_F(DirectoryStatsTest, RefreshAllRecountsRootsAndRefreshes) {
  int64_t sub = addDirectory(dir_id_, "guide", "sub", "Sub", 1);
  exec("UPDATE tv_directories SET document_count = 42 WHERE id = ?", {sub});
  refreshAllDirectoryStats();
  EXPECT_EQ(rowInt(*getDirectoryByID(dir_id_), "document_count"), 5);  // cache refreshed
  EXPECT_EQ(queryInt("SELECT document_count FROM tv_directories WHERE id = ?", {sub}), 42);
}

// Counts are worked out at call time and put on the returned copies. The input rows keep their
// stored 0.
TEST_F(DirectoryStatsTest, LiveCountsOnCopies) {
  auto all = loadAllActiveDirectories(db_);
  auto counted = enrichPublicCategoryDocCounts(all);
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].at("document_count"), tv::Value(5));
  EXPECT_EQ(rowInt(all[0], "document_count"), 0);

  // The function takes no database argument and uses the one set here. Without it the rows come
  // back as they went in, not with counts of zero.
  tv::db::SetDB(nullptr);
  auto unchanged = enrichPublicCategoryDocCounts(all);
  EXPECT_EQ(unchanged, all);
  refreshDirectoryStats(dir_id_);  // no database: nothing happens
}

// ---- navigation ----

TEST_F(DirectoryTreeTest, ConfiguredDirectories) {
  tv::Map full = root(3, "guide", "guides", 4);
  full["id"] = tv::Value("3");
  full["name"] = tv::Value("Guide");
  full["description"] = tv::Value("All guides");
  full["icon"] = tv::Value("bx bx-book");
  // Each gap exercises a fallback: the missing slug and the non-text name 7 both become the prefix
  // "ref", the empty icon becomes the folder icon, and the missing sort_order becomes 0. The text
  // "1" counts as visible.
  tv::Map bare{{"id", 5}, {"path_prefix", "ref"}, {"visible", "1"}, {"name", 7}, {"icon", ""}};
  cacheRoots({full, root(4, "", "noprefix"), bare, root(6, "hidden", "hidden", 0, 1, 0)});

  auto nav = getConfiguredDirectories();
  // The default prefix may come from a root that is not listed: "hidden" is marked default but not
  // visible. The root without a path_prefix is left out as well.
  EXPECT_EQ(nav.defaultPrefix, "hidden");
  ASSERT_EQ(nav.directories.size(), 2u);
  // Whole maps are compared, so an extra key fails too. The id keeps its text type, and the url is
  // built from path_prefix ("/guide"), not from the slug "guides".
  tv::Map want1{{"id", "3"},
                {"name", "Guide"},
                {"slug", "guides"},
                {"path_prefix", "guide"},
                {"alias", "Guide"},
                {"description", "All guides"},
                {"icon", "bx bx-book"},
                {"order", 4},
                {"visible", true},
                {"url", "/guide"}};
  EXPECT_EQ(nav.directories[0], want1);
  tv::Map want2{{"id", 5},         {"name", "ref"},     {"slug", "ref"},          {"path_prefix", "ref"},
                {"alias", "ref"},  {"description", ""}, {"icon", "bx bx-folder"}, {"order", 0},
                {"visible", true}, {"url", "/ref"}};
  EXPECT_EQ(nav.directories[1], want2);
}

}  // namespace
}  // namespace tv::site::testing
