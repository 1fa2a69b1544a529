/*
 * Runs SQL for the whole process side through one shared SQLite connection. Prepared calls and
 * leases end in SQLiteConn::run or Exec, which take the connection's mutex, arm a time limit and
 * turn a failure into an Error. A lease keeps that mutex for its whole life, so its statements
 * form an unbroken sequence and other threads wait until it is destroyed. Closing sets the handle
 * to null under the same mutex, and later calls then return the closed error.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <chrono>

#include "base/json.h"
#include "db/internal.h"

namespace tv::db {

namespace {

// The connection's last error; a unique or primary key's refusal is Duplicate.
// msg, when given, is the text sqlite3_exec returned.
Error sqliteError(sqlite3* db, const char* msg = nullptr) {
  // Reads the connection's last error, so no other SQLite call may come between the failure and
  // this one. The extended code is needed to tell a unique key's refusal from other constraints,
  // such as a foreign key, which stay Failed.
  int code = sqlite3_extended_errcode(db);
  ErrorKind kind = code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY ? ErrorKind::Duplicate
                                                                                            : ErrorKind::Failed;
  return Error::make(kind, msg ? msg : sqlite3_errmsg(db));
}

// JSON numbers decode as doubles, as the loosely typed rows promise.
tv::Value numbersToDouble(tv::Value v) {
  // Works through nested lists and maps: {"a": [1, true]} becomes {"a": [1.0, true]}. Types other
  // than integers and containers pass unchanged.
  switch (v.type()) {
    case tv::Value::Type::Int: return tv::Value(static_cast<double>(v.asInt()));
    case tv::Value::Type::List:
      for (auto& e : v.asList()) e = numbersToDouble(std::move(e));
      return v;
    case tv::Value::Type::Map:
      for (auto& [k, e] : v.asMap()) e = numbersToDouble(std::move(e));
      return v;
    default: return v;
  }
}

// The result of one run. firstColumn is kept apart because a row is looked up by column name.
// affected and insertId are the connection's counters, which a SELECT leaves at the values of an
// earlier write.
struct Out {
  Rows rows;
  std::string firstColumn;
  int64_t affected = 0;
  int64_t insertId = 0;
};

}  // namespace

// The one connection; every use holds its (recursive) mutex, so a lease and
// the handle's own operations on the same thread do not deadlock.
class SQLiteConn : public RawDB, public std::enable_shared_from_this<SQLiteConn> {
 public:
  // Takes ownership of db. The progress handler keeps a raw pointer to this object, so the object
  // must stay at one address until the connection is closed.
  SQLiteConn(sqlite3* db, SQLiteLimits limits) : db_(db), limits_(limits) {
    sqlite3_progress_handler(db_, kProgressSteps, &SQLiteConn::onProgress, this);
  }
  ~SQLiteConn() override { close(); }

  // Waits for a statement or lease on another thread to finish. A second call does nothing, which
  // lets the destructor follow an explicit Close.
  void close() {
    std::lock_guard lk(mu_);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  bool isClosed() {
    std::lock_guard lk(mu_);
    return db_ == nullptr;
  }

  // Runs one statement; rows are read when wantRows (decodeBlobs: BLOB as JSON).
  Result<Out> run(std::string_view sql, const Args& args, bool wantRows, bool decodeBlobs) {
    // Held until the results are copied out, so the error text, change count and row id read below
    // belong to this statement and not to another thread's.
    std::lock_guard lk(mu_);
    if (!db_) return {{}, detail::closedError()};
    detail::countStatement();
    Deadline deadline(*this);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // The length is passed because a string_view need not end in a zero byte. Only the first
    // statement of the text is compiled; scripts go through Exec.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK) {
      return {{}, failure()};
    }
    // Finalizes the statement on each return path below. Return values are built before this runs,
    // so the error is read while it is still current.
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } fin{st};
    Out out;
    if (!st) return {std::move(out), {}};  // only white space or a comment
    int want = sqlite3_bind_parameter_count(st);
    // SQLite would treat an unbound parameter as NULL without complaint, so a wrong count is
    // refused before anything runs.
    if (want != static_cast<int>(args.size())) {
      return {{}, errorf("sql: expected {} arguments, got {}", want, args.size())};
    }
    for (size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers parameters from 1, the argument list from 0.
      int idx = static_cast<int>(i) + 1;
      const tv::Value& v = args[i];
      int rc = SQLITE_OK;
      switch (v.type()) {
        case tv::Value::Type::Null: rc = sqlite3_bind_null(st, idx); break;
        case tv::Value::Type::Bool: rc = sqlite3_bind_int64(st, idx, v.asBool() ? 1 : 0); break;
        case tv::Value::Type::Int: rc = sqlite3_bind_int64(st, idx, v.asInt()); break;
        case tv::Value::Type::Double: rc = sqlite3_bind_double(st, idx, v.asDouble()); break;
        case tv::Value::Type::String:
          // SQLITE_TRANSIENT makes SQLite copy the text, and the explicit byte length keeps
          // embedded zero bytes.
          rc = sqlite3_bind_text64(st, idx, v.asString().data(), v.asString().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        default: return {{}, errorf("sql: converting argument ${} type: unsupported type (list or map)", i + 1)};
      }
      if (rc != SQLITE_OK) return {{}, sqliteError(db_)};
    }
    int n = sqlite3_column_count(st);
    if (n > 0) out.firstColumn = sqlite3_column_name(st, 0);
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return {{}, failure()};
      // Rows nobody wants are still stepped through, so the statement runs to its end.
      if (!wantRows) continue;
      tv::Map row;
      for (int k = 0; k < n; ++k) {
        tv::Value v;
        switch (sqlite3_column_type(st, k)) {
          case SQLITE_INTEGER: v = tv::Value(static_cast<int64_t>(sqlite3_column_int64(st, k))); break;
          case SQLITE_FLOAT: v = tv::Value(sqlite3_column_double(st, k)); break;
          case SQLITE_TEXT: {
            // The text pointer is fetched before the byte count, because fetching the text may
            // convert the value and change its length.
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
            v = tv::Value(std::string(p ? p : "", sqlite3_column_bytes(st, k)));
            break;
          }
          case SQLITE_BLOB: {
            auto* p = static_cast<const char*>(sqlite3_column_blob(st, k));
            // SQLite returns a null pointer for an empty BLOB, hence the fallback to "" with
            // length 0.
            std::string bytes(p ? p : "", sqlite3_column_bytes(st, k));
            tv::Value decoded;
            // A BLOB holding {"n": 1} becomes a map with n as 1.0. Bytes that don't parse as JSON
            // stay a string.
            if (decodeBlobs && tv::json::parse(bytes, decoded)) {
              v = numbersToDouble(std::move(decoded));
            } else {
              v = tv::Value(std::move(bytes));
            }
            break;
          }
          default: break;  // NULL
        }
        // Rows are keyed by column name, so of two columns with the same name the later one wins.
        // Joins need aliases.
        row[sqlite3_column_name(st, k)] = std::move(v);
      }
      out.rows.push_back(std::move(row));
    }
    out.affected = sqlite3_changes64(db_);
    out.insertId = sqlite3_last_insert_rowid(db_);
    return {std::move(out), {}};
  }

  // Runs every statement of the text (raw scripts may hold several).
  Result<int64_t> Exec(std::string_view sql) override {
    std::lock_guard lk(mu_);
    if (!db_) return {0, detail::closedError()};
    detail::countStatement();
    // One deadline covers the whole script, not each statement in it.
    Deadline deadline(*this);
    // sqlite3_exec needs text that ends in a zero byte, which a string_view doesn't promise.
    std::string text(sql);
    char* msg = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      // The error is built before msg is freed, since msg may be its source.
      Error e = timedOut_ ? failure() : sqliteError(db_, msg);
      sqlite3_free(msg);
      return {0, e};
    }
    // Counts the rows of the last completed INSERT, UPDATE or DELETE, not the sum over the script.
    return {static_cast<int64_t>(sqlite3_changes64(db_)), {}};
  }
  int64_t lastInsertId() {
    std::lock_guard lk(mu_);
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
  }
  Result<RawConnectionLease> Acquire() override;

  std::recursive_mutex& mutex() { return mu_; }
  // SQLite turns autocommit off between BEGIN and COMMIT or ROLLBACK. A closed connection counts
  // as having no transaction.
  bool inTransaction() {
    std::lock_guard lk(mu_);
    return db_ && sqlite3_get_autocommit(db_) == 0;
  }

 private:
  // VM steps between two looks at the clock.
  static constexpr int kProgressSteps = 1000;

  // The deadline of the statement running now, for its run: the progress
  // handler interrupts it once the deadline has passed.
  struct Deadline {
    SQLiteConn& c;
    explicit Deadline(SQLiteConn& conn) : c(conn) {
      c.deadline_ = std::chrono::steady_clock::now() + effectiveStatementLimit(c.limits_.ordinary, c.limits_.batch);
      // Clears the mark of an earlier time-out, so failure() judges only the current statement.
      c.timedOut_ = false;
    }
    ~Deadline() { c.deadline_ = std::chrono::steady_clock::time_point::max(); }
  };
  // SQLite calls this on the thread running the statement, which already holds the mutex, so the
  // fields need no further locking. A nonzero return makes the statement fail with
  // SQLITE_INTERRUPT.
  static int onProgress(void* self) {
    auto* c = static_cast<SQLiteConn*>(self);
    if (std::chrono::steady_clock::now() < c->deadline_) return 0;
    c->timedOut_ = true;
    return 1;
  }
  // The error of the statement that just failed: a statement interrupted
  // at its deadline is TimedOut.
  Error failure() {
    // Both tests are needed: the flag shows that the deadline passed, the code that the interrupt
    // is what ended the statement.
    if (timedOut_ && sqlite3_errcode(db_) == SQLITE_INTERRUPT)
      return Error::make(ErrorKind::TimedOut, "sql: statement ended at its time limit");
    return sqliteError(db_);
  }

  std::recursive_mutex mu_;
  // Owned; null once closed, which each method checks under the mutex before use.
  sqlite3* db_;
  SQLiteLimits limits_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timedOut_ = false;
};

namespace {

class SQLiteLease final : public RawConnection {
 public:
  // Blocks while another thread holds the connection. The lease must be destroyed on the thread
  // that created it, because a recursive mutex may be unlocked only by its owner.
  explicit SQLiteLease(std::shared_ptr<SQLiteConn> c) : c_(std::move(c)), lock_(c_->mutex()) {}
  ~SQLiteLease() override {
    // Leave no transaction open behind the lease.
    if (c_->inTransaction()) tv::ignoreError(c_->run("ROLLBACK", {}, false, false));
  }
  Result<int64_t> Exec(std::string_view sql) override {
    auto r = c_->Exec(sql);
    // Kept in the lease, so LastInsertId still answers for this lease's last successful call; a
    // failed one leaves it unchanged.
    if (r.ok()) last_ = c_->lastInsertId();
    return r;
  }
  Result<int64_t> ExecPrepared(std::string_view sql, const Args& args) override {
    auto r = c_->run(sql, args, false, false);
    if (r.ok()) last_ = r.value.insertId;
    return {r.value.affected, r.err};
  }
  Result<Rows> Query(std::string_view sql, const Args& args) override {
    auto r = c_->run(sql, args, true, true);
    return {std::move(r.value.rows), r.err};
  }
  int64_t LastInsertId() override { return last_; }

 private:
  // Must stay declared before lock_: it is then set first, as lock_ needs its mutex, and released
  // last, so the mutex still exists at unlock.
  std::shared_ptr<SQLiteConn> c_;
  std::unique_lock<std::recursive_mutex> lock_;
  int64_t last_ = 0;
};

}  // namespace

Result<RawConnectionLease> SQLiteConn::Acquire() {
  if (isClosed()) return {nullptr, detail::closedError()};
  // shared_from_this requires that a shared_ptr already owns the connection, as OpenSQLiteFile
  // arranges. The lease then keeps it alive.
  return {std::make_unique<SQLiteLease>(shared_from_this()), {}};
}

SQLite3Database::SQLite3Database(std::shared_ptr<SQLiteConn> conn, std::string prefix)
    : conn_(std::move(conn)), prefix_(std::move(prefix)) {}

SQLite3Database::~SQLite3Database() = default;

Error SQLite3Database::Close() {
  conn_->close();
  return {};
}

Result<Rows> SQLite3Database::GetAllPrepared(std::string_view query, const Args& args) {
  auto r = conn_->run(query, args, true, true);
  return {std::move(r.value.rows), r.err};
}

Result<std::optional<tv::Map>> SQLite3Database::GetRowPrepared(std::string_view query, const Args& args) {
  auto r = GetAllPrepared(detail::withSingleRowLimit(query), args);
  if (!r.ok()) return {std::nullopt, r.err};
  // No matching row is not an error: the result is ok and holds no map.
  if (r.value.empty()) return {std::nullopt, {}};
  return {std::move(r.value.front()), {}};
}

Result<tv::Value> SQLite3Database::GetOnePrepared(std::string_view query, const Args& args) {
  // BLOBs are not decoded here, so a single value comes back as its raw bytes. Both no row and a
  // NULL column give a null value without an error.
  auto r = conn_->run(query, args, true, false);
  if (!r.ok()) return {tv::Value(), r.err};
  if (r.value.rows.empty()) return {tv::Value(), {}};
  return {detail::field(r.value.rows.front(), r.value.firstColumn), {}};
}

Result<int64_t> SQLite3Database::InsertPrepared(std::string_view query, const Args& args) {
  auto r = conn_->run(query, args, false, false);
  if (!r.ok()) return {0, r.err};
  return {r.value.insertId, {}};
}

Result<int64_t> SQLite3Database::UpdatePrepared(std::string_view query, const Args& args) {
  auto r = conn_->run(query, args, false, false);
  if (!r.ok()) return {0, r.err};
  return {r.value.affected, {}};
}

Result<int64_t> SQLite3Database::DeletePrepared(std::string_view query, const Args& args) {
  return UpdatePrepared(query, args);
}

// Null after Close, so callers must check. The returned pointer shares ownership and keeps the
// connection open even if this object is destroyed first.
std::shared_ptr<RawDB> SQLite3Database::GetDB() {
  if (conn_->isClosed()) return nullptr;
  return conn_;
}

Result<std::shared_ptr<SQLite3Database>> OpenSQLiteFile(const std::string& path, std::string prefix,
                                                        SQLiteLimits limits) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. It
    // is null only when SQLite could not allocate one, and then the text comes from the code.
    Error e = Error::make(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return {nullptr, e};
  }
  sqlite3_extended_result_codes(db, 1);
  // Waits up to 5 seconds for a lock held by another connection to the file before a statement
  // fails as busy.
  sqlite3_busy_timeout(db, 5000);
  char* msg = nullptr;
  // SQLite keeps this setting per connection, so it is made at each open, before other statements
  // can run.
  if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e = sqliteError(db, msg);
    sqlite3_free(msg);
    sqlite3_close_v2(db);
    return {nullptr, e};
  }
  // From here the SQLiteConn owns db and closes it.
  auto conn = std::make_shared<SQLiteConn>(db, limits);
  return {std::make_shared<SQLite3Database>(std::move(conn), std::move(prefix)), {}};
}

}  // namespace tv::db
