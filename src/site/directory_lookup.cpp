// Lookups over the cached roots and the site project of a directory.
#include <algorithm>
#include <array>
#include <optional>

#include "base/busy.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/directories.h"
#include "data/projects.h"
#include "db/row.h"
#include "db/transaction.h"
#include "site/directories.h"

namespace tv::site {

namespace {

int64_t nowUnix() { return tv::clock::nowUnix(); }

// The active site project with this slug, if any. A failed read throws
// tv::ServerBusy: it is no answer to whether the slug names a project.
std::optional<tv::data::Project> activeSiteProjectBySlug(const tv::db::DatabasePtr& db, std::string_view slug) {
  if (!db) return std::nullopt;
  return readOrBusy(tv::data::projects::activeBySlug(*db, slug, tv::data::ProjectKind::Site), "site project");
}

// The id a lookup found; 0 for none. A failed read throws tv::ServerBusy,
// so that no project is made for a directory whose own was not read.
int64_t idOr0(Result<std::optional<int64_t>> found) {
  std::optional<int64_t> id = readOrBusy(std::move(found), "site project");
  return id ? *id : 0;
}

// The index in the snapshot of the cached root with this slug, prefix ("/"
// trimmed) or id; -1 for none.
ptrdiff_t findBySlug(const DirectorySnapshot& snap, std::string_view slug) {
  for (size_t i = 0; i < snap.directories.size(); ++i) {
    const auto& s = snap.directories[i].slug;
    if (s && *s == slug) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

ptrdiff_t findByPathPrefix(const DirectorySnapshot& snap, std::string_view p) {
  std::string_view trimmed = tv::str::trim(p, "/");
  if (trimmed.empty()) return -1;
  for (size_t i = 0; i < snap.directories.size(); ++i) {
    if (snap.directories[i].pathPrefix == trimmed) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

ptrdiff_t findByID(const DirectorySnapshot& snap, int64_t id) {
  for (size_t i = 0; i < snap.directories.size(); ++i) {
    if (snap.directories[i].id == id) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

DirectoryRowPtr rowAt(const DirectorySnapshotPtr& snap, ptrdiff_t i) {
  return i < 0 ? nullptr : DirectoryRowPtr(snap, &snap->rows[static_cast<size_t>(i)]);
}

DirectoryPtr directoryAt(const DirectorySnapshotPtr& snap, ptrdiff_t i) {
  return i < 0 ? nullptr : DirectoryPtr(snap, &snap->directories[static_cast<size_t>(i)]);
}

// The active directory of any level with this id from the database.
DirectoryPtr storedDirectory(int64_t id) {
  auto db = tv::db::GetDB();
  if (!db) return nullptr;
  auto dir = readOrBusy(tv::data::directories::activeByID(*db, id), "directory");
  if (!dir) return nullptr;
  return std::make_shared<const tv::data::Directory>(std::move(*dir));
}

// The row form of a directory read from the database, for the callers that
// still take rows.
tv::Map directoryRow(const tv::data::Directory& d) {
  tv::Map m{{"id", d.id},
            {"parent_id", d.parentID},
            {"path_prefix", d.pathPrefix},
            {"description", d.description},
            {"icon", d.icon},
            {"sort_order", d.sortOrder},
            {"visible", d.visible ? 1 : 0},
            {"is_default", d.isDefault ? 1 : 0},
            {"project_id", d.projectID},
            {"document_count", d.documentCount}};
  if (d.slug) m["slug"] = *d.slug;
  if (d.name) m["name"] = *d.name;
  return m;
}

}  // namespace

// ---- lookups ----

DirectoryRowPtr getDirectoryByPathPrefix(std::string_view p) {
  DirectorySnapshotPtr snap = getCachedDirectories();
  return rowAt(snap, findByPathPrefix(*snap, p));
}

DirectoryPtr findDirectoryByPathPrefix(std::string_view p) {
  DirectorySnapshotPtr snap = getCachedDirectories();
  return directoryAt(snap, findByPathPrefix(*snap, p));
}

DirectoryRowPtr getDirectoryByID(int64_t id) {
  if (id <= 0) return nullptr;
  DirectorySnapshotPtr snap = getCachedDirectories();
  if (ptrdiff_t i = findByID(*snap, id); i >= 0) return rowAt(snap, i);
  DirectoryPtr stored = storedDirectory(id);
  return stored ? std::make_shared<const tv::Map>(directoryRow(*stored)) : nullptr;
}

DirectoryPtr findDirectoryByID(int64_t id) {
  if (id <= 0) return nullptr;
  DirectorySnapshotPtr snap = getCachedDirectories();
  if (ptrdiff_t i = findByID(*snap, id); i >= 0) return directoryAt(snap, i);
  return storedDirectory(id);
}

int64_t resolveDirectoryID(std::string_view name, int64_t id) {
  if (id > 0 && findDirectoryByID(id)) return id;
  if (name.empty()) return 0;
  DirectorySnapshotPtr snap = getCachedDirectories();
  if (ptrdiff_t i = findByPathPrefix(*snap, name); i >= 0) return snap->directories[static_cast<size_t>(i)].id;
  if (ptrdiff_t i = findBySlug(*snap, name); i >= 0) return snap->directories[static_cast<size_t>(i)].id;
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
  if (findByPathPrefix(*snap, segment) >= 0) return true;
  if (isReservedURLPrefix(segment)) return false;
  if (findBySlug(*snap, segment) >= 0) return true;
  return activeSiteProjectBySlug(tv::db::GetDB(), segment).has_value();
}

bool isSiteDirectoryProject(std::string_view slug) {
  std::string_view s = tv::str::trimSpace(slug);
  if (s.empty()) return true;
  auto db = tv::db::GetDB();
  if (!db) return false;
  if (readOrBusy(tv::data::directories::activeSlugOrPrefixTaken(*db, s), "directory")) return true;
  return activeSiteProjectBySlug(db, s).has_value();
}

// ---- site projects ----

bool isSiteProject(const tv::data::Project& project) {
  if (project.categoryType == 0) return true;
  auto db = tv::db::GetDB();
  if (!db || project.id <= 0) return false;
  return readOrBusy(tv::data::directories::activeLinkTo(*db, project.id), "directory link");
}

bool isSiteProjectRow(const tv::Map& project) {
  return isSiteProject(tv::data::Project::fromRow(tv::db::Row(project)));
}

std::string projectDirectoryPrefix(const tv::data::Project& project, bool kindKnown) {
  if (project.directoryID > 0) {
    if (DirectoryPtr dir = findDirectoryByID(project.directoryID)) return dir->pathPrefix;
  }
  // A row that says what it is decides by its kind: a site project
  // (category_type 0, or a project a directory points to) takes its own
  // directory; any other project the default one, whatever its slug. A row
  // without the kind is judged by its slug.
  bool site = kindKnown ? isSiteProject(project) : isSiteDirectoryProject(project.slug);
  return projectDirectoryPrefix(project, std::nullopt, site);
}

std::string projectDirectoryPrefix(const tv::data::Project& project, const std::optional<std::string>& directoryPrefix,
                                   bool siteProject) {
  if (project.directoryID > 0 && directoryPrefix) return *directoryPrefix;
  const std::string& slug = project.slug;
  if (siteProject) {
    if (DirectoryPtr root = findDirectoryByPathPrefix(slug)) return root->pathPrefix;
    return slug;
  }
  std::string prefix = getCachedDirectories()->defaultPrefix;
  return prefix.empty() ? std::string("doc") : prefix;
}

std::string resolveProjectDirectoryPrefix(const tv::Map* project) {
  if (!project) return {};
  tv::db::Row row(*project);
  return projectDirectoryPrefix(tv::data::Project::fromRow(row), row.has("category_type"));
}

tv::db::Result<int64_t> getSiteProjectIDByDirectoryID(int64_t directoryID) {
  DirectoryPtr dir = findDirectoryByID(directoryID);
  if (!dir) return {0, ErrDirectoryNotFound()};
  auto res = resolveSiteProjectID(*dir);
  if (!res.err.ok()) res.value = 0;
  return res;
}

tv::db::Result<int64_t> getSiteProjectIDByPathPrefix(std::string_view prefix) {
  DirectoryPtr dir = findDirectoryByPathPrefix(prefix);
  if (!dir) return {0, ErrDirectoryNotFound()};
  auto res = resolveSiteProjectID(*dir);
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

DirectoryKeys directoryKeys(const tv::data::Directory& dir) {
  DirectoryKeys k;
  k.prefix = std::string(tv::str::trimSpace(dir.pathPrefix));
  k.slug = dir.slug ? std::string(tv::str::trimSpace(*dir.slug)) : k.prefix;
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
tv::db::Result<CreatedProject> createSiteProject(const tv::db::DatabasePtr& db, int64_t dirID, const std::string& key,
                                                 const std::string& prefix, const std::string& name, int64_t owner) {
  auto began = tv::db::Transaction::Begin(db);
  if (!began.ok()) return {{}, began.err};
  tv::db::Transaction& tx = began.value;
  bool mysql = tx.dialect() == tv::db::Dialect::MySQL;
  if (mysql && dirID > 0) {
    if (Error e = tv::data::directories::lockForUpdate(tx, dirID); !e.ok()) return {{}, e};
  }
  for (const std::string* k : {&key, &prefix}) {
    if (k->empty() || (k == &prefix && *k == key)) continue;
    auto r = tv::data::projects::activeSiteProjectBySlugLocked(tx, *k);
    if (!r.ok()) return {{}, r.err};
    if (r.value) {
      if (Error e = tx.Commit(); !e.ok()) return {{}, e};
      return {{*r.value, false}, {}};
    }
  }
  auto ins = tv::data::projects::insertSiteProject(tx, owner, name, key, name, nowUnix());
  if (!ins.ok()) return {{}, ins.err};
  if (Error e = tx.Commit(); !e.ok()) return {{}, e};
  return {{ins.value, true}, {}};
}

}  // namespace

tv::db::Result<int64_t> resolveSiteProjectIDFromDirectory(const tv::Map* row) {
  if (!row) return {0, ErrDirectoryNotFound()};
  return resolveSiteProjectID(tv::data::Directory::fromRow(tv::db::Row(*row)));
}

tv::db::Result<int64_t> resolveSiteProjectID(const tv::data::Directory& dir) {
  const tv::data::Directory* row = &dir;
  auto db = tv::db::GetDB();
  if (!db) return {0, ErrDatabaseNotInitialized()};

  DirectoryKeys keys = directoryKeys(*row);
  int64_t linked = row->projectID;
  if (linked > 0) {
    if (idOr0(tv::data::projects::activeSiteProjectID(*db, linked)) > 0) return {linked, {}};
  }

  for (const std::string* key : {&keys.slug, &keys.prefix}) {
    if (key->empty()) continue;
    if (auto project = activeSiteProjectBySlug(db, *key)) return {project->id, {}};
  }

  int64_t dirID = row->id;
  if (dirID > 0) {
    if (int64_t id = idOr0(tv::data::projects::activeSiteProjectOfDirectory(*db, dirID)); id > 0) return {id, {}};
    // The link as the database holds it now, not as the cached row saw it.
    if (int64_t id = idOr0(tv::data::projects::activeSiteProjectLinkedFrom(*db, dirID)); id > 0) return {id, {}};
  }

  auto created = ensureSiteProject(*row);
  if (!created.err.ok() || created.value <= 0) return {0, ErrProjectNotFound()};
  return created;
}

tv::db::Result<int64_t> ensureSiteProjectForDirectory(const tv::Map* row) {
  if (!row) return {0, ErrDirectoryNotFound()};
  return ensureSiteProject(tv::data::Directory::fromRow(tv::db::Row(*row)));
}

tv::db::Result<int64_t> ensureSiteProject(const tv::data::Directory& dir) {
  const tv::data::Directory* row = &dir;
  auto db = tv::db::GetDB();
  if (!db) return {0, ErrDatabaseNotInitialized()};

  DirectoryKeys keys = directoryKeys(*row);
  std::string name = row->name ? std::string(tv::str::trimSpace(*row->name)) : keys.slug;
  std::string key = keys.slug.empty() ? keys.prefix : keys.slug;
  if (key.empty()) return {0, ErrProjectNotFound()};
  int64_t dirID = row->id;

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
    std::string sql = fmt::format("SELECT userid FROM {} ORDER BY userid ASC LIMIT 1", tv::db::GetTableName("users"));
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
  DirectoryPtr dir = findDirectoryByID(directoryID);
  if (!dir) return;
  int64_t current = dir->projectID;
  if (current == projectID) return;
  if (current > 0) {
    // A link to a live site project is never replaced.
    auto kind = tv::data::projects::activeCategoryType(*db, current);
    if (!kind.ok() || (kind.value && *kind.value == 0)) return;
  }
  tv::ignoreError(tv::data::directories::setProjectLink(*db, directoryID, projectID, nowUnix()));
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] refresh after repair project link failed: {}", err.message());
  }
}

}  // namespace tv::site
