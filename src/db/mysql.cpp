/*
 * Runs statements on MySQL or MariaDB through a pool of connections, each with a cache of prepared
 * statements. A statement borrows a connection, sets the session's time limit when it differs,
 * goes out over the text protocol without arguments or the binary one with them, and hands the
 * connection back with a verdict on its reuse. A failure says whether the connection is lost and
 * whether the statement can have run, which decides on one retry. A lease keeps one connection
 * across calls and does not retry. The mutex guards the pool's state; a connection has one owner.
 */
#include "db/mysql.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <mariadb/errmsg.h>
#include <mariadb/mysql.h>

#include "db/internal.h"

namespace tv::db {

namespace {

using Clock = std::chrono::steady_clock;

// Prepared statements kept per connection; the cache is emptied when full.
constexpr size_t kStmtCacheMax = 64;

// The client library's set-up must not run in two threads at once, and mysql_init() would start it
// by itself; connect() therefore calls this first.
void libraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Errors that mean the connection itself is unusable.
bool isConnectionError(unsigned code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    case 1053:  // server shutdown in progress
    case 1927:  // connection was killed
    case 4031:  // disconnected by the server after inactivity
      return true;
    default: return false;
  }
}

// The server's code when a statement ran past its limit: MariaDB's
// max_statement_time, MySQL's max_execution_time.
constexpr unsigned kStatementTimeout = 1969;
constexpr unsigned kExecutionTimeout = 3024;
// An unknown system variable: a server without the setting asked for.
constexpr unsigned kUnknownVariable = 1193;

// The driver's code decides the kind: 1062 and 1586 are a unique key's
// refusal, 1969 and 3024 a statement ended at its time limit. The code
// itself travels as the error's detail (db::mysqlErrorNumber).
Error mysqlError(unsigned code, const char* sqlstate, const char* msg) {
  ErrorKind kind = code == 1062 || code == 1586                             ? ErrorKind::Duplicate
                   : code == kStatementTimeout || code == kExecutionTimeout ? ErrorKind::TimedOut
                                                                            : ErrorKind::Failed;
  // A larger code becomes 0 instead of being cut to 16 bits, where 66598 would turn into 1062 and
  // read as a duplicate key.
  const uint16_t detail = code <= UINT16_MAX ? static_cast<uint16_t>(code) : 0;
  return Error::make(kind, fmt::format("Error {} ({}): {}", code, sqlstate ? sqlstate : "HY000", msg ? msg : ""),
                     detail);
}

// What went wrong in one statement and whether running it again on a fresh
// connection is safe.
struct StmtFailure {
  Error err;
  bool connection = false;  // the connection is unusable
  bool retrySafe = false;   // the statement cannot have reached the server
};

}  // namespace

// ---------------------------------------------------------------------------
// One connection with its prepared-statement cache.

struct MySQLConn {
  MYSQL* m = nullptr;
  Clock::time_point created;
  Clock::time_point lastUsed;
  // Raised by put(); 0 marks a connection that has not been through the pool yet, for which run()
  // does not retry.
  int64_t uses = 0;
  std::unordered_map<std::string, MYSQL_STMT*> stmts;
  // The session's max_statement_time as last set, in ms; -1: not known
  // (a new or reset session).
  int64_t statementLimitMs = -1;

  ~MySQLConn() {
    clearStmts();
    if (m) mysql_close(m);
  }
  void clearStmts() {
    for (auto& [sql, st] : stmts) mysql_stmt_close(st);
    stmts.clear();
  }
  // True when the socket shows no sign of a close by the server: an idle
  // connection has nothing to read, so readable means EOF or an error packet.
  bool looksAlive() const {
    int fd = static_cast<int>(mysql_get_socket(m));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A zero time-out asks without waiting. A failed poll counts as dead, which costs a new
    // connection at worst.
    int r = ::poll(&p, 1, 0);
    if (r < 0) return false;
    return r == 0;
  }
  StmtFailure failure() const {
    // The error lives in m until its next call, so it must be read before that.
    // CR_SERVER_GONE_ERROR is taken to mean that the statement was not sent; after CR_SERVER_LOST
    // it may have run.
    unsigned code = mysql_errno(m);
    return {mysqlError(code, mysql_sqlstate(m), mysql_error(m)), isConnectionError(code), code == CR_SERVER_GONE_ERROR};
  }
};

namespace {

// While preparing, nothing has been executed, so any connection error allows a repeat. After that
// CR_SERVER_LOST leaves open whether the statement ran, and CR_SERVER_GONE_ERROR alone allows one.
StmtFailure stmtFailure(MYSQL_STMT* st, bool prepared) {
  unsigned code = mysql_stmt_errno(st);
  bool conn = isConnectionError(code);
  return {mysqlError(code, mysql_stmt_sqlstate(st), mysql_stmt_error(st)), conn,
          conn && (!prepared || code == CR_SERVER_GONE_ERROR)};
}

// Output of one statement.
struct StmtOut {
  Rows rows;
  std::string firstColumn;  // name of the first column of the result set
  int64_t affected = 0;
  int64_t insertId = 0;
};

// Text protocol: every value arrives as text, NULL as null.
std::optional<StmtFailure> runText(MySQLConn& c, std::string_view sql, bool wantRows, StmtOut& out) {
  if (mysql_real_query(c.m, sql.data(), sql.size()) != 0) return c.failure();
  std::optional<StmtFailure> fail;
  // A CALL can return several results. The loop goes through them, because the connection refuses
  // the next statement while results are left.
  for (;;) {
    MYSQL_RES* res = mysql_store_result(c.m);
    if (res) {
      unsigned n = mysql_num_fields(res);
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      if (n > 0 && out.firstColumn.empty()) out.firstColumn = fields[0].name;
      if (wantRows) {
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          unsigned long* lens = mysql_fetch_lengths(res);
          tv::Map m;
          for (unsigned i = 0; i < n; ++i) {
            if (!row[i]) {
              m[fields[i].name] = tv::Value();
            } else {
              m[fields[i].name] = tv::Value(std::string(row[i], lens[i]));
            }
          }
          out.rows.push_back(std::move(m));
        }
      }
      mysql_free_result(res);
    } else if (mysql_field_count(c.m) != 0) {
      if (!fail) fail = c.failure();
    } else {
      // No result set, as after an UPDATE; with several such results the last one's counts remain.
      out.affected = static_cast<int64_t>(mysql_affected_rows(c.m));
      out.insertId = static_cast<int64_t>(mysql_insert_id(c.m));
    }
    if (!mysql_more_results(c.m)) break;
    int r = mysql_next_result(c.m);
    if (r > 0) {
      if (!fail) fail = c.failure();
      break;
    }
    if (r < 0) break;
  }
  if (fail) fail->retrySafe = false;  // the statement did reach the server
  return fail;
}

// Storage behind the binds, which hold pointers into these vectors and to the caller's strings. It
// must outlive mysql_stmt_execute().
struct BoundArgs {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> doubles;
  std::vector<my_bool> nulls;
};

Error bindArgs(const Args& args, BoundArgs& b) {
  size_t n = args.size();
  // Full size is set before any address is taken; a vector growing later would move its elements
  // and leave the binds dangling.
  b.binds.assign(n, MYSQL_BIND{});
  b.ints.assign(n, 0);
  b.doubles.assign(n, 0);
  b.nulls.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& bd = b.binds[i];
    const tv::Value& v = args[i];
    switch (v.type()) {
      case tv::Value::Type::Null:
        bd.buffer_type = MYSQL_TYPE_NULL;
        b.nulls[i] = 1;
        bd.is_null = &b.nulls[i];
        break;
      case tv::Value::Type::Bool:
        b.ints[i] = v.asBool() ? 1 : 0;
        bd.buffer_type = MYSQL_TYPE_LONGLONG;
        bd.buffer = &b.ints[i];
        break;
      case tv::Value::Type::Int:
        b.ints[i] = v.asInt();
        bd.buffer_type = MYSQL_TYPE_LONGLONG;
        bd.buffer = &b.ints[i];
        break;
      case tv::Value::Type::Double:
        b.doubles[i] = v.asDouble();
        bd.buffer_type = MYSQL_TYPE_DOUBLE;
        bd.buffer = &b.doubles[i];
        break;
      case tv::Value::Type::String:
        bd.buffer_type = MYSQL_TYPE_STRING;
        // The bind keeps a pointer to the text, so args must stay unchanged until the statement
        // has executed. The cast is needed because the same struct also serves for output.
        bd.buffer = const_cast<char*>(v.asString().data());
        bd.buffer_length = v.asString().size();
        break;
      default: return errorf("sql: converting argument ${} type: unsupported type (list or map)", i + 1);
    }
  }
  return {};
}

// The types fetchRows() reads as 64-bit integers. DECIMAL is not among them and stays text, which
// keeps its digits exact.
bool isIntegerType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
  }
}

bool isTemporalType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return true;
    default: return false;
  }
}

// Reads the result set of an executed statement (binary protocol): integers
// and doubles typed, everything else (DECIMAL, dates, text, bytes) as text.
std::optional<StmtFailure> fetchRows(MYSQL_STMT* st, StmtOut& out) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  // No metadata means no result set, as after an UPDATE; runPrepared() has stored the counts by
  // then.
  if (!meta) return std::nullopt;
  struct MetaGuard {
    MYSQL_RES* r;
    ~MetaGuard() { mysql_free_result(r); }
  } guard{meta};
  if (mysql_stmt_store_result(st) != 0) return stmtFailure(st, true);
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  if (n > 0) out.firstColumn = fields[0].name;
  enum class Kind { Int, Uint, Double, Text };
  struct Col {
    Kind kind = Kind::Text;
    long long i = 0;
    double d = 0;
    std::vector<char> buf;
    unsigned long len = 0;
    my_bool isNull = 0;
    my_bool error = 0;
  };
  // Sized once: the binds below point into these elements, which must not move until the last
  // fetch.
  std::vector<Col> cols(n);
  std::vector<MYSQL_BIND> binds(n, MYSQL_BIND{});
  for (unsigned k = 0; k < n; ++k) {
    Col& c = cols[k];
    MYSQL_BIND& b = binds[k];
    enum_field_types t = fields[k].type;
    if (isIntegerType(t)) {
      c.kind = (fields[k].flags & UNSIGNED_FLAG) ? Kind::Uint : Kind::Int;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.i;
      b.is_unsigned = c.kind == Kind::Uint;
    } else if (t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE) {
      c.kind = Kind::Double;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.d;
    } else {
      // max_length may be 0, which gives size 1, raised to 64 for a DATETIME and to 16 for other
      // types. A value that does not fit is fetched again below.
      size_t size = fields[k].max_length + 1;
      if (isTemporalType(t)) size = std::max<size_t>(size, 64);
      c.buf.resize(std::max<size_t>(size, 16));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.buf.data();
      b.buffer_length = c.buf.size();
    }
    b.length = &c.len;
    b.is_null = &c.isNull;
    b.error = &c.error;
  }
  if (n > 0 && mysql_stmt_bind_result(st, binds.data()) != 0) {
    StmtFailure f = stmtFailure(st, true);
    mysql_stmt_free_result(st);
    return f;
  }
  for (;;) {
    // Besides end and error this can return MYSQL_DATA_TRUNCATED, which is let through: the row is
    // there and its long columns are completed below.
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) {
      StmtFailure f = stmtFailure(st, true);
      // The statement has been executed, so a repeat could do its work twice.
      f.retrySafe = false;
      mysql_stmt_free_result(st);
      return f;
    }
    tv::Map row;
    for (unsigned k = 0; k < n; ++k) {
      Col& c = cols[k];
      tv::Value v;
      if (!c.isNull) {
        switch (c.kind) {
          case Kind::Int: v = tv::Value(static_cast<int64_t>(c.i)); break;
          case Kind::Uint: {
            auto u = static_cast<unsigned long long>(c.i);
            // Does not fit int64_t: 18446744073709551615 is passed on as text instead of becoming
            // -1.
            if (u > static_cast<unsigned long long>(INT64_MAX)) {
              v = tv::Value(std::to_string(u));
            } else {
              v = tv::Value(static_cast<int64_t>(u));
            }
            break;
          }
          case Kind::Double: v = tv::Value(c.d); break;
          case Kind::Text:
            if (c.len > c.buf.size()) {
              // Longer than the buffer: fetch the whole value again.
              std::string big(c.len, '\0');
              MYSQL_BIND one{};
              unsigned long l = 0;
              one.buffer_type = MYSQL_TYPE_STRING;
              one.buffer = big.data();
              one.buffer_length = big.size();
              one.length = &l;
              mysql_stmt_fetch_column(st, &one, k, 0);
              big.resize(std::min<unsigned long>(l, big.size()));
              v = tv::Value(std::move(big));
            } else {
              v = tv::Value(std::string(c.buf.data(), c.len));
            }
            break;
        }
      }
      row[fields[k].name] = std::move(v);
    }
    out.rows.push_back(std::move(row));
  }
  mysql_stmt_free_result(st);
  return std::nullopt;
}

// Binary protocol through the connection's statement cache.
std::optional<StmtFailure> runPrepared(MySQLConn& c, std::string_view sql, const Args& args, StmtOut& out) {
  std::string key(sql);
  MYSQL_STMT* st = nullptr;
  auto it = c.stmts.find(key);
  if (it != c.stmts.end()) {
    st = it->second;
  } else {
    st = mysql_stmt_init(c.m);
    if (!st) return c.failure();
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
      StmtFailure f = stmtFailure(st, false);
      mysql_stmt_close(st);
      return f;
    }
    // Emptied before the insert, so the new statement survives: the 65th text leaves a cache of
    // one.
    if (c.stmts.size() >= kStmtCacheMax) c.clearStmts();
    c.stmts.emplace(key, st);
  }
  unsigned long want = mysql_stmt_param_count(st);
  // mysql_stmt_bind_param() reads as many binds as the statement has parameters, so a shorter list
  // would be read past its end. The connection stays usable.
  if (want != args.size()) {
    return StmtFailure{errorf("sql: expected {} arguments, got {}", want, args.size()), false, false};
  }
  BoundArgs bound;
  if (Error e = bindArgs(args, bound); !e.ok()) return StmtFailure{e, false, false};
  if (!args.empty() && mysql_stmt_bind_param(st, bound.binds.data()) != 0) {
    return stmtFailure(st, true);
  }
  if (mysql_stmt_execute(st) != 0) {
    StmtFailure f = stmtFailure(st, true);
    // The statement stays in the cache, so it is put back into its state after preparing. A lost
    // connection is closed with its statements instead.
    if (!f.connection) mysql_stmt_reset(st);
    return f;
  }
  out.affected = static_cast<int64_t>(mysql_stmt_affected_rows(st));
  out.insertId = static_cast<int64_t>(mysql_stmt_insert_id(st));
  auto f = fetchRows(st, out);
  if (f && !f->connection) mysql_stmt_reset(st);
  return f;
}

// Gives the session the time limit this thread's statement gets, when it
// has another one. Part of readying the connection like its handshake, it
// is not counted as a statement of the caller.
std::optional<StmtFailure> applyStatementLimit(MySQLConn& c, std::chrono::milliseconds limit) {
  // At least 1 ms, since both servers take 0 as no limit.
  const int64_t ms = std::max<int64_t>(limit.count(), 1);
  if (c.statementLimitMs == ms) return std::nullopt;
  // MariaDB takes seconds: 1500 ms becomes 1.500 and 50 ms becomes 0.050, where the padding to
  // three digits matters.
  const std::string set = fmt::format("SET SESSION max_statement_time = {}.{:03d}", ms / 1000, ms % 1000);
  if (mysql_real_query(c.m, set.data(), set.size()) != 0) {
    if (mysql_errno(c.m) != kUnknownVariable) return c.failure();
    // MySQL names its limit otherwise (and applies it to reads only).
    const std::string mysql = fmt::format("SET SESSION max_execution_time = {}", ms);
    // A server that knows neither variable runs without a limit; the value is still remembered
    // below, so the attempts are not repeated for each statement.
    if (mysql_real_query(c.m, mysql.data(), mysql.size()) != 0 && mysql_errno(c.m) != kUnknownVariable)
      return c.failure();
  }
  c.statementLimitMs = ms;
  return std::nullopt;
}

// Runs one statement: text protocol without arguments, binary with them.
std::optional<StmtFailure> runStatement(MySQLConn& c, std::string_view sql, const Args& args, bool wantRows,
                                        StmtOut& out, std::chrono::milliseconds limit) {
  if (auto f = applyStatementLimit(c, limit)) return f;
  detail::countStatement();
  // The protocol decides the value types: an INT column holding 1 gives the text "1" here, but the
  // integer 1 when arguments are bound. The binary path reads rows whatever wantRows says.
  if (args.empty()) return runText(c, sql, wantRows, out);
  return runPrepared(c, sql, args, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// The pool.

class MySQLPool : public RawDB, public std::enable_shared_from_this<MySQLPool> {
 public:
  explicit MySQLPool(MySQLPoolOptions o) : opts_(std::move(o)) {
    // A max_open of 5 with a max_idle of 10 keeps 5 idle. A max_open of 0 means unlimited and does
    // not cut max_idle.
    if (opts_.max_open > 0 && opts_.max_idle > opts_.max_open) opts_.max_idle = opts_.max_open;
    if (opts_.max_idle < 0) opts_.max_idle = 0;
  }
  ~MySQLPool() override { close(); }

  // A connection for one statement or lease; forceNew skips idle connections.
  Result<std::unique_ptr<MySQLConn>> get(bool forceNew) {
    std::unique_lock lk(mu_);
    // Fixed once, so a caller woken several times does not start its wait anew.
    auto deadline = Clock::now() + opts_.acquire_timeout;
    for (;;) {
      if (closed_) return {nullptr, detail::closedError()};
      while (!forceNew && !idle_.empty()) {
        std::unique_ptr<MySQLConn> c = std::move(idle_.back());
        idle_.pop_back();
        bool usable = !expired(*c, Clock::now());
        // The socket check and the close run without the lock. The connection still counts in
        // open_ meanwhile, so its slot cannot be given away.
        lk.unlock();
        if (usable && (!opts_.check_idle_liveness || c->looksAlive())) return {std::move(c), {}};
        c.reset();  // closes it
        lk.lock();
        --open_;
        cv_.notify_one();
        if (closed_) return {nullptr, detail::closedError()};
      }
      if (opts_.max_open <= 0 || open_ < opts_.max_open) {
        // The slot is reserved before unlocking, otherwise callers connecting at the same time
        // could exceed max_open. A failed connect gives it back.
        ++open_;
        lk.unlock();
        auto r = connect();
        if (!r.ok()) {
          lk.lock();
          --open_;
          cv_.notify_one();
        }
        return r;
      }
      ++waiting_;
      std::cv_status waited = cv_.wait_until(lk, deadline);
      --waiting_;
      if (waited == std::cv_status::timeout) {
        if (closed_) return {nullptr, detail::closedError()};
        if (!idle_.empty() || open_ < opts_.max_open) continue;
        return {nullptr, errorf("database connection pool exhausted: no free connection within {} ms",
                                opts_.acquire_timeout.count())};
      }
    }
  }

  // Gives a connection back; a broken or expired one is closed.
  void put(std::unique_ptr<MySQLConn> c, bool reusable) {
    if (!c) return;
    auto now = Clock::now();
    c->lastUsed = now;
    c->uses++;
    std::unique_lock lk(mu_);
    // The caller's verdict, the age and the idle limit all have to allow keeping it; after close()
    // a returned connection is closed here.
    if (!closed_ && reusable && !expired(*c, now) && static_cast<int>(idle_.size()) < opts_.max_idle) {
      idle_.push_back(std::move(c));
      cv_.notify_one();
      return;
    }
    --open_;
    cv_.notify_one();
    lk.unlock();
    c.reset();
  }

  void close() {
    // Declared outside the locked block, so the idle connections are closed after the mutex is
    // released. Connections in use are closed by put() when they come back.
    std::vector<std::unique_ptr<MySQLConn>> drop;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      open_ -= static_cast<int>(idle_.size());
      drop.swap(idle_);
      cv_.notify_all();
    }
  }

  bool isClosed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // Runs one statement with one retry on a fresh connection when a reused
  // connection turned out dead and the statement cannot have run (or reads).
  Result<StmtOut> run(std::string_view sql, const Args& args, bool wantRows, bool readOnly) {
    for (int attempt = 0;; ++attempt) {
      // The second attempt skips the idle connections, which may have died in the same way.
      auto got = get(attempt > 0);
      if (!got.ok()) return {{}, got.err};
      std::unique_ptr<MySQLConn> c = std::move(got.value);
      bool reused = c->uses > 0;
      StmtOut out;
      auto started = Clock::now();
      auto fail = runStatement(*c, sql, args, wantRows, out, statementLimit());
      if (!fail) {
        put(std::move(c), true);
        return {std::move(out), {}};
      }
      put(std::move(c), !fail->connection);
      // A connection closed by the server fails at once; one that ran into
      // the network time-out points at a server that stopped answering, and
      // a retry would only wait the same time again.
      bool timedOut = Clock::now() - started >= std::chrono::seconds(opts_.io_timeout_seconds) * 9 / 10;
      // A write cut off by a lost connection is not repeated, as it may have run; a read may be. A
      // fresh connection that fails gets no retry, nor does a second attempt.
      if (fail->connection && attempt == 0 && reused && !timedOut && (fail->retrySafe || readOnly)) {
        reconnects_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      return {{}, fail->err};
    }
  }

  Result<int64_t> Exec(std::string_view sql) override {
    auto r = run(sql, {}, false, false);
    return {r.value.affected, r.err};
  }

  Result<RawConnectionLease> Acquire() override;

  Error ping() {
    auto got = get(false);
    if (!got.ok()) return got.err;
    std::unique_ptr<MySQLConn> c = std::move(got.value);
    if (mysql_ping(c->m) != 0) {
      StmtFailure f = c->failure();
      put(std::move(c), false);
      return f.err;
    }
    put(std::move(c), true);
    return {};
  }

  // The limit of a statement sent now from this thread.
  std::chrono::milliseconds statementLimit() const {
    return effectiveStatementLimit(opts_.statement_timeout, opts_.batch_statement_timeout);
  }

  MySQLPoolStats stats() const {
    std::lock_guard lk(mu_);
    return {open_,
            static_cast<int>(idle_.size()),
            opts_.max_open,
            opts_.max_idle,
            reconnects_.load(std::memory_order_relaxed),
            waiting_};
  }

 private:
  // Both limits are inclusive, so a limit of 0 expires a connection at once and does not mean
  // unlimited.
  bool expired(const MySQLConn& c, Clock::time_point now) const {
    return now - c.created >= opts_.max_lifetime || now - c.lastUsed >= opts_.max_idle_time;
  }

  Result<std::unique_ptr<MySQLConn>> connect() {
    libraryInit();
    auto c = std::make_unique<MySQLConn>();
    c->m = mysql_init(nullptr);
    if (!c->m) return {nullptr, Error::make("mysql_init: out of memory")};
    unsigned t = opts_.io_timeout_seconds;
    mysql_options(c->m, MYSQL_OPT_CONNECT_TIMEOUT, &t);
    mysql_options(c->m, MYSQL_OPT_READ_TIMEOUT, &t);
    mysql_options(c->m, MYSQL_OPT_WRITE_TIMEOUT, &t);
    // Without this the client library would use a Unix socket for the host "localhost" and ignore
    // the port.
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_options(c->m, MYSQL_OPT_PROTOCOL, &proto);
    if (!opts_.charset.empty()) mysql_options(c->m, MYSQL_SET_CHARSET_NAME, opts_.charset.c_str());
    my_bool off = 0;
    mysql_options(c->m, MYSQL_OPT_RECONNECT, &off);  // a silent reconnect would lose session state
    const char* host = opts_.host.empty() ? "127.0.0.1" : opts_.host.c_str();
    if (!mysql_real_connect(c->m, host, opts_.user.c_str(), opts_.password.c_str(),
                            opts_.database.empty() ? nullptr : opts_.database.c_str(), opts_.port, nullptr, 0)) {
      StmtFailure f = c->failure();
      return {nullptr, f.err};
    }
    c->created = c->lastUsed = Clock::now();
    return {std::move(c), {}};
  }

  MySQLPoolOptions opts_;
  // Guards idle_, open_, waiting_ and closed_; opts_ does not change after the constructor.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<MySQLConn>> idle_;  // back: most recently used
  // Idle, lent and connecting ones together; this is what max_open limits.
  int open_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
  std::atomic<int64_t> reconnects_{0};
};

namespace {

// One leased session. On release an open transaction is rolled back and, when
// raw statements ran (they may have changed session settings), the session is
// reset before the connection goes back to the pool.
class MySQLLease final : public RawConnection {
 public:
  MySQLLease(std::shared_ptr<MySQLPool> pool, std::unique_ptr<MySQLConn> c)
      : pool_(std::move(pool)), c_(std::move(c)) {}
  ~MySQLLease() override {
    if (!c_) return;
    bool reusable = !broken_;
    if (reusable && rawUsed_) {
      // The reset drops the prepared statements on the server, so the cached handles must go
      // first. It also rolls back an open transaction, which the other branch has to do itself.
      c_->clearStmts();
      reusable = mysql_reset_connection(c_->m) == 0;
      c_->statementLimitMs = -1;  // the reset gave the session the server's defaults
    } else if (reusable) {
      unsigned status = 0;
      mariadb_get_infov(c_->m, MARIADB_CONNECTION_SERVER_STATUS, &status);
      if (status & SERVER_STATUS_IN_TRANS) reusable = mysql_rollback(c_->m) == 0;
    }
    pool_->put(std::move(c_), reusable);
  }

  Result<int64_t> Exec(std::string_view sql) override {
    // Set before the call, so a statement that fails counts too. ExecPrepared() and Query() do not
    // set it: a SET sent through them would outlast the lease.
    rawUsed_ = true;
    auto r = run(sql, {}, false);
    return {r.value.affected, r.err};
  }
  Result<int64_t> ExecPrepared(std::string_view sql, const Args& args) override {
    auto r = run(sql, args, false);
    return {r.value.affected, r.err};
  }
  Result<Rows> Query(std::string_view sql, const Args& args) override {
    auto r = run(sql, args, true);
    return {std::move(r.value.rows), r.err};
  }
  int64_t LastInsertId() override { return lastInsertId_; }

 private:
  Result<StmtOut> run(std::string_view sql, const Args& args, bool wantRows) {
    // After a lost connection later statements fail; a new connection would lack the transaction
    // and settings of this session.
    if (broken_ || !c_) return {{}, Error::make("sql: connection is already closed")};
    StmtOut out;
    if (auto f = runStatement(*c_, sql, args, wantRows, out, pool_->statementLimit())) {
      if (f->connection) broken_ = true;
      return {{}, f->err};
    }
    // Replaced by the next statement that succeeds, a SELECT included, so the id must be read
    // straight after the insert.
    lastInsertId_ = out.insertId;
    return {std::move(out), {}};
  }

  std::shared_ptr<MySQLPool> pool_;
  std::unique_ptr<MySQLConn> c_;
  bool broken_ = false;
  bool rawUsed_ = false;
  int64_t lastInsertId_ = 0;
};

}  // namespace

// The lease shares ownership of the pool, so it can give its connection back even after the
// database object is gone. shared_from_this() needs a pool held by a shared_ptr, as
// NewMySQLDatabase() makes it.
Result<RawConnectionLease> MySQLPool::Acquire() {
  auto got = get(false);
  if (!got.ok()) return {nullptr, got.err};
  return {std::make_unique<MySQLLease>(shared_from_this(), std::move(got.value)), {}};
}

// ---------------------------------------------------------------------------

int cappedMaxOpen(int configured) {
  // 0 and below give 0, which the pool takes as unlimited, while 80 becomes 50.
  if (configured <= 0) return 0;
  return std::min(configured, 50);
}

int cappedMaxIdle(int configured) {
  // Here 0 means that no idle connection is kept; 25 becomes 10.
  if (configured <= 0) return 0;
  return std::min(configured, 10);
}

MySQLDatabase::MySQLDatabase(std::shared_ptr<MySQLPool> pool, std::string prefix)
    : pool_(std::move(pool)), prefix_(std::move(prefix)) {}

MySQLDatabase::~MySQLDatabase() = default;

Error MySQLDatabase::Close() {
  // Leases already given out keep working until they are released.
  pool_->close();
  return {};
}

// Runs with readOnly set, so the text may be sent twice after a lost connection and must not
// write.
Result<Rows> MySQLDatabase::GetAllPrepared(std::string_view query, const Args& args) {
  auto r = pool_->run(query, args, true, true);
  return {std::move(r.value.rows), r.err};
}

Result<std::optional<tv::Map>> MySQLDatabase::GetRowPrepared(std::string_view query, const Args& args) {
  auto r = GetAllPrepared(detail::withSingleRowLimit(query), args);
  if (!r.ok()) return {std::nullopt, r.err};
  if (r.value.empty()) return {std::nullopt, {}};
  return {std::move(r.value.front()), {}};
}

// Adds no LIMIT, so all rows are read for the sake of one value. No row and a NULL column both
// give null.
Result<tv::Value> MySQLDatabase::GetOnePrepared(std::string_view query, const Args& args) {
  auto r = pool_->run(query, args, true, true);
  if (!r.ok()) return {tv::Value(), r.err};
  if (r.value.rows.empty() || r.value.rows.front().empty()) return {tv::Value(), {}};
  // The first column of the select list, not the first key of the map.
  return {detail::field(r.value.rows.front(), r.value.firstColumn), {}};
}

Result<int64_t> MySQLDatabase::InsertPrepared(std::string_view query, const Args& args) {
  auto r = pool_->run(query, args, false, false);
  if (!r.ok()) return {0, r.err};
  return {r.value.insertId, {}};
}

// Counts changed rows, as connect() does not ask for matched ones: an UPDATE that writes the
// values already there gives 0.
Result<int64_t> MySQLDatabase::UpdatePrepared(std::string_view query, const Args& args) {
  auto r = pool_->run(query, args, false, false);
  if (!r.ok()) return {0, r.err};
  return {r.value.affected, {}};
}

Result<int64_t> MySQLDatabase::DeletePrepared(std::string_view query, const Args& args) {
  return UpdatePrepared(query, args);
}

// Shares ownership, so a caller's handle can outlive this object; null after Close().
std::shared_ptr<RawDB> MySQLDatabase::GetDB() {
  if (pool_->isClosed()) return nullptr;
  return pool_;
}

Error MySQLDatabase::Ping() { return pool_->ping(); }

Error MySQLDatabase::LoadMaxStatementBytes() {
  auto r = GetOnePrepared("SELECT @@max_allowed_packet");
  const int64_t n = r.ok() ? tv::toInt64(r.value) : 0;
  if (n <= 0) {
    // The default is stored on failure too, so a caller that ignores the error still has a limit
    // to work with.
    maxPacket_.store(kDefaultMaxPacket, std::memory_order_relaxed);
    return r.ok() ? Error::make("max_allowed_packet not readable") : r.err;
  }
  maxPacket_.store(n, std::memory_order_relaxed);
  return {};
}

MySQLPoolStats MySQLDatabase::Stats() const { return pool_->stats(); }

std::shared_ptr<MySQLDatabase> NewMySQLDatabase(const MySQLPoolOptions& opts, std::string prefix) {
  // No connection is opened yet; a wrong host or password shows at the first use.
  return std::make_shared<MySQLDatabase>(std::make_shared<MySQLPool>(opts), std::move(prefix));
}

}  // namespace tv::db
