// Shared fixture of the directory-store tests: every test runs in a fresh
// temporary working directory (the cache file is ./cache/directories.json),
// with an empty memory cache and, when asked, a fresh SQLite database.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "base/value.h"
#include "db/database.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"

namespace tv::site::testing {

// The tables the directory store touches, with the columns its statements use.
inline const char* const kSiteSchema[] = {
    "CREATE TABLE tv_directories (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL "
    "DEFAULT 0, path_prefix TEXT NOT NULL DEFAULT '', slug TEXT NOT NULL DEFAULT '', name TEXT NOT "
    "NULL DEFAULT '', description TEXT DEFAULT '', icon TEXT DEFAULT '', sort_order INTEGER DEFAULT "
    "99, visible INTEGER DEFAULT 1, is_default INTEGER DEFAULT 0, project_id INTEGER DEFAULT 0, "
    "document_count INTEGER DEFAULT 0, status INTEGER DEFAULT 1, created_at INTEGER DEFAULT 0, "
    "updated_at INTEGER DEFAULT 0)",
    "CREATE TABLE tv_projects (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL "
    "DEFAULT 0, name TEXT NOT NULL DEFAULT '', slug TEXT NOT NULL, description TEXT, "
    "visibility TEXT DEFAULT 'private', status INTEGER DEFAULT 1, audit_status INTEGER DEFAULT 0, "
    "category_type INTEGER DEFAULT 0, directory_id INTEGER DEFAULT 0, directory TEXT, created_at "
    "INTEGER DEFAULT 0, updated_at INTEGER DEFAULT 0)",
    "CREATE TABLE tv_users (userid INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL)",
    "CREATE TABLE tv_documents (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, "
    "title TEXT DEFAULT '', status INTEGER DEFAULT 1, audit_status INTEGER DEFAULT 0)",
};

// Gives each test its own working directory, an empty directory cache and no current database. A
// test that needs tables calls openDB first, then fills them with addDirectory and addProject; a
// test of the cache alone uses writeCacheFile or cacheRoots instead. The cache and the current
// database are shared by the whole process, so both ends of a test clear them.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    // mkdtemp fills in the X's in place and therefore needs an array it can write to.
    char tmpl[] = "/tmp/tolvex-site-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    // Fixes the permission mask, so that the modes of created files do not depend on the shell
    // that started the tests.
    umask(022);
    tv::site::detail::clearMemoryDirectoryCache();
    tv::db::SetDB(nullptr);
  }

  void TearDown() override {
    tv::site::detail::clearMemoryDirectoryCache();
    // The shared pointer to the current database is dropped before the connection is closed, so no
    // code finds a closed one there.
    tv::db::SetDB(nullptr);
    // db_ is null in tests that never called openDB.
    if (db_) tv::ignoreError(db_->Close());
    db_.reset();
    std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    // The overload with an error code does not throw, so a leftover file cannot turn a passed test
    // into a failed one.
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens a fresh SQLite database with the tables above and makes it current.
  void openDB() {
    tv::db::Settings cfg;
    cfg.type = "sqlite";
    // The database file lies in the test's own directory and is removed together with it.
    cfg.database = dir_ + "/site.db";
    auto res = tv::db::OpenDatabase(cfg);
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    // Set before the schema runs, because exec works on db_. The database becomes the current one
    // only once its tables exist.
    db_ = res.value;
    for (const char* sql : kSiteSchema) exec(sql);
    tv::db::SetDB(db_);
  }

  // Runs a statement that returns no rows, including CREATE and ALTER. The ASSERT returns from
  // this helper only; the test goes on after a failure.
  void exec(const std::string& sql, const tv::db::Args& args = {}) {
    auto res = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(res.err.ok()) << sql << ": " << res.err.message();
  }

  // Returns the new row's id. It uses EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  int64_t insert(const std::string& sql, const tv::db::Args& args = {}) {
    auto res = db_->InsertPrepared(sql, args);
    EXPECT_TRUE(res.err.ok()) << sql << ": " << res.err.message();
    return res.value;
  }

  // A directory row; returns its id.
  int64_t addDirectory(int64_t parent, const std::string& prefix, const std::string& slug, const std::string& name,
                       int64_t sortOrder = 99, int64_t isDefault = 0, int64_t visible = 1, int64_t projectID = 0,
                       int64_t status = 1) {
    // The caller gives the path prefix itself, as it is not derived from the parent: a
    // sub-directory of "guide" passes "guide" again. Columns not named here keep the defaults of
    // the schema.
    return insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, is_default, "
        "visible, project_id, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {parent, prefix, slug, name, sortOrder, isDefault, visible, projectID, status});
  }

  // The slug also serves as the name, and the owner is always user 1. A directoryID of 0 leaves
  // the project without a directory.
  int64_t addProject(const std::string& slug, int64_t categoryType, int64_t directoryID = 0, int64_t status = 1) {
    return insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) "
        "VALUES (1, ?, ?, ?, ?, ?)",
        {slug, slug, categoryType, directoryID, status});
  }

  // Expects a row. Without one the test is marked as failed and an empty map is returned, so the
  // caller does not read a missing value.
  tv::Map queryRow(const std::string& sql, const tv::db::Args& args = {}) {
    auto res = db_->GetRowPrepared(sql, args);
    EXPECT_TRUE(res.err.ok()) << res.err.message();
    EXPECT_TRUE(res.value.has_value()) << sql;
    return res.value ? *res.value : tv::Map{};
  }

  int64_t queryInt(const std::string& sql, const tv::db::Args& args = {}) {
    auto res = db_->GetOnePrepared(sql, args);
    EXPECT_TRUE(res.err.ok()) << res.err.message();
    return tv::toInt64(res.value);
  }

  // Writes the cache file as given.
  static void writeCacheFile(const std::string& text) {
    ASSERT_TRUE(tv::fs::mkdirAll("./cache").ok());
    // The path is relative, so the file lands in the test's directory and not in the source tree.
    ASSERT_TRUE(tv::fs::writeFileAtomic(kDirectoryCacheFile, text).ok());
  }

  static std::string readCacheFile() {
    std::string text;
    EXPECT_TRUE(tv::fs::readFile(kDirectoryCacheFile, text).ok());
    return text;
  }

  // A root row as the cache holds it.
  static tv::Map root(int64_t id, const std::string& prefix, const std::string& slug, int64_t sortOrder = 0,
                      int64_t isDefault = 0, int64_t visible = 1) {
    // The slug doubles as the name. The parent id of 0 is what makes the row a root.
    return tv::Map{{"id", id},
                   {"parent_id", 0},
                   {"path_prefix", prefix},
                   {"slug", slug},
                   {"name", slug},
                   {"description", ""},
                   {"icon", ""},
                   {"sort_order", sortOrder},
                   {"visible", visible},
                   {"is_default", isDefault},
                   {"project_id", 0},
                   {"document_count", 0}};
  }

  // Fills the memory cache directly, as a read of the cache file would.
  static void cacheRoots(std::vector<tv::Map> rows) {
    // The default prefix is worked out first, since the next line moves the rows away.
    std::string def = resolveDefaultDirectoryPrefix(rows);
    tv::site::detail::setMemoryDirectoryCache(std::move(rows), std::move(def));
  }

  std::filesystem::path oldCwd_;
  std::string dir_;
  // Null until openDB succeeds.
  tv::db::DatabasePtr db_;
};

}  // namespace tv::site::testing
