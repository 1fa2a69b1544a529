// Shared pieces of the two database implementations.
#pragma once

#include <string>
#include <string_view>

#include "db/database.h"

namespace tv::db::detail {

// The query with " LIMIT 1" appended unless its trimmed, upper-cased form
// already ends with "LIMIT 1".
std::string withSingleRowLimit(std::string_view query);

// A row's value for a column; null when absent.
inline const tv::Value& field(const tv::Map& row, std::string_view col) {
  static const tv::Value null;
  auto it = row.find(col);
  return it == row.end() ? null : it->second;
}

// Counts one statement for statementsOnThisThread().
void countStatement();

// The error of every operation on a closed handle.
inline Error closedError() { return Error::make("sql: database is closed"); }

Result<DatabasePtr> openMySQL(const Settings& cfg);
Result<DatabasePtr> openSQLite(const Settings& cfg);

}  // namespace tv::db::detail
