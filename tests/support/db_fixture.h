// Test databases for suites that need one.
//
// MySQL: the throwaway server of scripts/test-mariadb.sh, found through the
// TOLVEX_TEST_MYSQL_* environment variables. Each MySQLTestDatabase creates a
// database of its own (unique name), applies install/database.sql the way the
// install wizard does (split, then CREATE TABLE, CREATE INDEX, other, INSERT)
// and drops the database when it goes away.
//
//   void SetUp() override {
//     TOLVEX_REQUIRE_MYSQL();                       // GTEST_SKIP without a server
//     mysql_ = tv::testsupport::MySQLTestDatabase::Create("mysuite");
//     ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
//     tv::db::SetDB(mysql_->db());
//   }
//
// SQLite: OpenSQLiteTestDatabase() opens a fresh in-memory (or file) database
// with tests/db/fixtures/schema.sqlite.sql applied.
//
// Link the test with tolvex_db.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "db/sqlscript.h"

namespace tv::testsupport {

struct MySQLTestEnv {
  std::string host, port, user, password, socket;
  bool present = false;

  static MySQLTestEnv fromEnv() {
    MySQLTestEnv e;
    auto get = [](const char* k) {
      const char* v = std::getenv(k);
      return std::string(v ? v : "");
    };
    e.host = get("TOLVEX_TEST_MYSQL_HOST");
    e.port = get("TOLVEX_TEST_MYSQL_PORT");
    e.user = get("TOLVEX_TEST_MYSQL_USER");
    e.password = get("TOLVEX_TEST_MYSQL_PASSWORD");
    e.socket = get("TOLVEX_TEST_MYSQL_SOCKET");
    e.present = !e.host.empty() && !e.port.empty() && !e.user.empty();
    return e;
  }

  tv::core::DatabaseConfig config(const std::string& database) const {
    tv::core::DatabaseConfig c;
    c.type = "mysql";
    c.host = host;
    c.port = port;
    c.user = user;
    c.password = password;
    c.database = database;
    c.prefix = "tv_";
    c.charset = "utf8mb4";
    c.max_open_conns = 20;
    c.max_idle_conns = 10;
    return c;
  }
};

inline std::string& lastFixtureError() {
  static std::string e;
  return e;
}

#define TOLVEX_REQUIRE_MYSQL()                                                                  \
  do {                                                                                          \
    if (!::tv::testsupport::MySQLTestEnv::fromEnv().present)                                    \
      GTEST_SKIP() << "no test MariaDB: run eval \"$(scripts/test-mariadb.sh start)\" first "   \
                      "(TOLVEX_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD unset)";                   \
  } while (0)

// Runs a schema script on one session, statements regrouped as the install
// wizard runs them. Returns the first error.
inline Error applySchemaScript(tv::db::Database& db, const std::string& text, bool mysql) {
  std::vector<std::string> groups[4];
  for (auto& s : tv::db::splitSQLStatements(text)) {
    groups[static_cast<int>(tv::db::classifyStatement(s))].push_back(std::move(s));
  }
  auto raw = db.GetDB();
  if (!raw) return Error::make("no raw pool");
  auto lease = raw->Acquire();
  if (!lease.ok()) return lease.err;
  if (mysql) tv::ignoreError(lease.value->Exec("SET FOREIGN_KEY_CHECKS=0"));
  for (auto& g : groups) {
    for (auto& s : g) {
      if (auto r = lease.value->Exec(s); !r.ok()) {
        return errorf("{}\nSQL: {}", r.err.message(), s.substr(0, 200));
      }
    }
  }
  if (mysql) tv::ignoreError(lease.value->Exec("SET FOREIGN_KEY_CHECKS=1"));
  return {};
}

class MySQLTestDatabase {
 public:
  // nullptr on failure (lastFixtureError() tells why). suite: letters, digits, _.
  static std::unique_ptr<MySQLTestDatabase> Create(const std::string& suite, bool applySchema = true) {
    static std::atomic<int> seq{0};
    MySQLTestEnv env = MySQLTestEnv::fromEnv();
    if (!env.present) {
      lastFixtureError() = "TOLVEX_TEST_MYSQL_* not set";
      return nullptr;
    }
    auto admin = tv::db::OpenDatabase(env.config(""));
    if (!admin.ok()) {
      lastFixtureError() = admin.err.message();
      return nullptr;
    }
    std::string name = "tvt_" + suite + "_" + std::to_string(::getpid()) + "_" + std::to_string(seq++);
    auto raw = admin.value->GetDB();
    tv::ignoreError(raw->Exec("DROP DATABASE IF EXISTS `" + name + "`"));
    if (auto r = raw->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
        !r.ok()) {
      lastFixtureError() = r.err.message();
      return nullptr;
    }
    std::unique_ptr<MySQLTestDatabase> t(new MySQLTestDatabase());
    t->env_ = env;
    t->name_ = name;
    t->admin_ = admin.value;
    t->cfg_ = env.config(name);
    auto db = tv::db::OpenDatabase(t->cfg_);
    if (!db.ok()) {
      lastFixtureError() = db.err.message();
      return nullptr;
    }
    t->db_ = db.value;
    if (applySchema) {
      std::string text;
      if (Error e = tv::fs::readFile("install/database.sql", text); !e.ok()) {
        lastFixtureError() = e.message();
        return nullptr;
      }
      if (Error e = applySchemaScript(*t->db_, text, true); !e.ok()) {
        lastFixtureError() = e.message();
        return nullptr;
      }
    }
    return t;
  }

  ~MySQLTestDatabase() {
    if (db_) tv::ignoreError(db_->Close());
    if (admin_) {
      if (auto raw = admin_->GetDB()) tv::ignoreError(raw->Exec("DROP DATABASE IF EXISTS `" + name_ + "`"));
      tv::ignoreError(admin_->Close());
    }
  }

  const tv::core::DatabaseConfig& config() const { return cfg_; }
  const std::string& name() const { return name_; }
  tv::db::DatabasePtr db() const { return db_; }
  // A second handle on the same database (its own pool), e.g. for KILL.
  tv::db::DatabasePtr admin() const { return admin_; }

 private:
  MySQLTestDatabase() = default;
  MySQLTestEnv env_;
  std::string name_;
  tv::core::DatabaseConfig cfg_;
  tv::db::DatabasePtr db_;
  tv::db::DatabasePtr admin_;
};

// A fresh SQLite database with the test schema (path ":memory:" by default).
inline tv::db::DatabasePtr OpenSQLiteTestDatabase(const std::string& path = ":memory:",
                                                  bool applySchema = true) {
  auto opened = tv::db::OpenSQLiteFile(path, "tv_");
  tv::db::Result<tv::db::DatabasePtr> db{opened.value, opened.err};
  if (!db.ok()) {
    lastFixtureError() = db.err.message();
    return nullptr;
  }
  if (applySchema) {
    std::string text;
    if (Error e = tv::fs::readFile("tests/db/fixtures/schema.sqlite.sql", text); !e.ok()) {
      lastFixtureError() = e.message();
      return nullptr;
    }
    if (Error e = applySchemaScript(*db.value, text, false); !e.ok()) {
      lastFixtureError() = e.message();
      return nullptr;
    }
  }
  return db.value;
}

}  // namespace tv::testsupport
