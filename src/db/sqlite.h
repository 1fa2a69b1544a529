// The SQLite implementation: one connection, statements serialised, foreign
// keys enforced, every statement interrupted past its time limit.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "db/database.h"
#include "db/statement_limit.h"

struct sqlite3;

namespace tv::db {

class SQLiteConn;

// The time limits of statements (see StatementTimeLimit): ordinary work
// and a batch scope's.
struct SQLiteLimits {
  std::chrono::milliseconds ordinary = kOrdinaryStatementLimit;
  std::chrono::milliseconds batch{9000};
};

class SQLite3Database final : public Database {
 public:
  SQLite3Database(std::shared_ptr<SQLiteConn> conn, std::string prefix);
  ~SQLite3Database() override;

  Error Close() override;
  Result<int64_t> DeletePrepared(std::string_view query, const Args& args = {}) override;
  // Byte-string (BLOB) values are decoded as JSON when they parse.
  Result<Rows> GetAllPrepared(std::string_view query, const Args& args = {}) override;
  std::shared_ptr<RawDB> GetDB() override;
  // No JSON decoding: a byte string becomes text.
  Result<tv::Value> GetOnePrepared(std::string_view query, const Args& args = {}) override;
  Result<std::optional<tv::Map>> GetRowPrepared(std::string_view query, const Args& args = {}) override;
  Result<int64_t> InsertPrepared(std::string_view query, const Args& args = {}) override;
  Result<int64_t> UpdatePrepared(std::string_view query, const Args& args = {}) override;
  Dialect dialect() const override { return Dialect::SQLite; }
  const std::string& prefix() const override { return prefix_; }

 private:
  std::shared_ptr<SQLiteConn> conn_;
  std::string prefix_;
};

// Opens (creating when missing) the file at path; ":memory:" works too.
Result<std::shared_ptr<SQLite3Database>> OpenSQLiteFile(const std::string& path, std::string prefix,
                                                        SQLiteLimits limits = {});

}  // namespace tv::db
