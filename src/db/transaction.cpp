/*
 * Runs statements as one transaction on a single leased connection. Begin takes the lease and
 * opens the transaction; a held lease_ is what marks it as open, and Commit or Rollback gives it
 * up. The first recorded failure is kept in failed_, after which statements are refused with that
 * error and Commit rolls back instead. Destroying an open transaction rolls it back.
 */
#include "db/transaction.h"

#include "db/internal.h"

namespace tv::db {

// Moving empties the source's lease_, so its destructor sends no ROLLBACK.
Transaction::Transaction(Transaction&& o) noexcept
    : db_(std::move(o.db_)), lease_(std::move(o.lease_)), failed_(std::move(o.failed_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    // The transaction being replaced must end before its lease is overwritten; the self-check
    // above keeps an object from rolling back its own work.
    Rollback();
    db_ = std::move(o.db_);
    lease_ = std::move(o.lease_);
    failed_ = std::move(o.failed_);
  }
  return *this;
}

Transaction::~Transaction() { Rollback(); }

Result<Transaction> Transaction::Begin(const DatabasePtr& db) {
  if (!db) return {{}, Error::make("database not initialized")};
  std::shared_ptr<RawDB> raw = db->GetDB();
  if (!raw) return {{}, detail::closedError()};
  auto lease = raw->Acquire();
  if (!lease.ok()) return {{}, lease.err};
  // Through the statement road (not the raw Exec), so the session is not
  // marked as changed and keeps its statement cache when it goes back.
  std::string_view begin = db->dialect() == Dialect::SQLite ? "BEGIN IMMEDIATE" : "START TRANSACTION";
  // BEGIN IMMEDIATE takes SQLite's write lock now, so a competing writer shows up here and not at
  // the first write. No Transaction exists yet, so a failure needs no ROLLBACK.
  if (auto r = lease.value->ExecPrepared(begin, {}); !r.ok()) return {{}, r.err};
  Transaction tx;
  tx.db_ = db;
  tx.lease_ = std::move(lease.value);
  return {std::move(tx), {}};
}

Error Transaction::check() const {
  // Tested before failed_, so an ended transaction reports this even if it had failed earlier.
  if (!lease_) return Error::make("sql: transaction has already been committed or rolled back");
  return failed_;
}

void Transaction::fail(const Error& e) {
  if (failed_.ok()) failed_ = e;
}

Result<int64_t> Transaction::Exec(std::string_view sql, const Args& args) {
  if (Error e = check(); !e.ok()) return {0, e};
  auto r = lease_->ExecPrepared(sql, args);
  if (!r.ok()) fail(r.err);
  return r;
}

Result<int64_t> Transaction::Insert(std::string_view sql, const Args& args) {
  if (Error e = check(); !e.ok()) return {0, e};
  auto r = lease_->ExecPrepared(sql, args);
  if (!r.ok()) {
    fail(r.err);
    return {0, r.err};
  }
  // Read from the same leased connection, since the last insert id belongs to a connection.
  return {lease_->LastInsertId(), {}};
}

Result<int64_t> Transaction::InsertUnlessDuplicate(std::string_view sql, const Args& args) {
  if (Error e = check(); !e.ok()) return {0, e};
  auto r = lease_->ExecPrepared(sql, args);
  if (!r.ok()) {
    // A duplicate is returned but not recorded, so the caller can carry on and still commit.
    if (!r.err.is(ErrorKind::Duplicate)) fail(r.err);
    return {0, r.err};
  }
  return {lease_->LastInsertId(), {}};
}

Result<Rows> Transaction::Query(std::string_view sql, const Args& args) {
  if (Error e = check(); !e.ok()) return {{}, e};
  auto r = lease_->Query(sql, args);
  if (!r.ok()) fail(r.err);
  return r;
}

Result<std::optional<tv::Map>> Transaction::QueryRow(std::string_view sql, const Args& args) {
  auto r = Query(detail::withSingleRowLimit(sql), args);
  if (!r.ok()) return {std::nullopt, r.err};
  // No row is a success with an empty optional, not an error.
  if (r.value.empty()) return {std::nullopt, {}};
  return {std::move(r.value.front()), {}};
}

Error Transaction::Commit() {
  if (Error e = check(); !e.ok()) {
    Rollback();
    return e;
  }
  auto r = lease_->ExecPrepared("COMMIT", {});
  if (!r.ok()) {
    // Ends whatever the failed COMMIT left open before the connection goes back.
    Rollback();
    return r.err;
  }
  lease_.reset();
  db_.reset();
  return {};
}

// Does nothing once the lease is gone, so it may be called repeatedly and runs harmlessly from the
// destructor after Commit.
void Transaction::Rollback() {
  if (!lease_) return;
  // A lost connection is dropped by its lease; the server rolls back then.
  tv::ignoreError(lease_->ExecPrepared("ROLLBACK", {}));
  lease_.reset();
  db_.reset();
}

// db_ is released when the transaction ends, so this and table() answer from the database only
// while it is open.
Dialect Transaction::dialect() const { return db_ ? db_->dialect() : Dialect::MySQL; }

std::string Transaction::table(std::string_view name) const {
  if (!db_) return "tv_" + std::string(name);
  return db_->table(name);
}

}  // namespace tv::db
