/*
 * Sends each call to the handle the Executor was made from: db_ when it is set, otherwise tx_.
 * Each constructor sets exactly one of the two, so testing db_ is enough and tx_ is then non-null.
 */
#include "db/executor.h"

namespace tv::db {

Result<Rows> Executor::Query(std::string_view sql, const Args& args) const {
  return db_ ? db_->GetAllPrepared(sql, args) : tx_->Query(sql, args);
}

Result<std::optional<tv::Map>> Executor::QueryRow(std::string_view sql, const Args& args) const {
  return db_ ? db_->GetRowPrepared(sql, args) : tx_->QueryRow(sql, args);
}

Result<int64_t> Executor::Exec(std::string_view sql, const Args& args) const {
  return db_ ? db_->UpdatePrepared(sql, args) : tx_->Exec(sql, args);
}

Dialect Executor::dialect() const { return db_ ? db_->dialect() : tx_->dialect(); }

std::string Executor::table(std::string_view name) const { return db_ ? db_->table(name) : tx_->table(name); }

}  // namespace tv::db
