// All SQL of the install wizard: the reset of prefixed tables, the schema
// import with its record lines, and the administrator account. Table names
// come from table(); everything else is bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::install {

// The prefixed name of a table of the wizard.
std::string table(std::string_view prefix, std::string_view name);

// Drops every table of the schema whose name begins with prefix (compared
// byte for byte), with foreign-key checks off, on one session.
Error dropAllMySQLTables(db::RawConnection& conn, std::string_view databaseName, std::string_view prefix);
// True when the schema holds a table of that name.
Result<bool> mysqlTableExists(db::RawConnection& conn, std::string_view databaseName, std::string_view tableName);

// Runs the schema script at scriptPath on one session: statements regrouped
// (CREATE TABLE, CREATE INDEX, other, INSERT), the script's tables named
// with the configured prefix, one record line per event. On a stop the
// lines so far are kept and the error says why.
Error initDatabaseWithRecords(db::RawConnection& conn, std::string_view databaseName, const std::string& scriptPath,
                              std::string_view prefix, std::vector<std::string>& records);

// The tables the schema script at scriptPath creates, under the configured
// prefix; an error when the script cannot be read or creates none.
Result<std::vector<std::string>> schemaScriptTables(const std::string& scriptPath, std::string_view prefix);
// Those of tables that the schema does not hold, in the given order.
Result<std::vector<std::string>> missingTables(db::Database& db, std::string_view databaseName,
                                               const std::vector<std::string>& tables);

// True when a user of that name exists (a failed lookup counts as none).
bool adminNameTaken(db::Database& db, std::string_view prefix, std::string_view username);

struct NewAdmin {
  std::string username, email, passwordHash, regIP;
  int64_t now = 0;
};
// Inserts the administrator (group 1, active); the new user id.
Result<int64_t> insertAdmin(db::Database& db, std::string_view prefix, const NewAdmin& a);

}  // namespace tv::install
