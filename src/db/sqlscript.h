// Splitting SQL scripts into statements: the install wizard's schema script
// (quote- and comment-aware) and migration files (line comments and ";").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::db {

// One pass over the script: "--" line comments and "/* */" block comments
// outside quotes are dropped; ";" outside quotes ends a statement; a quote
// (', ", `) closes on its own character unless a backslash precedes it. Each
// statement has its line breaks turned into blanks, runs of blanks collapsed
// and outer white space removed; empty statements are dropped.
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

}  // namespace tv::db
