// Database layer benchmarks.
//   BM_GetSystemConfigWarm: settings lookups on a warm cache (hot path of every page).
//   BM_GetRowPrepared*: single-row round trips through the MySQL pool against the
//   test MariaDB (eval "$(scripts/test-mariadb.sh start)"); skipped without it.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <benchmark/benchmark.h>

#include "db/database.h"
#include "db/sqlite.h"
#include "site/published.h"

namespace {

using namespace tv::db;

// Measures two kinds of database work: settings reads backed by an in-memory SQLite table, and
// single-row queries against a MySQL server named by environment variables. Each benchmark
// function first calls a setup helper that does its work once per process, however many benchmark
// threads arrive together, so they all share one seeded database. The settings side is installed
// through SetDB and reached by free functions, while the MySQL side hands out a shared handle that
// is null when no server can be opened.
void setupSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto db = OpenSQLiteFile(":memory:", "tv_").value;
    tv::ignoreError(
        db->UpdatePrepared("CREATE TABLE tv_config (config_key TEXT UNIQUE, config_value TEXT, config_type TEXT,"
                           " description TEXT, updated_at INTEGER)"));
    for (int i = 0; i < 30; ++i) {
      tv::ignoreError(db->InsertPrepared("INSERT INTO tv_config (config_key, config_value) VALUES (?, ?)",
                                         {"key_" + std::to_string(i), std::to_string(i)}));
    }
    tv::ignoreError(
        db->InsertPrepared("INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '1')"));
    // Installed after the seeding, so lookups through the shared handle find the rows in place.
    SetDB(db);
  });
}

void BM_GetSystemConfigWarm(benchmark::State& state) {
  setupSettings();
  benchmark::DoNotOptimize(GetSystemConfig("enable_content_audit", "1"));  // fill
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetSystemConfig("enable_content_audit", "1"));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is measured because CPU time would leave out any time the 8 threads spend waiting on
// each other.
BENCHMARK(BM_GetSystemConfigWarm)->Threads(1)->Threads(8)->UseRealTime();

void BM_PublishedDocumentWhere(benchmark::State& state) {
  setupSettings();
  for (auto _ : state) benchmark::DoNotOptimize(tv::site::publishedDocumentWhere("d"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishedDocumentWhere)->Threads(8)->UseRealTime();

// The outcome is kept for the whole process: after a missing variable or a failed open, later
// calls return null without trying again.
DatabasePtr mysqlHandle() {
  static std::once_flag once;
  static DatabasePtr db;
  std::call_once(once, [] {
    const char* host = std::getenv("TOLVEX_TEST_MYSQL_HOST");
    const char* port = std::getenv("TOLVEX_TEST_MYSQL_PORT");
    const char* user = std::getenv("TOLVEX_TEST_MYSQL_USER");
    const char* pw = std::getenv("TOLVEX_TEST_MYSQL_PASSWORD");
    if (!host || !port || !user) return;
    Settings c;
    c.type = "mysql";
    c.host = host;
    c.port = port;
    c.user = user;
    c.password = pw ? pw : "";
    c.charset = "utf8mb4";
    c.prefix = "tv_";
    c.max_open_conns = 100;
    c.max_idle_conns = 10;
    // The first connection names no database, since the one to use must be created before it can
    // be opened by name.
    auto admin = OpenDatabase(c);
    if (!admin.ok()) return;
    std::string name = "tvb_" + std::to_string(::getpid());
    tv::ignoreError(admin.value->GetDB()->Exec("CREATE DATABASE IF NOT EXISTS " + name));
    c.database = name;
    auto r = OpenDatabase(c);
    if (!r.ok()) return;
    db = r.value;
    tv::ignoreError(
        db->UpdatePrepared("CREATE TABLE IF NOT EXISTS tv_users (userid BIGINT PRIMARY KEY, username VARCHAR(64),"
                           " gid INT, login_token VARCHAR(64))"));
    // Ids 1 to 100 are the range the lookups below cycle through.
    for (int i = 1; i <= 100; ++i) {
      tv::ignoreError(
          db->InsertPrepared("REPLACE INTO tv_users VALUES (?, ?, 4, ?)", {i, "user" + std::to_string(i), "tok"}));
    }
    // The lambda can't capture, so it rebuilds the name from the process id. Exit handlers run in
    // reverse order, so this one runs before db is destroyed.
    std::atexit([] {
      if (db) tv::ignoreError(db->GetDB()->Exec("DROP DATABASE IF EXISTS tvb_" + std::to_string(::getpid())));
    });
  });
  return db;
}

void BM_GetRowPreparedBinary(benchmark::State& state) {
  auto db = mysqlHandle();
  if (!db) {
    state.SkipWithError("no test MariaDB (TOLVEX_TEST_MYSQL_* unset)");
    return;
  }
  // Threads start at different ids: thread 3 asks for 4, 5 and so on up to 100, then 1.
  int64_t i = state.thread_index();
  for (auto _ : state) {
    auto r = db->GetRowPrepared("SELECT userid, username, gid FROM tv_users WHERE userid = ?", {1 + (i++ % 100)});
    // A missing row counts as a failure too.
    if (!r.ok() || !r.value) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRowPreparedBinary)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetRowPreparedText(benchmark::State& state) {
  auto db = mysqlHandle();
  if (!db) {
    state.SkipWithError("no test MariaDB (TOLVEX_TEST_MYSQL_* unset)");
    return;
  }
  for (auto _ : state) {
    // The id is written into the SQL and no parameters are bound, unlike the query above; row 7
    // comes from the seeding.
    auto r = db->GetRowPrepared("SELECT userid, username, gid FROM tv_users WHERE userid = 7");
    if (!r.ok() || !r.value) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRowPreparedText)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
