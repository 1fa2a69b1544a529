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
// GatedDatabase: a handle that forwards to another one and can hold one
// statement at a gate, to line up races (a slow reader, a slow refresh).
//
// Link the test with tolvex_db.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/value.h"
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

  tv::db::Settings config(const std::string& database) const {
    tv::db::Settings c;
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

#define TOLVEX_REQUIRE_MYSQL()                                                                \
  do {                                                                                        \
    if (!::tv::testsupport::MySQLTestEnv::fromEnv().present)                                  \
      GTEST_SKIP() << "no test MariaDB: run eval \"$(scripts/test-mariadb.sh start)\" first " \
                      "(TOLVEX_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD unset)";                 \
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

  const tv::db::Settings& config() const { return cfg_; }
  const std::string& name() const { return name_; }
  tv::db::DatabasePtr db() const { return db_; }
  // A second handle on the same database (its own pool), e.g. for KILL.
  tv::db::DatabasePtr admin() const { return admin_; }
  // Statements on this database still running on the server, asked through
  // the second handle (-1 when the question fails).
  int64_t statementsRunning() const {
    auto n = admin_->GetOnePrepared(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE id <> CONNECTION_ID() AND db = ? "
        "AND command <> 'Sleep'",
        {name_});
    return n.ok() ? tv::toInt64(n.value) : -1;
  }

 private:
  MySQLTestDatabase() = default;
  MySQLTestEnv env_;
  std::string name_;
  tv::db::Settings cfg_;
  tv::db::DatabasePtr db_;
  tv::db::DatabasePtr admin_;
};

// A fresh SQLite database with the test schema (path ":memory:" by default).
inline tv::db::DatabasePtr OpenSQLiteTestDatabase(const std::string& path = ":memory:", bool applySchema = true) {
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

// Forwards every operation to inner. Once armed, the next GetAllPrepared whose
// text contains the armed fragment runs and then stops at the gate with its
// answer: waitUntilHeld() returns when it is there, release() lets it return.
class GatedDatabase final : public tv::db::Database {
 public:
  explicit GatedDatabase(tv::db::DatabasePtr inner) : inner_(std::move(inner)) {}

  void arm(std::string fragment) {
    std::lock_guard lk(mu_);
    fragment_ = std::move(fragment);
    armed_ = true;
    held_ = released_ = false;
  }
  // False when nothing reached the gate before the deadline.
  bool waitUntilHeld(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, deadline, [&] { return held_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  Error Close() override { return inner_->Close(); }
  tv::db::Result<int64_t> DeletePrepared(std::string_view q, const tv::db::Args& a = {}) override {
    return inner_->DeletePrepared(q, a);
  }
  tv::db::Result<tv::db::Rows> GetAllPrepared(std::string_view q, const tv::db::Args& a = {}) override {
    auto r = inner_->GetAllPrepared(q, a);
    gate(q);
    return r;
  }
  std::shared_ptr<tv::db::RawDB> GetDB() override { return inner_->GetDB(); }
  tv::db::Result<tv::Value> GetOnePrepared(std::string_view q, const tv::db::Args& a = {}) override {
    return inner_->GetOnePrepared(q, a);
  }
  tv::db::Result<std::optional<tv::Map>> GetRowPrepared(std::string_view q, const tv::db::Args& a = {}) override {
    return inner_->GetRowPrepared(q, a);
  }
  tv::db::Result<int64_t> InsertPrepared(std::string_view q, const tv::db::Args& a = {}) override {
    return inner_->InsertPrepared(q, a);
  }
  tv::db::Result<int64_t> UpdatePrepared(std::string_view q, const tv::db::Args& a = {}) override {
    return inner_->UpdatePrepared(q, a);
  }
  tv::db::Dialect dialect() const override { return inner_->dialect(); }
  const std::string& prefix() const override { return inner_->prefix(); }

 private:
  void gate(std::string_view q) {
    std::unique_lock lk(mu_);
    if (!armed_ || q.find(fragment_) == std::string_view::npos) return;
    armed_ = false;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_; });
  }

  tv::db::DatabasePtr inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string fragment_;
  bool armed_ = false, held_ = false, released_ = false;
};

}  // namespace tv::testsupport
