// The directory store on MySQL with the installed schema: values arrive as
// text from statements without arguments, live site projects keep unique
// slugs while deleted projects and user categories may share them, and two
// requests may create the same site project at once.
#include <thread>

#include "site_fixture.h"
#include "support/db_fixture.h"

namespace tv::site::testing {
namespace {

class MySQLDirectoryTest : public SiteTest {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    // The schema script is read from the repository root, before the fixture
    // moves into its temporary directory.
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("site");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    SiteTest::SetUp();
    db_ = mysql_->db();
    tv::db::SetDB(db_);
  }

  void TearDown() override {
    if (!mysql_) return;
    tv::site::detail::clearMemoryDirectoryCache();
    tv::db::SetDB(nullptr);
    db_.reset();  // closed by the test database
    SiteTest::TearDown();
    mysql_.reset();
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
};

TEST_F(MySQLDirectoryTest, TextValuesFromTheDatabaseWorkAfterAFileRoundTrip) {
  int64_t nine = addDirectory(0, "nine", "nine", "Nine", 9);
  int64_t ten = addDirectory(0, "ten", "ten-slug", "Ten", 10, 1, 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  // The next process start reads the file only.
  detail::clearMemoryDirectoryCache();
  tv::db::SetDB(nullptr);
  auto snap = getCachedDirectories();
  ASSERT_EQ(snap->rows.size(), 2u);
  EXPECT_EQ(rowInt(snap->rows[0], "id"), nine);  // numeric, not lexical, order
  EXPECT_EQ(snap->defaultPrefix, "ten");
  EXPECT_EQ(snap->rows[0].at("description"), tv::Value());  // NULL stays null
  auto byID = getDirectoryByID(ten);
  ASSERT_TRUE(byID);
  EXPECT_EQ(rowText(*byID, "slug"), "ten-slug");
  EXPECT_TRUE(isKnownDirectory("ten-slug"));
  auto nav = getConfiguredDirectories();
  ASSERT_EQ(nav.directories.size(), 1u);  // ten is hidden
  EXPECT_EQ(nav.directories[0].at("order"), tv::Value(9));

  tv::db::SetDB(db_);
  int64_t child = addDirectory(nine, "nine", "child", "Child", 1);
  auto all = loadAllActiveDirectories(db_);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(rowInt(all[1], "id"), child);
  EXPECT_EQ(all[1].at("full_slug"), tv::Value("nine/child"));
}

TEST_F(MySQLDirectoryTest, SiteProjectCreationLinkingAndCounting) {
  insert("INSERT INTO tv_users (userid, username, email) VALUES (5, 'b', 'b@x'), (2, 'a', 'a@x')");
  int64_t d = addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  auto res = getSiteProjectIDByPathPrefix("guide");
  ASSERT_TRUE(res.err.ok()) << res.err.message();
  tv::Map p = queryRow("SELECT user_id, slug, visibility, category_type FROM tv_projects WHERE id = ?", {res.value});
  EXPECT_EQ(rowInt(p, "user_id"), 2);
  EXPECT_EQ(tv::Value(p.at("slug")).text(), "guide");
  EXPECT_EQ(tv::Value(p.at("visibility")).text(), "public");
  EXPECT_EQ(rowInt(*getDirectoryByID(d), "project_id"), res.value);

  insert("INSERT INTO tv_documents (project_id, status) VALUES (?, 1), (?, 0), (?, -1)",
         {res.value, res.value, res.value});
  refreshAllDirectoryStats();
  EXPECT_EQ(rowInt(*getDirectoryByID(d), "document_count"), 3);
}

TEST_F(MySQLDirectoryTest, ASlugHeldByADeletedProjectOrAUserCategoryGetsANewSiteProject) {
  insert("INSERT INTO tv_users (userid, username, email) VALUES (3, 'c', 'c@x')");
  struct Case {
    const char* slug;
    int status;
    int categoryType;
  } cases[] = {{"old-guide", 0, 0}, {"team-notes", 1, 1}, {"gone-notes", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    int64_t holder =
        insert("INSERT INTO tv_projects (user_id, name, slug, category_type, status) VALUES (9, ?, ?, ?, ?)",
               {c.slug, c.slug, c.categoryType, c.status});
    // The directory still points at the project that holds its slug.
    int64_t d = addDirectory(0, c.slug, c.slug, c.slug, 99, 0, 1, holder);
    ASSERT_TRUE(RefreshDirectoryCache().ok());

    auto res = getSiteProjectIDByDirectoryID(d);
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    EXPECT_NE(res.value, holder);
    tv::Map p = queryRow("SELECT user_id, slug, category_type, status FROM tv_projects WHERE id = ?", {res.value});
    EXPECT_EQ(rowInt(p, "user_id"), 3);
    EXPECT_EQ(tv::Value(p.at("slug")).text(), c.slug);
    EXPECT_EQ(rowInt(p, "category_type"), 0);
    EXPECT_EQ(rowInt(p, "status"), 1);
    // Linked, in the database and in the refreshed cache; the holder is untouched.
    EXPECT_EQ(queryInt("SELECT project_id FROM tv_directories WHERE id = ?", {d}), res.value);
    EXPECT_EQ(rowInt(*getDirectoryByID(d), "project_id"), res.value);
    tv::Map h = queryRow("SELECT category_type, status FROM tv_projects WHERE id = ?", {holder});
    EXPECT_EQ(rowInt(h, "category_type"), c.categoryType);
    EXPECT_EQ(rowInt(h, "status"), c.status);
    // Asking again finds the same project.
    EXPECT_EQ(getSiteProjectIDByDirectoryID(d).value, res.value);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tv_projects WHERE slug = ?", {c.slug}), 2);
  }
}

TEST_F(MySQLDirectoryTest, ConcurrentCreationYieldsOneProject) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string prefix = "race" + std::to_string(round);
    // Every other round a deleted project already holds the slug.
    if (round % 2 == 1) insert("INSERT INTO tv_projects (slug, status) VALUES (?, 0)", {prefix});
    int64_t d = addDirectory(0, prefix, prefix, prefix);
    tv::Map row{{"id", d}, {"path_prefix", prefix}, {"slug", prefix}, {"name", prefix}};
    tv::db::Result<int64_t> a, b;
    std::thread t1([&] { a = ensureSiteProjectForDirectory(&row); });
    std::thread t2([&] { b = ensureSiteProjectForDirectory(&row); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.err.ok()) << a.err.message();
    ASSERT_TRUE(b.err.ok()) << b.err.message();
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(
        queryInt("SELECT COUNT(*) FROM tv_projects WHERE slug = ? AND category_type = 0 AND status = 1", {prefix}), 1);
    EXPECT_EQ(queryInt("SELECT project_id FROM tv_directories WHERE id = ?", {d}), a.value);
  }
}

}  // namespace
}  // namespace tv::site::testing
