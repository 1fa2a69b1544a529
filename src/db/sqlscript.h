// Splitting SQL scripts into statements: the install wizard's schema script
// (quote- and comment-aware) and migration files (line comments and ";").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::db {

// One pass over the script: "--" line comments and "/* */" block comments
// outside quotes are dropped; ";" outside quotes ends a statement; a quote
// (', ", `) closes on its own character; inside ' and " a backslash escapes
// the byte after it (so '\\' closes after the escaped backslash). Outside
// quoted text, line breaks and runs of blanks become one blank; quoted text
// keeps its line breaks and blanks. Outer white space is removed and empty
// statements are dropped.
std::vector<std::string> splitSQLStatements(std::string_view text);

// Migration files: lines whose trimmed form begins with "--" are dropped, the
// rest is split at every ";" (also inside quotes), pieces trimmed, empty ones
// dropped.
std::vector<std::string> splitMigrationStatements(std::string_view text);

// The four groups of the schema import, in their run order.
enum class StatementGroup { CreateTable, CreateIndex, Other, Insert };
StatementGroup classifyStatement(std::string_view stmt);

// The table of a CREATE TABLE / CREATE INDEX statement, or "" when unknown.
std::string extractTableNameFromCreateTable(std::string_view stmt);
std::string extractTableNameFromIndex(std::string_view stmt);

// The server's error number of a failed MySQL/MariaDB statement, as the
// driver reported it (the error's detail); 0 for no error and for errors of
// another source (SQLite, this process). The message is never read for it.
int mysqlErrorNumber(const Error& err);

// How the schema import treats a failed statement: the object is already
// there (1050 table, 1062 duplicate entry), the index is already there (1061),
// a foreign-key refusal, or anything else.
enum class ImportErrorKind { AlreadyExists, IndexExists, ForeignKey, Other };
ImportErrorKind classifyImportError(const Error& err);

}  // namespace tv::db
