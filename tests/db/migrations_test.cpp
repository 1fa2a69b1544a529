// Migration files, stamping, applying and the announcements patch on SQLite.
#include "db/migrations.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

namespace sfs = std::filesystem;

class Migrations : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sfs::temp_directory_path() / ("tvmig_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    sfs::remove_all(root_);
    sfs::create_directories(root_ / "cache");
    dir_ = root_ / "migrations";
    SetMigrationsDirForTesting(dir_.string());
    SetInstallLockPathForTesting((root_ / "cache" / "install.lock").string());
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
    // The fixture schema carries schema_migrations already; start without it
    // so that creating it is exercised too.
    ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_schema_migrations").ok());
    SetDB(db_);
  }
  void TearDown() override {
    SetDB(nullptr);
    SetMigrationsDirForTesting("migrations");
    SetInstallLockPathForTesting("cache/install.lock");
    sfs::remove_all(root_);
  }
  void file(const std::string& name, const std::string& body = "SELECT 1;") {
    sfs::create_directories(dir_);
    ASSERT_TRUE(tv::fs::writeFileAtomic((dir_ / name).string(), body).ok());
  }
  void lock() { ASSERT_TRUE(tv::fs::writeFileAtomic((root_ / "cache" / "install.lock").string(), "x").ok()); }
  std::vector<int> versions(const std::vector<SchemaMigrationMeta>& m) {
    std::vector<int> out;
    for (auto& x : m) out.push_back(x.Version);
    return out;
  }

  sfs::path root_, dir_;
  DatabasePtr db_;
};

TEST_F(Migrations, NoFolderMeansNothingToDo) {
  auto st = GetSchemaMigrateStatus();
  ASSERT_TRUE(st.ok()) << st.err.message();
  EXPECT_EQ(st.value.Target, 0);
  EXPECT_EQ(st.value.Current, 0);
  EXPECT_TRUE(st.value.Pending.empty());
  lock();
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_schema_migrations").value, tv::Value(0));
  auto applied = ApplyPendingSchemaMigrations();
  EXPECT_TRUE(applied.ok());
  EXPECT_TRUE(applied.value.empty());
  tv::Value j = SchemaMigrateStatusValue(st.value);
  EXPECT_EQ(j.get("schema_target"), tv::Value(0));
  EXPECT_TRUE(j.get("pending").isList());
}

TEST_F(Migrations, ListingFiltersNamesAndDialect) {
  file("0001_base.sqlite.sql");
  file("0001_base.mysql.sql");      // other dialect
  file("0002_Upper.sqlite.sql");    // upper case
  file("002_short.sqlite.sql");     // three digits
  file("00003_long.sqlite.sql");    // five digits
  file("0000_zero.sqlite.sql");     // version 0
  file("0003_b_y.sqlite.sql");
  file("0003_a_x.sqlite.sql");      // same version: the name sorting first wins
  file("0004_x.sqlite.sql.bak");
  file("0005_dot.name.sqlite.sql");
  file("0010_ten.sqlite.sql");
  sfs::create_directories(dir_ / "0006_folder.sqlite.sql");
  auto l = ListSchemaMigrations();
  ASSERT_TRUE(l.ok()) << l.err.message();
  EXPECT_EQ(versions(l.value), (std::vector<int>{1, 3, 10}));
  EXPECT_EQ(l.value[1].Name, "a_x");
  EXPECT_EQ(l.value[1].Filename, "0003_a_x.sqlite.sql");
  EXPECT_EQ(l.value[1].Dialect, "sqlite");
  EXPECT_EQ(l.value[1].Path, (dir_ / "0003_a_x.sqlite.sql").string());
}

TEST_F(Migrations, BaselineStampsEveryFileOnceWhenInstalled) {
  file("0001_a.sqlite.sql", "CREATE TABLE never_run (a INTEGER);");
  file("0003_c.sqlite.sql");
  // Not installed: nothing is stamped.
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_schema_migrations").value, tv::Value(0));

  lock();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[schema] baseline stamped to 3 (2 files)"), std::string::npos) << log;
  auto rows = db_->GetAllPrepared("SELECT version, name, applied_at FROM tv_schema_migrations ORDER BY version");
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].at("name"), tv::Value("a"));
  EXPECT_EQ(rows.value[0].at("applied_at"), rows.value[1].at("applied_at"));
  // Stamping never executes a file.
  EXPECT_FALSE(db_->GetAllPrepared("SELECT * FROM never_run").ok());

  // A later file stays pending; a second start logs nothing.
  file("0004_d.sqlite.sql");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto st = GetSchemaMigrateStatus();
  EXPECT_EQ(st.value.Current, 3);
  EXPECT_EQ(st.value.Target, 4);
  EXPECT_EQ(versions(st.value.Pending), std::vector<int>{4});
  EXPECT_EQ(st.value.Applied, (std::vector<int>{1, 3}));
  // Stamping an already recorded version is tolerated.
  EXPECT_TRUE(StampAllSchemaMigrations().ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_schema_migrations").value, tv::Value(3));
}

TEST_F(Migrations, ApplyRunsPendingFilesAndStopsAtTheFirstFailure) {
  file("0001_add_table.sqlite.sql",
       "-- a new table\nCREATE TABLE __PREFIX__extra (a INTEGER);\n  -- seed\nINSERT INTO __PREFIX__extra VALUES (1);\n");
  file("0002_comments.sqlite.sql", "-- nothing to run\n   -- still nothing\n");
  file("0003_broken.sqlite.sql",
       "INSERT INTO __PREFIX__extra VALUES (2);\nINSERT INTO no_such_table VALUES (1);\nINSERT INTO __PREFIX__extra VALUES (3);");
  file("0004_after.sqlite.sql", "INSERT INTO __PREFIX__extra VALUES (4);");
  ::testing::internal::CaptureStderr();
  auto r = ApplyPendingSchemaMigrations();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.value, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.err.message().rfind("迁移 0003 (broken) 失败: ", 0), 0u) << r.err.message();
  EXPECT_NE(log.find("[schema] applied 0001_add_table"), std::string::npos) << log;
  EXPECT_NE(log.find("[schema] applied 0002_comments"), std::string::npos) << log;
  // The failed file's first statement stays; it and the next file stay pending.
  auto vals = db_->GetAllPrepared("SELECT a FROM tv_extra ORDER BY a");
  ASSERT_EQ(vals.value.size(), 2u);
  EXPECT_EQ(vals.value[1].at("a"), tv::Value(2));
  auto st = GetSchemaMigrateStatus();
  EXPECT_EQ(versions(st.value.Pending), (std::vector<int>{3, 4}));

  // Repaired: the failed version runs again from its first statement.
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE no_such_table (a INTEGER)").ok());
  auto again = ApplyPendingSchemaMigrations();
  ASSERT_TRUE(again.ok()) << again.err.message();
  EXPECT_EQ(again.value, (std::vector<int>{3, 4}));
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_extra").value, tv::Value(5));
}

TEST_F(Migrations, AnnouncementsTableCreatedOnceAndNeverAltered) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[db] schema patch: created tv_announcements (sqlite)"), std::string::npos) << log;
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_announcements (title, body) VALUES (?, ?)", {"t", tv::Value()}).ok());
  auto idx = db_->GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_tv_announce_%'");
  EXPECT_EQ(idx.value, tv::Value(2));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An existing table of another shape is left as it is.
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_announcements").ok());
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_announcements (only_col TEXT)").ok());
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  EXPECT_TRUE(db_->GetAllPrepared("SELECT only_col FROM tv_announcements").ok());
  EXPECT_FALSE(db_->GetAllPrepared("SELECT title FROM tv_announcements").ok());
}

TEST(MigrationsWithoutDatabase, Messages) {
  SetDB(nullptr);
  EXPECT_TRUE(EnsureAnnouncementsSchema().ok());
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(GetSchemaMigrateStatus().err.message(), "数据库未连接");
  EXPECT_EQ(StampSchemaMigrations({}).message(), "数据库未连接");
  auto r = ApplyPendingSchemaMigrations();
  EXPECT_EQ(r.err.message(), "数据库未连接");
  EXPECT_TRUE(r.value.empty());
  EXPECT_EQ(schemaDialectName(nullptr), "mysql");
}

}  // namespace
}  // namespace tv::db
