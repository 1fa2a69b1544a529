// The projects table's typed lists on both databases: the projects the
// reading API lists, and whole rows by ids a batch at a time.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "data/both_databases.h"
#include "data/projects.h"

namespace tv::data {
namespace {

// Each test calls seed() itself before it reads, and the rows are told apart by their fixed ids,
// so changing a seeded value means changing the expectations below with it.
class ProjectListsTest : public testsupport::BothDatabases {
 protected:
  // 31 a site project, 32 a category bound by name (no description), 33
  // deleted, 34 and 35 the default project by either of its names.
  void seed() {
    // Row 32 has a NULL description where 34 and 35 have an empty one, so a read that confuses the
    // two shows up.
    exec("INSERT INTO " + table("projects") +
         " (id, user_id, name, slug, description, visibility, directory, category_type, directory_id, status,"
         " audit_status, created_at, updated_at) VALUES "
         "(31, 1, 'Guide', 'guide', 'The guide', 'public', '', 0, 7, 1, 1, 10, 11),"
         "(32, 3, 'Notes', 'notes', NULL, 'private', 'guide', 1, 0, 1, 0, 20, 21),"
         "(33, 3, 'Old', 'old', 'gone', 'public', '', 1, 7, 0, 1, 30, 31),"
         "(34, 1, '默认项目', 'default', '', 'public', '', 0, 0, 1, 1, 40, 41),"
         "(35, 1, 'Default Project', 'default-en', '', 'public', '', 0, 0, 1, 1, 50, 51)");
  }
};

TEST_P(ProjectListsTest, ListedLeavesOutTheDeletedAndTheDefault) {
  seed();
  auto got = projects::listed(db());
  ASSERT_TRUE(got.ok()) << got.err.message();
  using Row = std::tuple<int64_t, std::string, std::string, std::optional<std::string>, std::string, int64_t>;
  std::vector<Row> rows;
  for (const auto& p : got.value) rows.emplace_back(p.id, p.name, p.slug, p.description, p.visibility, p.directoryID);
  // The listing's order is not part of the check; sorting the tuples puts them in id order, since
  // the id comes first.
  std::sort(rows.begin(), rows.end());
  // Row 32 is private with audit_status 0 and is still expected: neither keeps a project off the
  // list.
  const std::vector<Row> want = {{31, "Guide", "guide", std::string("The guide"), "public", 7},
                                 {32, "Notes", "notes", std::nullopt, "private", 0}};
  EXPECT_EQ(rows, want);
}

TEST_P(ProjectListsTest, WholeRowsByIDsReadsTheBatchWhateverItsStatus) {
  seed();
  // 99 has no row, and 34 is seeded but not asked for.
  const std::vector<int64_t> ids = {31, 32, 33, 99, 35};
  struct Case {
    size_t from, to;
    std::vector<int64_t> want;
  };
  // The range takes from and leaves out to: {1, 3} reads ids[1] and ids[2], which are 32 and 33.
  // {3, 4} holds only 99, and must succeed with no rows.
  const Case cases[] = {{0, 5, {31, 32, 33, 35}}, {1, 3, {32, 33}}, {3, 4, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    auto got = projects::wholeRowsByIDs(db(), ids, c.from, c.to);
    ASSERT_TRUE(got.ok()) << got.err.message();
    std::vector<int64_t> seen;
    for (const auto& p : got.value) seen.push_back(p.id);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.want);
  }
  auto one = projects::wholeRowsByIDs(db(), ids, 1, 2);
  // The size is asserted first because value[0] on an empty vector would be undefined.
  ASSERT_TRUE(one.ok() && one.value.size() == 1u);
  const projects::ProjectRow& p = one.value[0];
  EXPECT_EQ(p.userID, 3);
  EXPECT_EQ(p.categoryType, 1);
  EXPECT_EQ(p.directoryID, 0);
  EXPECT_EQ(p.directory, std::optional<std::string>("guide"));
  EXPECT_EQ(p.description, std::nullopt);
  EXPECT_EQ(p.auditStatus, 0);
  EXPECT_EQ(p.updatedAt, 21);
}

TOLVEX_ON_BOTH_DATABASES(ProjectListsTest);

}  // namespace
}  // namespace tv::data
