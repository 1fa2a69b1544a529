#include "db/migrations.h"
#include "db/internal.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/sqlscript.h"

namespace tv::db {

namespace {

std::mutex g_pathsMu;
std::string g_migrationsDir = "migrations";
std::string g_installLock = "cache/install.lock";

std::string migrationsDir() {
  std::lock_guard lk(g_pathsMu);
  return g_migrationsDir;
}
std::string installLockPath() {
  std::lock_guard lk(g_pathsMu);
  return g_installLock;
}

// Serialises ApplyPendingSchemaMigrations runs, statements included.
std::mutex g_migrateMu;

const char* kNoDatabase = "数据库未连接";

// A whole decimal integer; anything else gives 0.
int64_t parseDecimal(std::string_view s) {
  s = str::trimSpace(s);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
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

int64_t schemaTableCount(const tv::Value& v) { return toInt(v); }

std::string announcementsMySQL(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS `" + table +
         "` (\n"
         "  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,\n"
         "  `show_in_nav` TINYINT(1) NOT NULL DEFAULT 0,\n"
         "  `nav_text_color` VARCHAR(32) NOT NULL DEFAULT '',\n"
         "  `sort_order` INT(11) NOT NULL DEFAULT 0,\n"
         "  `status` INT(11) NOT NULL DEFAULT 0,\n"
         "  `title` VARCHAR(255) NOT NULL DEFAULT '',\n"
         "  `body` MEDIUMTEXT NULL,\n"
         "  `published_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `created_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `updated_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `created_by` BIGINT(20) NOT NULL DEFAULT 0,\n"
         "  PRIMARY KEY (`id`),\n"
         "  KEY `idx_tv_announce_nav` (`show_in_nav`, `status`, `sort_order`),\n"
         "  KEY `idx_tv_announce_pub` (`status`, `published_at`)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
}

std::string announcementsSQLite(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table +
         " (\n"
         "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
         "  show_in_nav INTEGER NOT NULL DEFAULT 0,\n"
         "  nav_text_color TEXT NOT NULL DEFAULT '',\n"
         "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
         "  status INTEGER NOT NULL DEFAULT 0,\n"
         "  title TEXT NOT NULL DEFAULT '',\n"
         "  body TEXT NULL,\n"
         "  published_at INTEGER NOT NULL DEFAULT 0,\n"
         "  created_at INTEGER NOT NULL DEFAULT 0,\n"
         "  updated_at INTEGER NOT NULL DEFAULT 0,\n"
         "  created_by INTEGER NOT NULL DEFAULT 0\n"
         ")";
}

Error ensureAnnouncementsMySQL(Database& db) {
  std::string table = GetTableName("announcements");
  auto r = db.GetOnePrepared(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
      {tv::Value(table)});
  if (!r.ok()) return r.err;
  if (schemaTableCount(r.value) > 0) return {};
  if (auto c = db.UpdatePrepared(announcementsMySQL(table)); !c.ok()) return c.err;
  tv::log::info("[db] schema patch: created {}", table);
  return {};
}

Error ensureAnnouncementsSQLite(Database& db) {
  std::string table = GetTableName("announcements");
  auto r = db.GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                             {tv::Value(table)});
  if (!r.ok()) return r.err;
  if (schemaTableCount(r.value) > 0) return {};
  if (auto c = db.UpdatePrepared(announcementsSQLite(table)); !c.ok()) return c.err;
  // The indexes only speed up reads: a failure leaves a working table.
  tv::ignoreError(db.UpdatePrepared("CREATE INDEX IF NOT EXISTS idx_tv_announce_nav ON " + table +
                                    " (show_in_nav, status, sort_order)"));
  tv::ignoreError(
      db.UpdatePrepared("CREATE INDEX IF NOT EXISTS idx_tv_announce_pub ON " + table + " (status, published_at)"));
  tv::log::info("[db] schema patch: created {} (sqlite)", table);
  return {};
}

Error ensureSchemaMigrationsTable(Database& db) {
  std::string table = GetTableName("schema_migrations");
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

Result<std::vector<int>> listAppliedSchemaVersions(Database& db) {
  auto r = db.GetAllPrepared("SELECT version FROM " + GetTableName("schema_migrations") +
                             " ORDER BY version ASC");
  if (!r.ok()) return {{}, r.err};
  std::vector<int> out;
  out.reserve(r.value.size());
  for (const auto& row : r.value) out.push_back(static_cast<int>(toInt(detail::field(row, "version"))));
  return {std::move(out), {}};
}

// Matches NNNN_name.dialect.sql with name in [a-z0-9_]+.
bool parseMigrationName(std::string_view file, SchemaMigrationMeta& m) {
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
  std::sort(entries.begin(), entries.end());
  std::vector<SchemaMigrationMeta> out;
  std::set<int> taken;
  for (const auto& [name, regular] : entries) {
    if (!regular) continue;
    SchemaMigrationMeta m;
    if (!parseMigrationName(name, m) || m.Dialect != dialect) continue;
    if (m.Version == 0 || !taken.insert(m.Version).second) continue;
    m.Path = dir + "/" + name;
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(),
            [](const SchemaMigrationMeta& a, const SchemaMigrationMeta& b) { return a.Version < b.Version; });
  return {std::move(out), {}};
}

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

Error stampWith(Database& db, const std::vector<SchemaMigrationMeta>& files) {
  if (Error e = ensureSchemaMigrationsTable(db); !e.ok()) return e;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string sql = "INSERT INTO " + GetTableName("schema_migrations") + " (version, name, applied_at) VALUES (?, ?, ?)";
  for (const auto& f : files) {
    auto r = db.InsertPrepared(sql, {tv::Value(f.Version), tv::Value(f.Name), tv::Value(now)});
    if (!r.ok()) {
      std::string low = str::asciiLower(r.err.message());
      if (str::contains(low, "duplicate") || str::contains(low, "unique")) continue;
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

void SetInstallLockPathForTesting(std::string path) {
  std::lock_guard lk(g_pathsMu);
  g_installLock = std::move(path);
}

tv::Value SchemaMigrateStatusValue(const SchemaMigrateStatus& st) {
  tv::List pending;
  for (const auto& m : st.Pending) {
    pending.push_back(tv::Value::object({{"version", m.Version},
                                         {"name", m.Name},
                                         {"dialect", m.Dialect},
                                         {"filename", m.Filename}}));
  }
  tv::List applied;
  for (int v : st.Applied) applied.push_back(tv::Value(v));
  return tv::Value::object({{"schema_current", st.Current},
                            {"schema_target", st.Target},
                            {"pending", tv::Value(std::move(pending))},
                            {"applied", tv::Value(std::move(applied))}});
}

Error EnsureAnnouncementsSchema() {
  DatabasePtr db = GetDB();
  if (!db) return {};
  if (db->dialect() == Dialect::SQLite) return ensureAnnouncementsSQLite(*db);
  return ensureAnnouncementsMySQL(*db);
}

Error EnsureSchemaMigrationsReady() {
  DatabasePtr db = GetDB();
  if (!db) return {};
  if (Error e = ensureSchemaMigrationsTable(*db); !e.ok()) return e;
  auto applied = listAppliedSchemaVersions(*db);
  if (!applied.ok()) return applied.err;
  if (!applied.value.empty() || !tv::fs::exists(installLockPath())) return {};
  auto files = listMigrations(schemaDialectName(db.get()));
  if (!files.ok()) return files.err;
  if (files.value.empty()) return {};
  if (Error e = stampWith(*db, files.value); !e.ok()) return e;
  tv::log::info("[schema] baseline stamped to {} ({} files)", files.value.back().Version, files.value.size());
  return {};
}

Result<std::vector<SchemaMigrationMeta>> ListSchemaMigrations() {
  DatabasePtr db = GetDB();
  return listMigrations(schemaDialectName(db.get()));
}

Result<SchemaMigrateStatus> GetSchemaMigrateStatus() {
  DatabasePtr db = GetDB();
  if (!db) return {{}, Error::make(kNoDatabase)};
  return statusWith(*db);
}

Error StampSchemaMigrations(const std::vector<SchemaMigrationMeta>& files) {
  DatabasePtr db = GetDB();
  if (!db) return Error::make(kNoDatabase);
  return stampWith(*db, files);
}

Error StampAllSchemaMigrations() {
  DatabasePtr db = GetDB();
  auto files = listMigrations(schemaDialectName(db.get()));
  if (!files.ok()) return files.err;
  if (!db) return Error::make(kNoDatabase);
  return stampWith(*db, files.value);
}

Result<std::vector<int>> ApplyPendingSchemaMigrations() {
  std::lock_guard lk(g_migrateMu);
  DatabasePtr db = GetDB();
  if (!db) return {{}, Error::make(kNoDatabase)};
  if (Error e = ensureSchemaMigrationsTable(*db); !e.ok()) return {{}, e};
  auto st = statusWith(*db);
  if (!st.ok()) return {{}, st.err};
  std::vector<int> done;
  if (st.value.Pending.empty()) return {done, {}};
  auto cfg = tv::core::GetConfig();
  std::string prefix = (cfg && !cfg->database.prefix.empty()) ? cfg->database.prefix : "tv_";
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string record = "INSERT INTO " + GetTableName("schema_migrations") + " (version, name, applied_at) VALUES (?, ?, ?)";
  for (const auto& m : st.value.Pending) {
    std::string text;
    if (Error e = tv::fs::readFile(m.Path, text); !e.ok()) {
      return {done, errorf("读取 {}: {}", m.Filename, e.message())};
    }
    text = str::replaceAll(text, "__PREFIX__", prefix);
    if (Error e = execSchemaSQL(*db, text); !e.ok()) {
      return {done, errorf("迁移 {:04d} ({}) 失败: {}", m.Version, m.Name, e.message())};
    }
    if (auto r = db->InsertPrepared(record, {tv::Value(m.Version), tv::Value(m.Name), tv::Value(now)}); !r.ok()) {
      return {done, errorf("记录迁移 {:04d} 失败: {}", m.Version, r.err.message())};
    }
    done.push_back(m.Version);
    tv::log::info("[schema] applied {:04d}_{}", m.Version, m.Name);
  }
  return {done, {}};
}

}  // namespace tv::db
