/*
 * Builds and inspects the wizard's MySQL schema and inserts the administrator. The import reads
 * the script, renames its tables to the configured prefix, regroups the statements and runs them
 * one by one, appending progress lines to the caller's records. Reset and import take a raw
 * connection because they switch FOREIGN_KEY_CHECKS, a session variable that must be set on the
 * same session as the statements it covers. The table check and the account functions use prepared
 * statements on the database object, and the account functions need the prefixed users table to
 * exist already.
 */
#include "install/store.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/sqlscript.h"
#include "db/statement_limit.h"
#include "install/rules.h"

namespace tv::install {

namespace {

// A name between backquotes, with backquotes in it doubled.
std::string quoteName(std::string_view name) { return "`" + str::replaceAll(name, "`", "``") + "`"; }

// Quoting lets a name read back from information_schema stand in the statement whatever characters
// it holds; identifiers cannot be bound as parameters.
std::string dropStatement(std::string_view name) { return "DROP TABLE IF EXISTS " + quoteName(name); }

// A failure is only logged, so it never hides the result of the work around it. warnFormat is
// parsed at run time and must hold exactly one placeholder, for the error message.
void setForeignKeyChecks(db::RawConnection& conn, bool on, const char* warnFormat) {
  auto r = conn.Exec(on ? "SET FOREIGN_KEY_CHECKS=1" : "SET FOREIGN_KEY_CHECKS=0");
  if (!r.ok()) log::line(fmt::format(fmt::runtime(warnFormat), r.err.message()));
}

}  // namespace

// Plain joining without quoting: "tv_" and "users" give "tv_users". The result goes straight into
// SQL text, so the prefix must already satisfy isSafeTablePrefix.
std::string table(std::string_view prefix, std::string_view name) { return std::string(prefix) + std::string(name); }

Result<bool> mysqlTableExists(db::RawConnection& conn, std::string_view databaseName, std::string_view tableName) {
  if (databaseName.empty() || tableName.empty()) return {false, Error::make("database name or table name is empty")};
  auto rows =
      conn.Query("SELECT COUNT(*) AS n FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                 {Value(databaseName), Value(tableName)});
  if (!rows.ok()) return {false, rows.err};
  if (rows.value.empty()) return {false, {}};
  // The alias n in the query fixes the key under which the count is found here; the two must
  // change together.
  auto it = rows.value.front().find("n");
  return {it != rows.value.front().end() && toInt64(it->second) > 0, {}};
}

Error dropAllMySQLTables(db::RawConnection& conn, std::string_view databaseName, std::string_view prefix) {
  if (databaseName.empty()) return Error::make("database name is empty");
  auto rows = conn.Query("SELECT TABLE_NAME AS name FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
                         {Value(databaseName)});
  if (!rows.ok()) return errorf("failed to list tables: {}", rows.err.message());
  // The names are collected completely before the first drop, so nothing is dropped unless the
  // listing succeeded.
  std::vector<std::string> names;
  for (const auto& row : rows.value) {
    auto it = row.find("name");
    if (it == row.end()) continue;
    std::string name = it->second.text();
    if (!name.empty() && str::hasPrefix(name, prefix)) names.push_back(std::move(name));
  }
  if (names.empty()) return {};
  // With the checks off, a table can be dropped while others still refer to it, so the names need
  // no dependency order.
  setForeignKeyChecks(conn, false, "[install] warning: SET FOREIGN_KEY_CHECKS=0 failed: {}");
  Error result;
  for (const auto& name : names) {
    if (auto r = conn.Exec(dropStatement(name)); !r.ok()) {
      log::info("[install] failed to drop table {}: {}", name, r.err.message());
      result = errorf("failed to drop table {}: {}", name, r.err.message());
      // The first failure ends the loop but not the function, so the checks are still switched
      // back on below. Tables dropped before it stay dropped, since MySQL commits each DROP TABLE
      // at once.
      break;
    }
    log::info("[install] dropped table: {}", name);
  }
  setForeignKeyChecks(conn, true, "[install] warning: SET FOREIGN_KEY_CHECKS=1 failed: {}");
  return result;
}

namespace {

// Runs the regrouped statements; foreign-key checks are switched back on by
// the caller on every way out.
Error runStatements(db::RawConnection& conn, std::string_view databaseName,
                    const std::vector<std::pair<db::StatementGroup, std::string>>& ordered,
                    std::vector<std::string>& records) {
  // n counts positions in the regrouped list, not in the script file. One statement can leave
  // several lines with the same number, such as a drop followed by its create.
  int n = 0;
  for (const auto& [group, stmt] : ordered) {
    ++n;
    const std::string shown = cutStatement(stmt);
    // Stays empty for the other groups and when no name can be extracted; the statement then runs
    // without the drop and the verification, and its record shows the cut text.
    std::string tableName;
    if (group == db::StatementGroup::CreateTable) tableName = db::extractTableNameFromCreateTable(stmt);
    if (group == db::StatementGroup::CreateIndex) tableName = db::extractTableNameFromIndex(stmt);

    if (group == db::StatementGroup::CreateTable && !tableName.empty()) {
      auto exists = mysqlTableExists(conn, databaseName, tableName);
      if (!exists.ok()) {
        // A failed check does not stop the import: the create is tried anyway and its own result
        // decides.
        log::info("[install] table check failed for {}: {}", tableName, exists.err.message());
      } else if (exists.value) {
        // An existing table is dropped with its rows, so the create starts from the script's
        // definition. A failed drop leaves only a warning record, and the create below is still
        // tried.
        if (auto d = conn.Exec(dropStatement(tableName)); d.ok()) {
          records.push_back(fmt::format("[{}] ✓ Dropped table: {}", n, tableName));
        } else {
          records.push_back(fmt::format("[{}] ⚠ Drop table failed: {} (error: {})", n, tableName, d.err.message()));
        }
      }
    }

    auto r = conn.Exec(stmt);
    if (r.ok()) {
      if (group == db::StatementGroup::CreateTable && !tableName.empty()) {
        records.push_back(fmt::format("[{}] ✓ OK: CREATE TABLE {}", n, tableName));
        // A successful reply is not taken as proof: the table is looked up again in databaseName,
        // which would reveal a create that landed in another schema. "<nil>" in the message means
        // the lookup worked but found nothing.
        auto found = mysqlTableExists(conn, databaseName, tableName);
        if (!found.ok() || !found.value) {
          std::string err = found.ok() ? "<nil>" : found.err.message();
          records.push_back(fmt::format("[{}] ✗ Verification failed: table {} not found after create (error: {})", n,
                                        tableName, err));
          return errorf("table {} verification failed [{}]\nSQL: {}\nError: {}", tableName, n, shown, err);
        }
      } else if (group == db::StatementGroup::CreateIndex && !tableName.empty()) {
        records.push_back(fmt::format("[{}] ✓ OK: CREATE INDEX ON {}", n, tableName));
      } else {
        records.push_back(fmt::format("[{}] ✓ OK: {}", n, shown));
      }
      continue;
    }

    const std::string& err = r.err.message();
    // Inside this switch, continue moves on to the next statement, while break only leaves the
    // switch and reaches the failure handling below. Objects that exist already therefore count as
    // success in every group.
    switch (db::classifyImportError(r.err)) {
      case db::ImportErrorKind::AlreadyExists:
        records.push_back(fmt::format("[{}] ✓ Already exists: {}", n, shown));
        continue;
      case db::ImportErrorKind::IndexExists:
        records.push_back(fmt::format("[{}] ✓ Index already exists: {}", n, shown));
        continue;
      default: break;
    }
    const bool foreignKey = db::classifyImportError(r.err) == db::ImportErrorKind::ForeignKey;
    if (group == db::StatementGroup::CreateTable) {
      records.push_back(fmt::format("[{}] ✗ Failed: {} (error: {})", n, shown, err));
      return errorf("create table failed [{}]: {}\nSQL: {}", n, err, shown);
    }
    // The one real failure that is tolerated: an index refused for a foreign-key reason leaves a
    // warning and the import goes on. The same error on a CREATE TABLE or an INSERT stops it.
    if (group == db::StatementGroup::CreateIndex && foreignKey) {
      records.push_back(fmt::format("[{}] ⚠ Index creation failed (foreign key): {} (error: {})", n, shown, err));
      continue;
    }
    if (group == db::StatementGroup::CreateIndex) {
      records.push_back(fmt::format("[{}] ✗ Failed: {} (error: {})", n, shown, err));
      return errorf("create index failed [{}]: {}\nSQL: {}", n, err, shown);
    }
    if (group == db::StatementGroup::Insert && foreignKey) {
      records.push_back(fmt::format("[{}] ✗ Failed (foreign key): {} (error: {})", n, shown, err));
      return errorf(
          "INSERT failed (foreign key) [{}]: {}\nSQL: {}\nEnsure referenced tables and indexes are created first", n,
          err, shown);
    }
    // Reached by statements of the group Other, and by INSERTs that failed for a reason other than
    // a foreign key.
    records.push_back(fmt::format("[{}] ✗ Failed: {} (error: {})", n, shown, err));
    return errorf("SQL execution failed [{}]: {}\nSQL: {}", n, err, shown);
  }
  return {};
}

}  // namespace

namespace {

// The script's statements; an error when it is missing, unreadable or empty.
Result<std::vector<std::string>> readScript(const std::string& scriptPath) {
  struct stat st;
  if (::stat(scriptPath.c_str(), &st) != 0) return {{}, errorf("SQL file not found ({})", scriptPath)};
  std::string text;
  if (Error e = fs::readFile(scriptPath, text); !e.ok()) {
    return {{}, errorf("failed to read SQL script ({}): {}", scriptPath, e.message())};
  }
  std::vector<std::string> stmts = db::splitSQLStatements(text);
  // A script without statements is an error here, so callers never mistake it for an import with
  // nothing to do.
  if (stmts.empty()) return {{}, errorf("SQL file is empty or invalid ({})", scriptPath)};
  return {std::move(stmts), {}};
}

}  // namespace

Result<std::vector<std::string>> schemaScriptTables(const std::string& scriptPath, std::string_view prefix) {
  auto stmts = readScript(scriptPath);
  if (!stmts.ok()) return {{}, stmts.err};
  std::vector<std::string> out;
  // Uses the same two rules as the import, so the names match the tables it creates: under the
  // prefix "shop_", the script's "tv_users" becomes "shop_users".
  for (const auto& name : scriptTables(stmts.value)) out.push_back(configuredTableName(name, prefix));
  // An empty list would make missingTables report nothing missing, so it is turned into an error.
  if (out.empty()) return {{}, errorf("SQL file creates no table ({})", scriptPath)};
  return {std::move(out), {}};
}

Result<std::vector<std::string>> missingTables(db::Database& db, std::string_view databaseName,
                                               const std::vector<std::string>& tables) {
  std::vector<std::string> missing;
  for (const auto& name : tables) {
    auto n =
        db.GetOnePrepared("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                          {Value(databaseName), Value(name)});
    // One failed lookup discards the partial list, so the caller gets either a complete answer or
    // an error.
    if (!n.ok()) return {{}, n.err};
    if (toInt64(n.value) <= 0) missing.push_back(name);
  }
  return {std::move(missing), {}};
}

Error initDatabaseWithRecords(db::RawConnection& conn, std::string_view databaseName, const std::string& scriptPath,
                              std::string_view prefix, std::vector<std::string>& records) {
  log::info("========== 开始读取SQL文件 ==========");
  log::info("SQL file: {}", scriptPath);
  // Creating the schema is batch work: the longer statement limit.
  auto limit = db::StatementTimeLimit::batch();
  auto script = readScript(scriptPath);
  if (!script.ok()) return script.err;
  std::vector<std::string> stmts = std::move(script.value);
  // The script names its tables with its own prefix; they are created under
  // the configured one.
  const std::vector<std::string> tables = scriptTables(stmts);
  // The table list above is taken before this rewrite because it must hold the names as the script
  // writes them. Afterwards the statements carry the configured names, which is what runStatements
  // extracts and checks.
  for (auto& s : stmts) s = withConfiguredPrefix(s, tables, prefix);

  std::vector<std::pair<db::StatementGroup, std::string>> ordered;
  // Indexed by the numeric value of the group, so the values used must stay within 0 to 3, and the
  // log line below relies on their order.
  int counts[4] = {0, 0, 0, 0};
  // One pass per group keeps the file order within a group. A script with INSERT, CREATE INDEX,
  // CREATE TABLE runs as CREATE TABLE [1], CREATE INDEX [2], INSERT [3], so tables exist before
  // indexes and rows need them.
  for (auto g : {db::StatementGroup::CreateTable, db::StatementGroup::CreateIndex, db::StatementGroup::Other,
                 db::StatementGroup::Insert}) {
    for (const auto& s : stmts) {
      if (db::classifyStatement(s) != g) continue;
      ordered.emplace_back(g, s);
      ++counts[static_cast<int>(g)];
    }
  }
  log::info("MySQL SQL语句排序完成: CREATE TABLE={}, CREATE INDEX={}, 其他={}, INSERT={}", counts[0], counts[1],
            counts[2], counts[3]);

  if (auto r = conn.Exec("SET FOREIGN_KEY_CHECKS=0"); r.ok()) {
    log::info("MySQL foreign key checks disabled for import");
  } else {
    log::info("Warning: SET FOREIGN_KEY_CHECKS=0 failed: {}", r.err.message());
  }
  Error result = runStatements(conn, databaseName, ordered, records);
  // Runs before the result is looked at, so a stopped import also leaves the session with its
  // checks on.
  setForeignKeyChecks(conn, true, "Warning: SET FOREIGN_KEY_CHECKS=1 failed: {}");
  if (!result.ok()) return result;
  log::info("========== SQL执行完成 ==========");
  log::info("SQL records: {}", records.size());
  return {};
}

bool adminNameTaken(db::Database& db, std::string_view prefix, std::string_view username) {
  auto row =
      db.GetRowPrepared("SELECT userid FROM " + table(prefix, "users") + " WHERE username = ?", {Value(username)});
  return row.ok() && row.value.has_value();
}

Result<int64_t> insertAdmin(db::Database& db, std::string_view prefix, const NewAdmin& a) {
  // The password column takes passwordHash unchanged, so hashing is up to the caller. The
  // placeholders follow the column order; a.now fills reg_time, created_at and updated_at alike.
  return db.InsertPrepared("INSERT INTO " + table(prefix, "users") +
                               " (username, email, password, gid, status, reg_time, reg_ip, created_at, updated_at)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {Value(a.username), Value(a.email), Value(a.passwordHash), Value(1), Value(1), Value(a.now),
                            Value(a.regIP), Value(a.now), Value(a.now)});
}

}  // namespace tv::install
