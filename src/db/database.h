// The database layer: one interface over MySQL (MariaDB Connector/C with our
// own connection pool) and SQLite, the process-wide current handle, table
// names from the handle's prefix, and the key/value system settings with
// their 60-second cache. It knows no product: the settings come in as a
// value (db/settings.h) and the statements belong to their callers.
//
// Rows are tv::Map from column name to a loosely typed value (null, integer,
// double, text, or decoded JSON on SQLite). Readers convert through db/row.h
// and never assume one representation: on MySQL a statement without
// arguments returns every value as text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/settings.h"

namespace tv::db {

using tv::Result;

using Args = std::vector<tv::Value>;  // bound to the "?" placeholders, in order
using Rows = std::vector<tv::Map>;

enum class Dialect { MySQL, SQLite };

// One session of the underlying pool, held by the caller until the lease is
// dropped (then the connection goes back to the pool; an open transaction is
// rolled back first). Session settings (SET FOREIGN_KEY_CHECKS=0, START
// TRANSACTION ... COMMIT) stay on this session for the lease's lifetime.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  // Runs one statement as written, without arguments; any result set is
  // discarded. The value is the affected-row count.
  virtual Result<int64_t> Exec(std::string_view sql) = 0;
  // Runs a statement with bound arguments; the value is the affected-row count.
  virtual Result<int64_t> ExecPrepared(std::string_view sql, const Args& args) = 0;
  // Reads every row (text protocol when args is empty, as in Database).
  virtual Result<Rows> Query(std::string_view sql, const Args& args = {}) = 0;
  // The id of the last insert on this session.
  virtual int64_t LastInsertId() = 0;
};

using RawConnectionLease = std::unique_ptr<RawConnection>;

// The underlying connection pool (SQLite: its one connection).
class RawDB {
 public:
  virtual ~RawDB() = default;
  // Runs one raw statement on any free connection of the pool.
  virtual Result<int64_t> Exec(std::string_view sql) = 0;
  // Leases one connection for a sequence of statements on one session. Use
  // and drop a lease on the thread that took it (on SQLite it holds the one
  // connection's lock, so other threads wait until it is dropped).
  virtual Result<RawConnectionLease> Acquire() = 0;
};

// The database handle. Every operation is safe from many threads. A handle
// that was closed answers every operation with an error, never crashes.
class Database {
 public:
  virtual ~Database() = default;

  virtual Error Close() = 0;
  // The number of affected rows; the same as UpdatePrepared.
  virtual Result<int64_t> DeletePrepared(std::string_view query, const Args& args = {}) = 0;
  // Every row; an empty result is an empty list and no error.
  virtual Result<Rows> GetAllPrepared(std::string_view query, const Args& args = {}) = 0;
  // The underlying pool for raw statements and transactions; nullptr once closed.
  virtual std::shared_ptr<RawDB> GetDB() = 0;
  // The first column of the first row; no row gives a null value and no error.
  virtual Result<tv::Value> GetOnePrepared(std::string_view query, const Args& args = {}) = 0;
  // The first row or none (no error). " LIMIT 1" is appended unless the
  // trimmed query already ends with "LIMIT 1" in any letter case.
  virtual Result<std::optional<tv::Map>> GetRowPrepared(std::string_view query, const Args& args = {}) = 0;
  // The last insert id.
  virtual Result<int64_t> InsertPrepared(std::string_view query, const Args& args = {}) = 0;
  // The number of affected rows.
  virtual Result<int64_t> UpdatePrepared(std::string_view query, const Args& args = {}) = 0;

  virtual Dialect dialect() const = 0;
  // The table prefix the handle was opened with.
  virtual const std::string& prefix() const = 0;
  // The largest statement (with its bound values) the server accepts, in
  // bytes: MySQL's max_allowed_packet as read when the handle was opened.
  // 0 when the database sets no such limit (SQLite).
  virtual int64_t maxStatementBytes() const { return 0; }

  // The name of a table under this handle's prefix ("tv_" when it is empty):
  // db.table("users") gives "tv_users".
  std::string table(std::string_view name) const {
    std::string out = prefix().empty() ? std::string("tv_") : prefix();
    out += name;
    return out;
  }
};

using DatabasePtr = std::shared_ptr<Database>;

// Opens the database that settings describe and makes it current. On failure
// the current handle stays as it was. A replaced handle is not closed:
// requests that still hold it finish on it.
Result<DatabasePtr> InitDB(const Settings& settings);
// Opens a database without making it current (the install wizard's probes
// and its work under a prefix not yet configured, tests).
Result<DatabasePtr> OpenDatabase(const Settings& settings);
// The current handle, or nullptr when none is open.
DatabasePtr GetDB();
// Replaces the current handle (nullptr: none). For the install wizard and tests.
void SetDB(DatabasePtr db);

// GetDB()->table(name): the current handle's prefix followed by name ("tv_"
// when no handle is open or its prefix is empty).
std::string GetTableName(std::string_view name);

// Statements this thread has sent to a database (every statement of every
// handle and lease, a retry counted again). A request runs on one thread, so
// the difference around a handler is the number of its round trips; tests
// count the statements of a page view with it.
uint64_t statementsOnThisThread();

// True when the error is a unique-key violation (the drivers set the kind from
// MySQL's 1062 and 1586 and SQLite's unique and primary key constraint codes):
// the reply of a check-then-insert race.
bool IsDuplicateKeyError(const Error& err);
// MariaDB ended the transaction to break a deadlock (1213): the whole
// transaction was rolled back and may be run again.
bool IsDeadlockError(const Error& err);

// ---- system settings (table "config") ----

// The text value of key, through the cache: one snapshot of the whole table,
// fresh for 60 s after its fill (an expired one is still served while one
// thread refills it, and when that refill fails). def when there is no
// database, no row, a NULL value or a query error (an error is never cached).
std::string GetSystemConfig(std::string_view key, std::string_view def);
// Upserts one row; does not touch the cache: callers invalidate it.
Error SetSystemConfig(std::string_view key, std::string_view value, std::string_view type,
                      std::string_view description);
// Drops the snapshot; a fill that read the table before this call can no
// longer publish what it read. InitDB and SetDB call it too.
void InvalidateSystemConfigCache();
// Moves with every invalidation of the settings cache (every write of the
// settings calls one) and with every refill that reads changed values (a
// change made in the database directly): what is kept from settings keys
// on it. An expired snapshot is refilled before the answer.
uint64_t systemConfigGeneration();

}  // namespace tv::db
