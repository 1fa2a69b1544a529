// One transaction on one leased connection, for writes of several steps.
//
//   auto tx = db::Transaction::Begin(db);
//   if (!tx.ok()) return tx.err;
//   if (auto r = tx.value.Exec("UPDATE ...", {a, b}); !r.ok()) return r.err;
//   ...
//   return tx.value.Commit();
//
// Statements take bound arguments on both engines. The transaction rolls back
// when it is dropped without a successful Commit(). After a statement fails
// the transaction is spoilt: later statements return that first error without
// running and Commit() rolls back and returns it, so a partial write is never
// committed. Use a transaction on the thread that began it; on SQLite it holds
// the one connection, so other threads wait until it ends: keep it short and
// do no network or file work inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"

namespace tv::db {

class Transaction {
 public:
  // An ended transaction; Begin() makes a live one.
  Transaction() = default;
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&& o) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Leases a connection of db and starts a transaction on it (SQLite takes
  // the write lock at once: BEGIN IMMEDIATE).
  static Result<Transaction> Begin(const DatabasePtr& db);

  // The number of affected rows.
  Result<int64_t> Exec(std::string_view sql, const Args& args = {});
  // The id of the inserted row.
  Result<int64_t> Insert(std::string_view sql, const Args& args = {});
  // The same, except that a unique key's refusal (ErrorKind::Duplicate) is
  // returned without spoiling the transaction: both engines undo only the
  // refused statement, so the caller may try another value.
  Result<int64_t> InsertUnlessDuplicate(std::string_view sql, const Args& args = {});
  Result<Rows> Query(std::string_view sql, const Args& args = {});
  // The first row or none; " LIMIT 1" is appended as Database::GetRowPrepared does.
  Result<std::optional<tv::Map>> QueryRow(std::string_view sql, const Args& args = {});

  // Commits. An error (a spoilt transaction, a lost connection) leaves
  // nothing written. The transaction has ended afterwards either way.
  Error Commit();
  // Rolls back now (also what the destructor does).
  void Rollback();

  // True between Begin() and Commit() / Rollback().
  bool active() const { return lease_ != nullptr; }
  Dialect dialect() const;
  // The table name under the handle's prefix (Database::table).
  std::string table(std::string_view name) const;

 private:
  Error check() const;
  void fail(const Error& e);

  DatabasePtr db_;
  RawConnectionLease lease_;
  Error failed_;
};

}  // namespace tv::db
