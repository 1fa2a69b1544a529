// The projects table as the writing side reads it: whole rows, a writer's
// categories, a slug another project holds and the import targets' rows, on
// both databases.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/both_databases.h"
#include "data/projects.h"
#include "db/executor.h"
#include "db/transaction.h"

namespace tv::data::projects {
namespace {

class ProjectWrites : public testsupport::BothDatabases {
 protected:
  void SetUp() override {
    BothDatabases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // 1 a site project a directory points to, 2 the writer's category bound
    // to directory 1, 3 their deleted category, 4 another user's category
    // the writer is a member of, 5 the writer's category without directory.
    exec("INSERT INTO " + table("projects") +
         " (id, user_id, name, slug, description, visibility, status, audit_status, category_type, directory_id, "
         "directory, created_at, updated_at) VALUES "
         "(1, 1, 'Site', 'site', NULL, 'public', 1, 1, 0, 0, '', 10, 11), "
         "(2, 7, 'Mine', 'mine', 'notes', 'private', 1, 1, 1, 1, '', 20, 300), "
         "(3, 7, 'Gone', 'gone', NULL, 'private', 0, 1, 1, 0, '', 30, 400), "
         "(4, 8, 'Shared', 'shared', NULL, 'private', 1, 1, 1, 0, '', 40, 41), "
         "(5, 7, 'Loose', 'loose', '', 'private', 1, 1, 1, 0, '', 50, 200)");
    exec("INSERT INTO " + table("directories") +
         " (id, parent_id, path_prefix, slug, name, sort_order, project_id, status) VALUES "
         "(1, 0, 'guides', 'guides', 'Guides', 1, 0, 1), (2, 0, 'site', 'site', 'Site', 2, 1, 1)");
    exec("INSERT INTO " + table("project_members") +
         " (project_id, user_id, role) VALUES (2, 7, 'owner'), (4, 7, 'editor')");
    exec("INSERT INTO " + table("documents") +
         " (id, project_id, slug, status) VALUES (1, 2, 'guides/mine/a.md', 1), (2, 2, 'guides/mine/b.md', -1)");
  }
};

// Every column read typed, NULL kept apart; the active read leaves out a
// deleted project, the other does not.
TEST_P(ProjectWrites, WholeRowsAreTyped) {
  struct Case {
    int64_t id;
    bool active, any;
  } cases[] = {{1, true, true}, {3, false, true}, {9, false, false}};
  for (const Case& c : cases) {
    auto active = activeWholeRow(db(), c.id);
    ASSERT_TRUE(active.ok()) << active.err.message();
    EXPECT_EQ(active.value.has_value(), c.active) << c.id;
    auto any = wholeRowAnyStatus(db(), c.id);
    ASSERT_TRUE(any.ok()) << any.err.message();
    EXPECT_EQ(any.value.has_value(), c.any) << c.id;
  }
  auto row = wholeRowAnyStatus(db(), 2);
  ASSERT_TRUE(row.ok() && row.value);
  const ProjectRow& p = *row.value;
  EXPECT_EQ(p.id, 2);
  EXPECT_EQ(p.userID, 7);
  EXPECT_EQ(p.name, "Mine");
  EXPECT_EQ(p.slug, "mine");
  EXPECT_EQ(p.description, std::optional<std::string>("notes"));
  EXPECT_EQ(p.visibility, "private");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.categoryType, 1);
  EXPECT_EQ(p.directoryID, 1);
  EXPECT_EQ(p.createdAt, 20);
  EXPECT_EQ(p.updatedAt, 300);
  auto site = wholeRowAnyStatus(db(), 1);
  ASSERT_TRUE(site.ok() && site.value);
  EXPECT_EQ(site.value->description, std::nullopt);
}

// The writer's own active categories with their documents in every status,
// newest change first; the categories they own or share with their bound
// directory; one of them with its directory's prefix.
TEST_P(ProjectWrites, TheWritersCategories) {
  auto own = ownCategories(db(), 7);
  ASSERT_TRUE(own.ok()) << own.err.message();
  std::vector<std::pair<int64_t, int64_t>> got;
  for (const OwnCategory& c : own.value) got.emplace_back(c.project.id, c.docCount);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{2, 2}, {5, 0}}));

  auto choices = userCategoryRows(db(), 7);
  ASSERT_TRUE(choices.ok()) << choices.err.message();
  ASSERT_EQ(choices.value.size(), 3u);
  // Without a directory first (its order is NULL), by name; then by the
  // directory's order.
  EXPECT_EQ(choices.value[0].id, 5);
  EXPECT_EQ(choices.value[1].id, 4);
  EXPECT_EQ(choices.value[1].directory, std::nullopt);
  EXPECT_EQ(choices.value[2].id, 2);
  EXPECT_EQ(choices.value[2].directory, std::optional<std::string>("guides"));
  EXPECT_EQ(choices.value[2].directoryName, std::optional<std::string>("Guides"));

  struct Case {
    int64_t user, id;
    bool found;
  } cases[] = {{7, 2, true}, {7, 3, false}, {7, 4, false}, {8, 4, true}};
  for (const Case& c : cases) {
    auto one = ownCategory(db(), c.user, c.id);
    ASSERT_TRUE(one.ok()) << one.err.message();
    EXPECT_EQ(one.value.has_value(), c.found) << c.user << " " << c.id;
  }
  auto mine = ownCategory(db(), 7, 2);
  ASSERT_TRUE(mine.ok() && mine.value);
  EXPECT_EQ(mine.value->directory, std::optional<std::string>("guides"));
  EXPECT_EQ(mine.value->slug, "mine");
}

// Whether another project holds a slug, whatever its owner, kind or status
// (0 leaves none out): the same answers on their own and inside a
// transaction.
TEST_P(ProjectWrites, ASlugTakenByAnotherProject) {
  struct Case {
    const char* slug;
    int64_t except;
    bool taken;
  } cases[] = {{"mine", 0, true}, {"mine", 2, false}, {"gone", 2, true}, {"site", 5, true}, {"free", 0, false}};
  auto check = [&](db::Executor on) {
    for (const Case& c : cases) {
      auto got = slugTakenByOther(on, c.slug, c.except);
      ASSERT_TRUE(got.ok()) << got.err.message();
      EXPECT_EQ(got.value, c.taken) << c.slug << " " << c.except;
    }
  };
  {
    SCOPED_TRACE("on its own");
    check(db());
  }
  SCOPED_TRACE("inside a transaction");
  auto tx = db::Transaction::Begin(handle());
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  check(tx.value);
}

// The import targets' rows in one read, each with whether an active
// directory points to it.
TEST_P(ProjectWrites, ImportTargetsKnowTheirDirectoryLink) {
  auto rows = wholeRowsWithDirectoryLinkByIDs(db(), {1, 2, 9});
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  std::vector<std::pair<int64_t, bool>> got;
  for (const LinkedProjectRow& r : rows.value) got.emplace_back(r.project.id, r.directoryLinked);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, bool>>{{1, true}, {2, false}}));
}

TOLVEX_ON_BOTH_DATABASES(ProjectWrites);

}  // namespace
}  // namespace tv::data::projects
