// Migration files, stamping, the start-up baseline and applying, on SQLite.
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
    sfs::remove_all(root_);
  }
  void file(const std::string& name, const std::string& body = "SELECT 1;") {
    sfs::create_directories(dir_);
    ASSERT_TRUE(tv::fs::writeFileAtomic((dir_ / name).string(), body).ok());
  }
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
  file("0001_base.mysql.sql");    // other dialect
  file("0002_Upper.sqlite.sql");  // upper case
  file("002_short.sqlite.sql");   // three digits
  file("00003_long.sqlite.sql");  // five digits
  file("0000_zero.sqlite.sql");   // version 0
  file("0003_b_y.sqlite.sql");
  file("0003_a_x.sqlite.sql");  // same version: the name sorting first wins
  file("0004_x.sqlite.sql.bak");
  file("0005_dot.name.sqlite.sql");
  file("0010_ten.sqlite.sql");
  sfs::create_directories(dir_ / "0006_folder.sqlite.sql");
  // Nothing is recorded yet, so every file is pending.
  auto l = GetSchemaMigrateStatus();
  ASSERT_TRUE(l.ok()) << l.err.message();
  const std::vector<SchemaMigrationMeta>& files = l.value.Pending;
  EXPECT_EQ(versions(files), (std::vector<int>{1, 3, 10}));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].Name, "a_x");
  EXPECT_EQ(files[1].Filename, "0003_a_x.sqlite.sql");
  EXPECT_EQ(files[1].Dialect, "sqlite");
  EXPECT_EQ(files[1].Path, (dir_ / "0003_a_x.sqlite.sql").string());
}

TEST_F(Migrations, StartUpStampsOnlyTheBaselineAndLaterFilesRun) {
  // An installation from before the first migration file: nothing recorded.
  file("0001_baseline.sqlite.sql", "CREATE TABLE never_run (a INTEGER);");
  file("0002_first_change.sqlite.sql", "CREATE TABLE __PREFIX__first (a INTEGER);");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[schema] baseline stamped to 1 (1 files)"), std::string::npos) << log;
  auto rows = db_->GetAllPrepared("SELECT version, name FROM tv_schema_migrations ORDER BY version");
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].at("name"), tv::Value("baseline"));
  // Stamping never executes a file.
  EXPECT_FALSE(db_->GetAllPrepared("SELECT * FROM never_run").ok());

  // The first file after the baseline is pending, and a second start leaves
  // it so and logs nothing.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  file("0003_second_change.sqlite.sql", "INSERT INTO __PREFIX__first VALUES (3);");
  auto st = GetSchemaMigrateStatus();
  EXPECT_EQ(st.value.Current, 1);
  EXPECT_EQ(st.value.Target, 3);
  EXPECT_EQ(versions(st.value.Pending), (std::vector<int>{2, 3}));

  // Both run at the upgrade.
  auto applied = ApplyPendingSchemaMigrations();
  ASSERT_TRUE(applied.ok()) << applied.err.message();
  EXPECT_EQ(applied.value, (std::vector<int>{2, 3}));
  EXPECT_EQ(db_->GetOnePrepared("SELECT a FROM tv_first").value, tv::Value(3));

  // Stamping an already recorded version is tolerated.
  EXPECT_TRUE(StampAllSchemaMigrations().ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_schema_migrations").value, tv::Value(3));
}

TEST_F(Migrations, StartUpWithoutABaselineFileStampsNothing) {
  file("0002_later.sqlite.sql", "CREATE TABLE __PREFIX__later (a INTEGER);");
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_schema_migrations").value, tv::Value(0));
  auto st = GetSchemaMigrateStatus();
  EXPECT_EQ(versions(st.value.Pending), std::vector<int>{2});
}

// The files the repository ships: the baseline holds comments only, and the
// changes after it bring a database made from the old schema script to the
// current one.
TEST_F(Migrations, ShippedFilesUpgradeTheOldSchema) {
  SetMigrationsDirForTesting("migrations");  // tests run from the repository root
  // Nothing is recorded yet, so every file is pending.
  auto listed = GetSchemaMigrateStatus();
  ASSERT_TRUE(listed.ok()) << listed.err.message();
  ASSERT_FALSE(listed.value.Pending.empty());
  EXPECT_EQ(listed.value.Pending.front().Version, kBaselineVersion);
  EXPECT_EQ(listed.value.Pending.front().Name, "baseline");

  // The tables the changes touch, as the old script made them.
  for (const char* sql : {
           "DROP TABLE tv_projects",
           "DROP TABLE tv_document_views",
           "CREATE TABLE tv_projects (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL DEFAULT 0,"
           " name TEXT NOT NULL DEFAULT '', slug TEXT NOT NULL DEFAULT '' UNIQUE, description TEXT NULL,"
           " visibility TEXT NOT NULL DEFAULT 'public', status INTEGER NOT NULL DEFAULT 1,"
           " audit_status INTEGER NOT NULL DEFAULT 1, category_type INTEGER NOT NULL DEFAULT 0,"
           " directory_id INTEGER NOT NULL DEFAULT 0, directory TEXT NOT NULL DEFAULT '',"
           " created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0)",
           "CREATE TABLE tv_document_views (id INTEGER PRIMARY KEY AUTOINCREMENT, document_id INTEGER NOT NULL"
           " DEFAULT 0, user_id INTEGER NOT NULL DEFAULT 0, ip TEXT NOT NULL DEFAULT '', view_time INTEGER NOT"
           " NULL DEFAULT 0)",
           "INSERT INTO tv_projects (slug, status, category_type) VALUES ('guide', 0, 0)",
           "UPDATE tv_user_groups SET permissions = 'document:view,document:comment,document:create,"
           "document:edit:own,document:delete:own' WHERE id = 4",
       }) {
    ASSERT_TRUE(db_->UpdatePrepared(sql).ok()) << sql;
  }
  ASSERT_TRUE(EnsureSchemaMigrationsReady().ok());
  auto applied = ApplyPendingSchemaMigrations();
  ASSERT_TRUE(applied.ok()) << applied.err.message();
  EXPECT_FALSE(applied.value.empty());
  EXPECT_EQ(applied.value.front(), kBaselineVersion + 1);

  // Rows stay; the slug of a deleted project can be taken by a live one; an
  // anonymous view has no user; the seed group holds its keys sorted.
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, status, category_type) VALUES ('guide', 1, 0)").ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_projects WHERE slug = 'guide'").value, tv::Value(2));
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_document_views (document_id, user_id) VALUES (1, NULL)").ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT permissions FROM tv_user_groups WHERE id = 4").value,
            tv::Value("document:comment,document:create,document:delete:own,document:edit:own,document:view"));
}

TEST_F(Migrations, ApplyRunsPendingFilesAndStopsAtTheFirstFailure) {
  file("0001_add_table.sqlite.sql",
       "-- a new table\nCREATE TABLE __PREFIX__extra (a INTEGER);\n  -- seed\nINSERT INTO __PREFIX__extra VALUES "
       "(1);\n");
  file("0002_comments.sqlite.sql", "-- nothing to run\n   -- still nothing\n");
  file("0003_broken.sqlite.sql",
       "INSERT INTO __PREFIX__extra VALUES (2);\nINSERT INTO no_such_table VALUES (1);\nINSERT INTO __PREFIX__extra "
       "VALUES (3);");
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

TEST(MigrationsWithoutDatabase, Messages) {
  SetDB(nullptr);
  EXPECT_TRUE(EnsureSchemaMigrationsReady().ok());
  EXPECT_EQ(GetSchemaMigrateStatus().err.message(), "数据库未连接");
  auto r = ApplyPendingSchemaMigrations();
  EXPECT_EQ(r.err.message(), "数据库未连接");
  EXPECT_TRUE(r.value.empty());
  EXPECT_EQ(schemaDialectName(nullptr), "mysql");
}

}  // namespace
}  // namespace tv::db
