/*
 * Opens a MySQL or SQLite database from settings, tests it with a first round trip and keeps one
 * current handle for the process. InitDB opens and swaps under one lock, GetDB hands out shared
 * copies, and each swap drops the cached system settings. Apart from that, every thread has its
 * own statement count and time limit, which need no lock.
 */
#include "db/database.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/internal.h"
#include "db/mysql.h"
#include "db/sqlite.h"
#include "db/statement_limit.h"

namespace tv::db {

namespace {

// Guards the g_db pointer, not the work done on it: callers copy it under the lock, so a replaced
// handle lives until its last holder lets go.
std::shared_mutex g_dbMu;
DatabasePtr g_db;

thread_local uint64_t t_statements = 0;
// Zero means that no limit was asked for on this thread.
thread_local std::chrono::milliseconds t_statementLimit{0};

}  // namespace

uint64_t statementsOnThisThread() { return t_statements; }

StatementTimeLimit::StatementTimeLimit(std::chrono::milliseconds limit) : previous_(t_statementLimit) {
  // Anything under 1 ms is raised to 1 ms, since a stored zero would read as no limit at all.
  // kBatch is a marker and passes unchanged.
  t_statementLimit = limit == kBatch ? kBatch : std::max(limit, std::chrono::milliseconds(1));
}

// Restores the limit of the enclosing scope, so nested limits must end in reverse order on the
// thread that made them.
StatementTimeLimit::~StatementTimeLimit() { t_statementLimit = previous_; }

// The batch limit caps every answer. With ordinary 5 s and batch 9 s, asking for 20 s gives 9 s,
// asking for 2 s gives 2 s, and not asking gives 5 s.
std::chrono::milliseconds effectiveStatementLimit(std::chrono::milliseconds ordinary, std::chrono::milliseconds batch) {
  const std::chrono::milliseconds asked = t_statementLimit;
  if (asked == StatementTimeLimit::kBatch) return batch;
  if (asked.count() > 0) return std::min(asked, batch);
  return std::min(ordinary, batch);
}

std::chrono::milliseconds batchStatementLimit(unsigned readTimeoutSeconds) {
  const std::chrono::milliseconds read = std::chrono::seconds(readTimeoutSeconds);
  // Stays one second under the read time-out, so the statement limit expires before the connection
  // gives up: 10 s gives 9 s. The floor of 1 s covers time-outs of 0 and 1.
  return std::max<std::chrono::milliseconds>(read - std::chrono::seconds(1), std::chrono::seconds(1));
}

namespace detail {

void countStatement() { ++t_statements; }

std::string withSingleRowLimit(std::string_view query) {
  std::string q(str::trimSpace(query));
  // Only the last seven characters are compared, so the query must not end in another LIMIT or a
  // semicolon.
  if (q.size() >= 7 && str::asciiLower(std::string_view(q).substr(q.size() - 7)) == "limit 1") return q;
  q += " LIMIT 1";
  return q;
}

Result<DatabasePtr> openMySQL(const Settings& cfg) {
  MySQLPoolOptions o;
  o.host = cfg.host;
  o.user = cfg.user;
  o.password = cfg.password;
  o.database = cfg.database;
  o.charset = cfg.charset;
  o.port = 3306;
  std::string_view port = str::trimSpace(cfg.port);
  if (!port.empty()) {
    unsigned p = 0;
    // More than five digits are refused outright, so a number that wrapped around cannot pass the
    // range test below. "70000" has five digits and fails on the range; a blank port keeps 3306.
    bool ok = port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') ok = false;
      else p = p * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || p == 0 || p > 65535) {
      return {nullptr, errorf("连接MySQL失败: {}", fmt::format("invalid port \"{}\"", cfg.port))};
    }
    o.port = p;
  }
  o.max_open = cappedMaxOpen(cfg.max_open_conns);
  o.max_idle = cappedMaxIdle(cfg.max_idle_conns);
  if (cfg.pool_wait.count() > 0) o.acquire_timeout = cfg.pool_wait;
  if (cfg.io_timeout.count() > 0) o.io_timeout_seconds = static_cast<unsigned>(cfg.io_timeout.count());
  // Must follow the io_timeout assignment, as it is derived from the value in force.
  o.batch_statement_timeout = batchStatementLimit(o.io_timeout_seconds);
#ifdef TOLVEX_TEST_HOOKS
  // A test build takes one time limit for every statement from the
  // environment (TOLVEX_TEST_STATEMENT_LIMIT_MS), so that a black-box test
  // can have a statement ended by its limit without waiting seconds.
  if (const char* v = std::getenv("TOLVEX_TEST_STATEMENT_LIMIT_MS"); v && std::strtoll(v, nullptr, 10) > 0) {
    o.statement_timeout = o.batch_statement_timeout = std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
    tv::log::info("[test] every statement's time limit is {} ms", o.statement_timeout.count());
  }
#endif
  auto db = NewMySQLDatabase(o, cfg.prefix);
  if (Error e = db->Ping(); !e.ok()) {
    // The pool is closed before leaving, and a failure to close is dropped so that the ping's
    // error is the one reported.
    tv::ignoreError(db->Close());
    return {nullptr,
            errorf("MySQL连接测试失败: {} (请检查MySQL服务是否运行，数据库是否存在，用户名密码是否正确)", e.message())};
  }
  tv::log::info(
      "Database connected: MySQL (host: {}:{}, database: {}, charset: {}, prefix: {}, max open: {}, "
      "max idle: {})",
      cfg.host, cfg.port, cfg.database, cfg.charset, cfg.prefix, o.max_open, o.max_idle);
  // Writers refuse a document before a statement this limit would fail.
  if (Error e = db->LoadMaxStatementBytes(); !e.ok())
    tv::log::info("[db] max_allowed_packet unknown ({}); assuming {} bytes", e.message(), db->maxStatementBytes());
  else tv::log::info("[db] max_allowed_packet: {} bytes", db->maxStatementBytes());
  return {db, {}};
}

Result<DatabasePtr> openSQLite(const Settings& cfg) {
  std::string path = cfg.database.empty() ? "./data/tolvex.db" : cfg.database;
  std::string dir = tv::fs::dirName(path);
  if (!dir.empty() && dir != ".") {
    // SQLite can create the file but not the folders above it.
    if (Error e = tv::fs::mkdirAll(dir, 0755); !e.ok()) return {nullptr, errorf("创建数据库目录失败: {}", e.message())};
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {nullptr, errorf("获取数据库绝对路径失败: {}", ec.message())};
  // No read time-out bounds SQLite's batch work: the same limits as MySQL's.
  SQLiteLimits limits;
  // Without a configured time-out, 10 s is assumed, which gives a batch limit of 9 s.
  limits.batch = batchStatementLimit(cfg.io_timeout.count() > 0 ? static_cast<unsigned>(cfg.io_timeout.count()) : 10);
  auto opened = OpenSQLiteFile(abs.string(), cfg.prefix, limits);
  if (!opened.ok()) return {nullptr, errorf("连接SQLite3失败: {}", opened.err.message())};
  auto db = opened.value;
  if (auto r = db->GetOnePrepared("SELECT 1"); !r.ok()) {
    tv::ignoreError(db->Close());
    return {nullptr, errorf("SQLite3连接测试失败: {}", r.err.message())};
  }
  tv::log::info("Database connected: SQLite3 (file: {}, prefix: {})", path, cfg.prefix);
  return {db, {}};
}

}  // namespace detail

Result<DatabasePtr> OpenDatabase(const Settings& cfg) {
  std::string type = str::asciiLower(cfg.type);
  if (type == "mysql") return detail::openMySQL(cfg);
  if (type == "sqlite" || type == "sqlite3") return detail::openSQLite(cfg);
  return {nullptr, errorf("不支持的数据库类型: {}", cfg.type)};
}

Result<DatabasePtr> InitDB(const Settings& settings) {
  // The write lock covers the connection test, so readers wait for at most
  // one attempt instead of seeing a half-made handle.
  std::unique_lock lk(g_dbMu);
  auto r = OpenDatabase(settings);
  if (r.ok()) {
    g_db = r.value;
    // Runs while g_dbMu is held exclusively, so the invalidation must not call GetDB: the mutex is
    // not recursive and the thread would block itself.
    InvalidateSystemConfigCache();  // the settings of the old handle are not these
  }
  return r;
}

DatabasePtr GetDB() {
  std::shared_lock lk(g_dbMu);
  return g_db;
}

void SetDB(DatabasePtr db) {
  {
    std::unique_lock lk(g_dbMu);
    // The inner scope releases the lock before the cache is dropped, so the invalidation runs with
    // the new handle already in place.
    g_db = std::move(db);
  }
  InvalidateSystemConfigCache();
}

std::string GetTableName(std::string_view name) {
  DatabasePtr db = GetDB();
  // The same default that Database::table uses for an empty prefix.
  if (!db) return "tv_" + std::string(name);
  return db->table(name);
}

bool IsDuplicateKeyError(const Error& err) { return err.is(ErrorKind::Duplicate); }

bool IsDeadlockError(const Error& err) {
  // The server's code travels as the detail of a MariaDB error only.
  constexpr uint16_t kDeadlock = 1213;
  return err.is(ErrorKind::Failed) && err.detail() == kDeadlock;
}

}  // namespace tv::db
