// Where a statement runs: the database (each statement on its own) or an
// open transaction (on its connection, as part of its work). A function
// that callers run either way takes an Executor and is written once; a
// Database& and a Transaction& both convert to one, and the same text goes
// to the server either way. It refers to the handle it was made from: keep
// it no longer than the call it is passed to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::db {

class Executor {
 public:
  // Not explicit: a caller passes its db or tx as it is.
  Executor(Database& db) : db_(&db) {}
  Executor(Transaction& tx) : tx_(&tx) {}

  // Every row (Database::GetAllPrepared, Transaction::Query).
  Result<Rows> Query(std::string_view sql, const Args& args = {}) const;
  // The first row or none, " LIMIT 1" appended as both handles do
  // (Database::GetRowPrepared, Transaction::QueryRow).
  Result<std::optional<tv::Map>> QueryRow(std::string_view sql, const Args& args = {}) const;
  // The number of affected rows (Database::UpdatePrepared, Transaction::Exec).
  Result<int64_t> Exec(std::string_view sql, const Args& args = {}) const;

  Dialect dialect() const;
  // The table name under the handle's prefix (Database::table).
  std::string table(std::string_view name) const;

 private:
  Database* db_ = nullptr;
  Transaction* tx_ = nullptr;
};

}  // namespace tv::db
