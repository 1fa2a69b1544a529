// Lookups over the cached roots and the site project of a directory.
#include <algorithm>
#include <array>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/row.h"
#include "db/transaction.h"
#include "site/directories.h"

namespace tv::site {

namespace {

int64_t nowUnix() { return tv::clock::nowUnix(); }

// A live site project as the lookups use it.
struct SiteProjectRef {
  int64_t id = 0;
  int64_t directoryID = 0;
  static SiteProjectRef fromRow(const tv::Map& m) {
    tv::db::Row row(m);
    return {row.int64("id"), row.int64("directory_id")};
  }
};

// The active site project with this slug, if any; a query error counts as no row.
std::optional<SiteProjectRef> activeSiteProjectBySlug(const tv::db::DatabasePtr& db, std::string_view slug) {
  if (!db) return std::nullopt;
  std::string sql = fmt::format(
      "SELECT id, directory_id FROM {} WHERE slug = ? AND category_type = 0 AND status = 1 LIMIT 1",
      db->table("projects"));
  auto res = db->GetRowPrepared(sql, {tv::Value(slug)});
  if (!res.err.ok() || !res.value) return std::nullopt;
  return SiteProjectRef::fromRow(*res.value);
}

// The id of the first row a single-row query returns; 0 for none or an error.
int64_t firstID(const tv::db::DatabasePtr& db, const std::string& sql, const tv::db::Args& args,
                std::string_view column = "id") {
  auto res = db->GetRowPrepared(sql, args);
  if (!res.err.ok() || !res.value) return 0;
  return rowInt(*res.value, column);
}

DirectoryRowPtr rowOf(const DirectorySnapshotPtr& snap, const tv::Map& row) {
  return DirectoryRowPtr(snap, &row);
}

const tv::Map* findBySlug(const DirectorySnapshotPtr& snap, std::string_view slug) {
  for (const auto& row : snap->rows) {
    const std::string* s = rowString(row, "slug");
    if (s && *s == slug) return &row;
  }
  return nullptr;
}

const tv::Map* findByPathPrefix(const DirectorySnapshotPtr& snap, std::string_view p) {
  std::string_view trimmed = tv::str::trim(p, "/");
  if (trimmed.empty()) return nullptr;
  for (const auto& row : snap->rows) {
    const std::string* prefix = rowString(row, "path_prefix");
    if (prefix && *prefix == trimmed) return &row;
  }
  return nullptr;
}

}  // namespace

// ---- lookups ----

DirectoryRowPtr getDirectoryByPathPrefix(std::string_view p) {
  DirectorySnapshotPtr snap = getCachedDirectories();
  const tv::Map* row = findByPathPrefix(snap, p);
  return row ? rowOf(snap, *row) : nullptr;
}

DirectoryRowPtr getDirectoryByID(int64_t id) {
  if (id <= 0) return nullptr;
  DirectorySnapshotPtr snap = getCachedDirectories();
  for (const auto& row : snap->rows) {
    if (rowInt(row, "id") == id) return rowOf(snap, row);
  }
  auto db = tv::db::GetDB();
  if (!db) return nullptr;
  std::string sql = fmt::format("SELECT {} FROM {} WHERE id = ? AND status = 1 LIMIT 1",
                                kDirectoryColumns, tv::db::GetTableName("directories"));
  auto res = db->GetRowPrepared(sql, {tv::Value(id)});
  if (!res.err.ok() || !res.value) return nullptr;
  return std::make_shared<const tv::Map>(std::move(*res.value));
}

int64_t resolveDirectoryID(std::string_view name, int64_t id) {
  if (id > 0 && getDirectoryByID(id)) return id;
  if (name.empty()) return 0;
  DirectorySnapshotPtr snap = getCachedDirectories();
  if (const tv::Map* row = findByPathPrefix(snap, name)) return rowInt(*row, "id");
  if (const tv::Map* row = findBySlug(snap, name)) return rowInt(*row, "id");
  if (auto project = activeSiteProjectBySlug(tv::db::GetDB(), name)) {
    if (project->directoryID > 0) return project->directoryID;
  }
  return 0;
}

namespace {
constexpr std::array<std::string_view, 9> kReserved = {"user",     "admin",  "install", "api",     "login",
                                                       "register", "logout", "static",  "template"};
}  // namespace

std::vector<std::string> reservedURLPrefixesSorted() {
  std::vector<std::string> out(kReserved.begin(), kReserved.end());
  std::sort(out.begin(), out.end());
  return out;
}

bool isReservedURLPrefix(std::string_view segment) {
  std::string s = tv::str::toLower(tv::str::trim(segment, "/"));
  for (std::string_view r : kReserved) {
    if (s == r) return true;
  }
  return false;
}

bool isKnownDirectory(std::string_view segment) {
  if (segment.empty()) return false;
  // One snapshot answers both scans; a root's prefix wins over the reserved set.
  DirectorySnapshotPtr snap = getCachedDirectories();
  if (findByPathPrefix(snap, segment)) return true;
  if (isReservedURLPrefix(segment)) return false;
  if (findBySlug(snap, segment)) return true;
  return activeSiteProjectBySlug(tv::db::GetDB(), segment).has_value();
}

bool isSiteDirectoryProject(std::string_view slug) {
  std::string_view s = tv::str::trimSpace(slug);
  if (s.empty()) return true;
  auto db = tv::db::GetDB();
  if (!db) return false;
  std::string sql = fmt::format(
      "SELECT id FROM {} WHERE (slug = ? OR path_prefix = ?) AND status = 1 LIMIT 1",
      db->table("directories"));
  auto dir = db->GetRowPrepared(sql, {tv::Value(s), tv::Value(s)});
  if (dir.ok() && dir.value) return true;
  return activeSiteProjectBySlug(db, s).has_value();
}

// ---- site projects ----

bool isSiteProjectRow(const tv::Map& project) {
  if (rowInt(project, "category_type") == 0) return true;
  int64_t id = rowInt(project, "id");
  auto db = tv::db::GetDB();
  if (!db || id <= 0) return false;
  std::string sql = fmt::format("SELECT id FROM {} WHERE project_id = ? AND status = 1 LIMIT 1",
                                db->table("directories"));
  auto res = db->GetRowPrepared(sql, {id});
  return res.ok() && res.value.has_value();
}

std::string resolveProjectDirectoryPrefix(const tv::Map* project) {
  if (!project) return {};
  int64_t dirID = rowInt(*project, "directory_id");
  if (dirID > 0) {
    if (DirectoryRowPtr dir = getDirectoryByID(dirID)) return rowText(*dir, "path_prefix");
  }
  std::string slug = rowText(*project, "slug");
  // A row that says what it is decides by its kind: a site project
  // (category_type 0, or a project a directory points to) takes its own
  // directory; any other project the default one, whatever its slug. A row
  // without the kind is judged by its slug.
  bool site = project->count("category_type") ? isSiteProjectRow(*project) : isSiteDirectoryProject(slug);
  if (site) {
    if (DirectoryRowPtr root = getDirectoryByPathPrefix(slug)) return rowText(*root, "path_prefix");
    return slug;
  }
  std::string prefix = getCachedDirectories()->defaultPrefix;
  return prefix.empty() ? std::string("doc") : prefix;
}

tv::db::Result<int64_t> getSiteProjectIDByDirectoryID(int64_t directoryID) {
  DirectoryRowPtr dir = getDirectoryByID(directoryID);
  if (!dir) return {0, ErrDirectoryNotFound()};
  auto res = resolveSiteProjectIDFromDirectory(dir.get());
  if (!res.err.ok()) res.value = 0;
  return res;
}

tv::db::Result<int64_t> getSiteProjectIDByPathPrefix(std::string_view prefix) {
  DirectoryRowPtr dir = getDirectoryByPathPrefix(prefix);
  if (!dir) return {0, ErrDirectoryNotFound()};
  auto res = resolveSiteProjectIDFromDirectory(dir.get());
  if (!res.err.ok()) res.value = 0;
  return res;
}

namespace {

// The prefix and slug of a directory row as the site-project steps use them:
// both trimmed of white space; the slug falls back to the prefix when it is
// not text.
struct DirectoryKeys {
  std::string prefix;
  std::string slug;
};

DirectoryKeys directoryKeys(const tv::Map& row) {
  DirectoryKeys k;
  k.prefix = std::string(tv::str::trimSpace(rowText(row, "path_prefix")));
  const std::string* slug = rowString(row, "slug");
  k.slug = slug ? std::string(tv::str::trimSpace(*slug)) : k.prefix;
  return k;
}

struct CreatedProject {
  int64_t id = 0;
  bool inserted = false;  // false: a live site project with the key already existed
};

// Inserts the site project of a directory in one transaction, unless a live
// site project already holds key or prefix. The table does not make slugs
// unique (a deleted project or a user category may hold the same slug), so
// uniqueness among live site projects is kept here: on MySQL the directory's
// row is locked first, which serialises creators of one directory's project,
// and the slug test reads the latest committed rows; on SQLite the
// transaction holds the one connection.
tv::db::Result<CreatedProject> createSiteProject(const tv::db::DatabasePtr& db, int64_t dirID,
                                                 const std::string& key, const std::string& prefix,
                                                 const std::string& name, int64_t owner) {
  auto began = tv::db::Transaction::Begin(db);
  if (!began.ok()) return {{}, began.err};
  tv::db::Transaction& tx = began.value;
  bool mysql = tx.dialect() == tv::db::Dialect::MySQL;
  const std::string projects = tx.table("projects");
  if (mysql && dirID > 0) {
    std::string lock = fmt::format("SELECT id FROM {} WHERE id = ? FOR UPDATE", tx.table("directories"));
    if (auto r = tx.Query(lock, {tv::Value(dirID)}); !r.ok()) return {{}, r.err};
  }
  std::string existing = fmt::format(
      "SELECT id FROM {} WHERE slug = ? AND category_type = 0 AND status = 1 ORDER BY id ASC LIMIT 1{}",
      projects, mysql ? " FOR UPDATE" : "");
  for (const std::string* k : {&key, &prefix}) {
    if (k->empty() || (k == &prefix && *k == key)) continue;
    auto r = tx.Query(existing, {tv::Value(*k)});
    if (!r.ok()) return {{}, r.err};
    if (!r.value.empty()) {
      int64_t id = tv::db::Row(r.value.front()).int64("id");
      if (Error e = tx.Commit(); !e.ok()) return {{}, e};
      return {{id, false}, {}};
    }
  }
  int64_t now = nowUnix();
  std::string insert = fmt::format(
      "INSERT INTO {} (user_id, name, slug, description, category_type, visibility, status, "
      "audit_status, created_at, updated_at) VALUES (?, ?, ?, ?, 0, 'public', 1, 1, ?, ?)",
      projects);
  auto ins = tx.Insert(insert, {tv::Value(owner), tv::Value(name), tv::Value(key), tv::Value(name),
                                tv::Value(now), tv::Value(now)});
  if (!ins.ok()) return {{}, ins.err};
  if (Error e = tx.Commit(); !e.ok()) return {{}, e};
  return {{ins.value, true}, {}};
}

}  // namespace

tv::db::Result<int64_t> resolveSiteProjectIDFromDirectory(const tv::Map* row) {
  if (!row) return {0, ErrDirectoryNotFound()};
  auto db = tv::db::GetDB();
  if (!db) return {0, ErrDatabaseNotInitialized()};

  DirectoryKeys keys = directoryKeys(*row);
  const std::string projects = tv::db::GetTableName("projects");

  int64_t linked = rowInt(*row, "project_id");
  if (linked > 0) {
    std::string sql = fmt::format(
        "SELECT id FROM {} WHERE id = ? AND category_type = 0 AND status = 1", projects);
    if (firstID(db, sql, {tv::Value(linked)}) > 0) return {linked, {}};
  }

  for (const std::string* key : {&keys.slug, &keys.prefix}) {
    if (key->empty()) continue;
    if (auto project = activeSiteProjectBySlug(db, *key)) return {project->id, {}};
  }

  int64_t dirID = rowInt(*row, "id");
  if (dirID > 0) {
    std::string byDirectory = fmt::format(
        "SELECT id FROM {} WHERE directory_id = ? AND category_type = 0 AND status = 1 LIMIT 1",
        projects);
    if (int64_t id = firstID(db, byDirectory, {tv::Value(dirID)}); id > 0) return {id, {}};
    // The link as the database holds it now, not as the cached row saw it.
    std::string byLink = fmt::format(
        "SELECT p.id FROM {} p JOIN {} d ON d.project_id = p.id AND d.status = 1 "
        "WHERE d.id = ? AND p.category_type = 0 AND p.status = 1",
        projects, tv::db::GetTableName("directories"));
    if (int64_t id = firstID(db, byLink, {tv::Value(dirID)}); id > 0) return {id, {}};
  }

  auto created = ensureSiteProjectForDirectory(row);
  if (!created.err.ok() || created.value <= 0) return {0, ErrProjectNotFound()};
  return created;
}

tv::db::Result<int64_t> ensureSiteProjectForDirectory(const tv::Map* row) {
  if (!row) return {0, ErrDirectoryNotFound()};
  auto db = tv::db::GetDB();
  if (!db) return {0, ErrDatabaseNotInitialized()};

  DirectoryKeys keys = directoryKeys(*row);
  const std::string* nameText = rowString(*row, "name");
  std::string name = nameText ? std::string(tv::str::trimSpace(*nameText)) : keys.slug;
  std::string key = keys.slug.empty() ? keys.prefix : keys.slug;
  if (key.empty()) return {0, ErrProjectNotFound()};
  int64_t dirID = rowInt(*row, "id");

  auto linkExisting = [&]() -> int64_t {
    for (const std::string* k : {&key, &keys.prefix}) {
      if (k->empty() || (k == &keys.prefix && *k == key)) continue;
      if (auto project = activeSiteProjectBySlug(db, *k)) {
        repairDirectoryProjectLink(dirID, project->id);
        return project->id;
      }
    }
    return 0;
  };
  if (int64_t id = linkExisting(); id > 0) return {id, {}};

  int64_t owner = 1;
  {
    std::string sql =
        fmt::format("SELECT userid FROM {} ORDER BY userid ASC LIMIT 1", tv::db::GetTableName("users"));
    auto res = db->GetRowPrepared(sql);
    if (res.err.ok() && res.value) owner = rowInt(*res.value, "userid");
  }

  if (name.empty()) name = key;
  auto created = createSiteProject(db, dirID, key, keys.prefix, name, owner);
  if (!created.err.ok()) return {0, created.err};
  if (!created.value.inserted) {
    // Another request created it first: link that one.
    repairDirectoryProjectLink(dirID, created.value.id);
    return {created.value.id, {}};
  }

  repairDirectoryProjectLink(dirID, created.value.id);
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] refresh after ensure site project failed: {}", err.message());
  }
  return {created.value.id, {}};
}

void repairDirectoryProjectLink(int64_t directoryID, int64_t projectID) {
  if (directoryID < 1 || projectID < 1) return;
  auto db = tv::db::GetDB();
  if (!db) return;
  DirectoryRowPtr dir = getDirectoryByID(directoryID);
  if (!dir) return;
  int64_t current = rowInt(*dir, "project_id");
  if (current == projectID) return;
  if (current > 0) {
    // A link to a live site project is never replaced.
    std::string sql = fmt::format("SELECT category_type FROM {} WHERE id = ? AND status = 1",
                                  tv::db::GetTableName("projects"));
    auto res = db->GetRowPrepared(sql, {tv::Value(current)});
    if (res.err.ok() && res.value && rowInt(*res.value, "category_type") == 0) return;
  }
  std::string update = fmt::format("UPDATE {} SET project_id = ?, updated_at = ? WHERE id = ?",
                                   tv::db::GetTableName("directories"));
  (void)db->UpdatePrepared(update, {tv::Value(projectID), tv::Value(nowUnix()), tv::Value(directoryID)});
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] refresh after repair project link failed: {}", err.message());
  }
}

}  // namespace tv::site
