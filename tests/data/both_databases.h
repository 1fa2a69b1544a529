// A suite run once on SQLite (in memory, the test schema) and once on the
// test MariaDB (install/database.sql in a database of its own; skipped
// without a server), so that a statement of the data layer is checked
// against both dialects.
//
//   class ProjectsTest : public tv::testsupport::BothDatabases {};
//   TEST_P(ProjectsTest, ...) { auto& d = db(); ... }
//   TOLVEX_ON_BOTH_DATABASES(ProjectsTest);
//
// exec() runs a statement of the test's own seeding and fails the test
// on an error; table() gives a table's prefixed name.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/db_fixture.h"

namespace tv::testsupport {

enum class Engine { SQLite, MariaDB };

inline void PrintTo(Engine e, std::ostream* os) { *os << (e == Engine::SQLite ? "SQLite" : "MariaDB"); }

class BothDatabases : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::MariaDB) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = MySQLTestDatabase::Create("data");
      ASSERT_TRUE(mysql_) << lastFixtureError();
      db_ = mysql_->db();
    } else {
      db_ = OpenSQLiteTestDatabase();
      ASSERT_TRUE(db_) << lastFixtureError();
    }
  }

  tv::db::Database& db() { return *db_; }
  const tv::db::DatabasePtr& handle() { return db_; }
  std::string table(const std::string& name) { return db_->table(name); }

  // A seeding statement; its failure fails the test.
  void exec(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.err.message();
  }

 private:
  std::unique_ptr<MySQLTestDatabase> mysql_;
  tv::db::DatabasePtr db_;
};

}  // namespace tv::testsupport

#define TOLVEX_ON_BOTH_DATABASES(Suite)                                                                           \
  INSTANTIATE_TEST_SUITE_P(                                                                                       \
      Databases, Suite, ::testing::Values(::tv::testsupport::Engine::SQLite, ::tv::testsupport::Engine::MariaDB), \
      [](const ::testing::TestParamInfo<::tv::testsupport::Engine>& info) {                                       \
        return std::string(info.param == ::tv::testsupport::Engine::SQLite ? "SQLite" : "MariaDB");               \
      })
