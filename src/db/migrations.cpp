/*
 * Reads numbered SQL files from a folder, compares their versions with the rows of
 * schema_migrations and runs the files that have no row. Start-up records the baseline, the status
 * call reports what is applied and pending, and the apply run executes each pending file and then
 * records it, stopping at the first failure. Whatever reads or writes the table creates it first.
 * One mutex guards the folder path, a second keeps two apply runs of this process apart.
 */
#include "db/migrations.h"
#include "db/internal.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/row.h"
#include "db/sqlscript.h"
#include "db/statement_limit.h"

namespace tv::db {

namespace {

std::mutex g_pathsMu;
std::string g_migrationsDir = "migrations";

// Returns a copy, so the lock is not held while the folder is read.
std::string migrationsDir() {
  std::lock_guard lk(g_pathsMu);
  return g_migrationsDir;
}

// Serialises ApplyPendingSchemaMigrations runs, statements included.
std::mutex g_migrateMu;

const char* kNoDatabase = "数据库未连接";

// A whole decimal integer; anything else gives 0.
int64_t parseDecimal(std::string_view s) {
  s = str::trimSpace(s);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Text after the number or an overflow gives 0 as well: "12a" stops at the "a", short of the
  // end.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return n;
}

// A count or version of any row type: integers as they are, doubles
// truncated, everything else through its text.
int64_t toInt(const tv::Value& v) {
  if (v.isInt()) return v.asInt();
  if (v.isDouble()) return static_cast<int64_t>(v.asDouble());
  if (v.isString()) return parseDecimal(v.asString());
  return parseDecimal(v.text());
}

// Can run before every use, since an existing table is left as it is. The primary key on version
// is what lets stampWith() recognise a version recorded earlier.
Error ensureSchemaMigrationsTable(Database& db) {
  std::string table = db.table("schema_migrations");
  std::string sql;
  if (db.dialect() == Dialect::SQLite) {
    sql = "CREATE TABLE IF NOT EXISTS " + table +
          " (version INTEGER NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '',"
          " applied_at INTEGER NOT NULL DEFAULT 0)";
  } else {
    sql = "CREATE TABLE IF NOT EXISTS `" + table +
          "` (`version` INT(10) UNSIGNED NOT NULL, `name` VARCHAR(128) NOT NULL DEFAULT '',"
          " `applied_at` INT(10) UNSIGNED NOT NULL DEFAULT 0, PRIMARY KEY (`version`))"
          " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
  }
  return db.UpdatePrepared(sql).err;
}

// The ascending order matters: statusWith() takes the last element as the current version.
Result<std::vector<int>> listAppliedSchemaVersions(Database& db) {
  auto r = db.GetAllPrepared("SELECT version FROM " + db.table("schema_migrations") + " ORDER BY version ASC");
  if (!r.ok()) return {{}, r.err};
  std::vector<int> out;
  out.reserve(r.value.size());
  for (const auto& row : r.value) out.push_back(static_cast<int>(toInt(Row(row).value("version"))));
  return {std::move(out), {}};
}

// Matches NNNN_name.dialect.sql with name in [a-z0-9_]+.
bool parseMigrationName(std::string_view file, SchemaMigrationMeta& m) {
  // Six characters are the least that make file[4] and the substr(5) below valid with something
  // left after the underscore.
  if (file.size() < 6 || file[4] != '_') return false;
  for (int i = 0; i < 4; ++i) {
    if (file[i] < '0' || file[i] > '9') return false;
  }
  std::string_view rest = file.substr(5);
  std::string dialect;
  if (str::hasSuffix(rest, ".mysql.sql")) {
    dialect = "mysql";
  } else if (str::hasSuffix(rest, ".sqlite.sql")) {
    dialect = "sqlite";
  } else {
    return false;
  }
  // The 5 covers the two dots and "sql": in "add_index.mysql.sql" the 19 characters less 5 and 5
  // leave the 9 of "add_index".
  std::string_view name = rest.substr(0, rest.size() - dialect.size() - 5);
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  m.Version = (file[0] - '0') * 1000 + (file[1] - '0') * 100 + (file[2] - '0') * 10 + (file[3] - '0');
  m.Name = std::string(name);
  m.Dialect = dialect;
  m.Filename = std::string(file);
  return true;
}

// Lists the files of one dialect by ascending version. A missing folder counts as holding no files
// and is no error.
Result<std::vector<SchemaMigrationMeta>> listMigrations(const std::string& dialect) {
  namespace sfs = std::filesystem;
  std::string dir = migrationsDir();
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {{}, {}};
    return {{}, errorf("open {}: {}", dir, ec.message())};
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, regular file
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) return {{}, errorf("readdir {}: {}", dir, ec.message())};
    std::error_code fe;
    bool regular = it->is_regular_file(fe) && !fe;
    entries.emplace_back(it->path().filename().string(), regular);
  }
  // Directory order is unspecified. Sorting by name first makes the choice between two files of
  // one version repeatable: 0002_a.mysql.sql wins over 0002_b.mysql.sql.
  std::sort(entries.begin(), entries.end());
  std::vector<SchemaMigrationMeta> out;
  std::set<int> taken;
  for (const auto& [name, regular] : entries) {
    if (!regular) continue;
    SchemaMigrationMeta m;
    // The dialect is checked before the version is taken, so the mysql and sqlite files of one
    // version do not displace each other.
    if (!parseMigrationName(name, m) || m.Dialect != dialect) continue;
    if (m.Version == 0 || !taken.insert(m.Version).second) continue;
    m.Path = dir + "/" + name;
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(),
            [](const SchemaMigrationMeta& a, const SchemaMigrationMeta& b) { return a.Version < b.Version; });
  return {std::move(out), {}};
}

// Runs the statements in order and stops at the first error. Nothing here undoes the statements
// before it, so a file that failed halfway starts from its first statement at the next run.
Error execSchemaSQL(Database& db, std::string_view text) {
  std::vector<std::string> stmts = splitMigrationStatements(text);
  if (stmts.empty()) return {};
  std::shared_ptr<RawDB> raw = db.GetDB();
  if (!raw) return Error::make("无底层连接");
  for (const std::string& s : stmts) {
    if (auto r = raw->Exec(s); !r.ok()) return r.err;
  }
  return {};
}

// Records versions as applied without running their SQL. A repeated call adds the missing rows and
// passes over the others.
Error stampWith(Database& db, const std::vector<SchemaMigrationMeta>& files) {
  if (Error e = ensureSchemaMigrationsTable(db); !e.ok()) return e;
  int64_t now = tv::clock::nowUnix();
  std::string sql = "INSERT INTO " + db.table("schema_migrations") + " (version, name, applied_at) VALUES (?, ?, ?)";
  for (const auto& f : files) {
    auto r = db.InsertPrepared(sql, {tv::Value(f.Version), tv::Value(f.Name), tv::Value(now)});
    if (!r.ok()) {
      if (r.err.is(ErrorKind::Duplicate)) continue;  // stamped already
      return r.err;
    }
  }
  return {};
}

Result<SchemaMigrateStatus> statusWith(Database& db) {
  if (Error e = ensureSchemaMigrationsTable(db); !e.ok()) return {{}, e};
  auto files = listMigrations(schemaDialectName(&db));
  if (!files.ok()) return {{}, files.err};
  auto applied = listAppliedSchemaVersions(db);
  if (!applied.ok()) return {{}, applied.err};
  SchemaMigrateStatus st;
  st.Applied = applied.value;
  if (!st.Applied.empty()) st.Current = st.Applied.back();
  if (!files.value.empty()) st.Target = files.value.back().Version;
  // Pending is a set difference, not everything above Current: with files 1, 2, 3 and rows 1 and
  // 3, Current and Target are both 3 and version 2 is still pending.
  std::set<int> have(st.Applied.begin(), st.Applied.end());
  for (auto& f : files.value) {
    if (!have.count(f.Version)) st.Pending.push_back(f);
  }
  return {std::move(st), {}};
}

}  // namespace

std::string schemaDialectName(const Database* db) {
  return (db && db->dialect() == Dialect::SQLite) ? "sqlite" : "mysql";
}

void SetMigrationsDirForTesting(std::string dir) {
  std::lock_guard lk(g_pathsMu);
  g_migrationsDir = std::move(dir);
}

tv::Value SchemaMigrateStatusValue(const SchemaMigrateStatus& st) {
  tv::List pending;
  for (const auto& m : st.Pending) {
    pending.push_back(tv::Value::object(
        {{"version", m.Version}, {"name", m.Name}, {"dialect", m.Dialect}, {"filename", m.Filename}}));
  }
  tv::List applied;
  for (int v : st.Applied) applied.push_back(tv::Value(v));
  return tv::Value::object({{"schema_current", st.Current},
                            {"schema_target", st.Target},
                            {"pending", tv::Value(std::move(pending))},
                            {"applied", tv::Value(std::move(applied))}});
}

Error EnsureSchemaMigrationsReady() {
  DatabasePtr db = GetDB();
  // No database is success here, whereas the status, stamp and apply calls report it as an error.
  if (!db) return {};
  if (Error e = ensureSchemaMigrationsTable(*db); !e.ok()) return e;
  auto applied = listAppliedSchemaVersions(*db);
  if (!applied.ok()) return applied.err;
  if (!applied.value.empty()) return {};
  // An installation with nothing recorded predates the migration files: its
  // schema is the baseline. Only the baseline is stamped; every later file
  // stays pending and runs at the next upgrade.
  auto files = listMigrations(schemaDialectName(db.get()));
  if (!files.ok()) return files.err;
  std::vector<SchemaMigrationMeta> baseline;
  for (const auto& f : files.value) {
    if (f.Version <= kBaselineVersion) baseline.push_back(f);
  }
  // Without a baseline file nothing is recorded, so the next start tries again.
  if (baseline.empty()) return {};
  if (Error e = stampWith(*db, baseline); !e.ok()) return e;
  tv::log::info("[schema] baseline stamped to {} ({} files)", baseline.back().Version, baseline.size());
  return {};
}

Result<SchemaMigrateStatus> GetSchemaMigrateStatus() {
  DatabasePtr db = GetDB();
  if (!db) return {{}, Error::make(kNoDatabase)};
  return statusWith(*db);
}

// Marks the files of the handle's dialect as applied without running them, so a later apply run
// skips them. A listing error is reported before the lack of a database.
Error StampAllSchemaMigrations() {
  DatabasePtr db = GetDB();
  auto files = listMigrations(schemaDialectName(db.get()));
  if (!files.ok()) return files.err;
  if (!db) return Error::make(kNoDatabase);
  return stampWith(*db, files.value);
}

Result<std::vector<int>> ApplyPendingSchemaMigrations(const MigrationSteps& before) {
  // Taken before the status is read: a second run waits, then sees the rows of the first and does
  // not repeat its files.
  std::lock_guard lk(g_migrateMu);
  // Schema changes rewrite whole tables: the batch limit.
  auto limit = StatementTimeLimit::batch();
  DatabasePtr db = GetDB();
  if (!db) return {{}, Error::make(kNoDatabase)};
  if (Error e = ensureSchemaMigrationsTable(*db); !e.ok()) return {{}, e};
  auto st = statusWith(*db);
  if (!st.ok()) return {{}, st.err};
  std::vector<int> done;
  if (st.value.Pending.empty()) return {done, {}};
  std::string prefix = db->prefix().empty() ? std::string("tv_") : db->prefix();
  int64_t now = tv::clock::nowUnix();
  std::string record =
      "INSERT INTO " + db->table("schema_migrations") + " (version, name, applied_at) VALUES (?, ?, ?)";
  for (const auto& m : st.value.Pending) {
    std::string text;
    // From here on errors return done with them, since those versions are already recorded and
    // stay applied.
    if (Error e = tv::fs::readFile(m.Path, text); !e.ok()) {
      return {done, errorf("读取 {}: {}", m.Filename, e.message())};
    }
    text = str::replaceAll(text, "__PREFIX__", prefix);
    // An entry may hold an empty function; calling one would throw, so it counts as no step.
    if (auto step = before.find(m.Version); step != before.end() && step->second) {
      if (Error e = step->second(*db); !e.ok()) {
        return {done, errorf("迁移 {:04d} ({}) 失败: {}", m.Version, m.Name, e.message())};
      }
    }
    if (Error e = execSchemaSQL(*db, text); !e.ok()) {
      return {done, errorf("迁移 {:04d} ({}) 失败: {}", m.Version, m.Name, e.message())};
    }
    // The row comes last, after the step and all statements succeeded, so a failure before it
    // leaves the version pending. A duplicate is an error here, unlike in stampWith().
    if (auto r = db->InsertPrepared(record, {tv::Value(m.Version), tv::Value(m.Name), tv::Value(now)}); !r.ok()) {
      return {done, errorf("记录迁移 {:04d} 失败: {}", m.Version, r.err.message())};
    }
    done.push_back(m.Version);
    tv::log::info("[schema] applied {:04d}_{}", m.Version, m.Name);
  }
  return {done, {}};
}

}  // namespace tv::db
