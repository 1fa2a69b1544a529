// The public directory tree (categories): the directory rows, the process-wide
// cache of the root directories backed by ./cache/directories.json, lookups by
// id, path prefix and name, the default directory, the site project of a
// directory, the tree order and the document statistics.
//
// The cache keeps each root twice: as the row the database gave (tv::Map,
// the cache file's form) and typed (data::Directory, read once when the
// snapshot is made). Rows handed out by the cache are shared by every caller
// and never modified; operations that add fields make new rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/directories.h"
#include "data/projects.h"
#include "db/database.h"

namespace tv::site {

// One row shared with the cache (nullptr: none). It keeps the snapshot it
// came from alive, so it stays valid after the cache is replaced.
using DirectoryRowPtr = std::shared_ptr<const tv::Map>;
// The same for the typed directory.
using DirectoryPtr = std::shared_ptr<const data::Directory>;

// The cached roots (in root-query order) and the default directory prefix.
struct DirectorySnapshot {
  std::vector<tv::Map> rows;
  std::vector<data::Directory> directories;  // rows typed, in the same order
  std::string defaultPrefix;
};
using DirectorySnapshotPtr = std::shared_ptr<const DirectorySnapshot>;

// Fills directories from rows.
void typeDirectorySnapshot(DirectorySnapshot& snap);

// A directory with its place in the tree.
struct DirectoryNode {
  data::Directory dir;
  int64_t level = 0;     // 0 for a root
  std::string fullSlug;  // the slugs from the root down, "/"-joined
  int64_t rootID = 0;
  bool isRoot() const { return level == 0; }
};

// The file behind the memory cache (relative to the working directory).
extern const char* const kDirectoryCacheFile;

// The fixed errors of the directory store.
Error ErrDirectoryNotFound();       // "directory not found"
Error ErrDatabaseNotInitialized();  // "database not initialized"
Error ErrProjectNotFound();         // "project not found"

// ---- the cache ----

// The memory cache is a published snapshot: readers never wait for a refresh,
// and no lock is held across a query or a file read.

// Start-up: fills the memory cache from the file, or refreshes it from the
// database when the file cannot be read or parsed.
void InitDirectoryCache();
// Reloads the roots from the database, writes the file and, only when the
// file was written, replaces the memory cache. A failing query changes
// nothing (the last good list stays in memory and in the file) and is
// returned, as is a write error. Of two refreshes at once, the one that
// began later wins: an older list never replaces a newer one, in memory or
// in the file.
Error RefreshDirectoryCache();
// The cached roots and default prefix: memory, else the file, else the
// database (never nullptr). When none of them has a list (the database did
// not answer and none was ever kept) it throws tv::ServerBusy. The router
// calls this on every request.
DirectorySnapshotPtr getCachedDirectories();

// ---- loaders ----

// Active roots ordered by sort_order, id, or the query error (no database:
// no rows, no error).
tv::db::Result<std::vector<tv::Map>> queryActiveDirectories(const tv::db::DatabasePtr& db);
// Every active row reachable from an active root, with the tree fields
// (level, full_slug, root_id, is_root), in tree order; a failed read throws
// tv::ServerBusy.
std::vector<tv::Map> loadAllActiveDirectories(const tv::db::DatabasePtr& db);
// The same typed.
std::vector<DirectoryNode> loadDirectoryTree(const tv::db::DatabasePtr& db);

// The first root marked default with a non-empty prefix, else the prefix of
// the row with the greatest id, else "".
std::string resolveDefaultDirectoryPrefix(const std::vector<data::Directory>& rows);
std::string resolveDefaultDirectoryPrefix(const std::vector<tv::Map>& rows);
// The path prefix of the row with the greatest id ("" for no rows).
std::string resolveLatestDirectoryPrefix(const std::vector<data::Directory>& rows);
std::string resolveLatestDirectoryPrefix(const std::vector<tv::Map>& rows);

// ---- lookups ----

// A lookup that has to ask the database and cannot read it throws
// tv::ServerBusy (answered busy): a failed read never answers "no such
// directory" or "no such project".

// The cached root whose path prefix equals p with "/" trimmed (case-sensitive).
DirectoryRowPtr getDirectoryByPathPrefix(std::string_view p);
DirectoryPtr findDirectoryByPathPrefix(std::string_view p);
// A cached root with that id, else the active database row of any level.
DirectoryRowPtr getDirectoryByID(int64_t id);
DirectoryPtr findDirectoryByID(int64_t id);
// The directory id named by id (when it exists) or by name (prefix, root
// slug, site project slug); 0 when nothing matches.
int64_t resolveDirectoryID(std::string_view name, int64_t id);
// One of the reserved first path segments (compared with "/" trimmed, lower case).
bool isReservedURLPrefix(std::string_view segment);
// The reserved first path segments, sorted ascending.
std::vector<std::string> reservedURLPrefixesSorted();
// Whether a first path segment names a directory: a cached root's prefix,
// then (unless reserved) a cached root's slug or an active site project's
// slug. Answered from memory for every cached root.
bool isKnownDirectory(std::string_view segment);

// True when slug names an active directory (slug or path prefix) or an active
// site project; a blank slug is true, no database is false.
bool isSiteDirectoryProject(std::string_view slug);

// ---- site projects ----

// What a project row is: a site project when its category_type is 0 or an
// active directory points to it; everything else (user categories, a user's
// own projects) is not, whatever its slug.
bool isSiteProjectRow(const tv::Map& project);
bool isSiteProject(const data::Project& project);

// The directory prefix of a project row (nullptr: none gives "").
std::string resolveProjectDirectoryPrefix(const tv::Map* project);
// The same of a typed project; kindKnown tells whether its category_type
// was read (a row without it is judged by its slug).
std::string projectDirectoryPrefix(const data::Project& project, bool kindKnown);
// The same from what a statement read beside the project: the path prefix
// of its directory when that directory is active (none otherwise) and
// whether it is a site project. Asks nothing but the cached roots.
std::string projectDirectoryPrefix(const data::Project& project, const std::optional<std::string>& directoryPrefix,
                                   bool siteProject);
tv::db::Result<int64_t> getSiteProjectIDByDirectoryID(int64_t directoryID);
tv::db::Result<int64_t> getSiteProjectIDByPathPrefix(std::string_view prefix);
// Finds the site project of a directory row, creating one when none exists.
tv::db::Result<int64_t> resolveSiteProjectID(const data::Directory& dir);
tv::db::Result<int64_t> resolveSiteProjectIDFromDirectory(const tv::Map* row);
// Finds a site project by the directory's slug or prefix and links it, or
// creates one owned by the lowest user id, links it and refreshes the cache.
// Live site projects keep unique slugs (two requests at once make one
// project); a deleted project or a user category with the slug is no obstacle.
tv::db::Result<int64_t> ensureSiteProject(const data::Directory& dir);
tv::db::Result<int64_t> ensureSiteProjectForDirectory(const tv::Map* row);
// Points the directory at projectID unless it already links a live site project.
void repairDirectoryProjectLink(int64_t directoryID, int64_t projectID);

// ---- tree ----

// The rows with their place in the tree, in tree order.
std::vector<DirectoryNode> directoryTree(const std::vector<data::Directory>& rows);
// Copies of rows with level, full_slug, root_id and is_root, in tree order.
std::vector<tv::Map> enrichDirectoryHierarchyMeta(const std::vector<tv::Map>& rows);
// Depth-first order from the roots, siblings by sort_order then id; rows not
// reachable from a root are dropped (a list of fewer than two rows is kept).
std::vector<tv::Map> sortDirectoriesTreeOrder(const std::vector<tv::Map>& rows);

// ---- statistics ----

// Documents of every status in the site project plus those of the
// directory's active user categories; a failed read throws tv::ServerBusy.
int64_t countDocumentsInPublicCategory(const tv::db::DatabasePtr& db, int64_t directoryID, int64_t siteProjectID);
// Stores the live count in directories.document_count (the cache is not
// refreshed); a count that cannot be read leaves the stored one.
void refreshDirectoryStats(int64_t directoryID);
// Recounts every cached root, then refreshes the cache.
void refreshAllDirectoryStats();
// Copies of rows with document_count set to the live count.
std::vector<tv::Map> enrichPublicCategoryDocCounts(const std::vector<tv::Map>& rows);

// ---- navigation ----

struct ConfiguredDirectories {
  std::vector<tv::Map> directories;  // id, name, slug, path_prefix, alias, description, icon, order, visible, url
  std::string defaultPrefix;
};
// Navigation entries of the visible cached roots with a path prefix.
ConfiguredDirectories getConfiguredDirectories();
// The same entries typed (name and slug fall back to the prefix, the icon
// to "bx bx-folder"; url is "/" and the prefix).
struct ConfiguredDirectory {
  int64_t id = 0;
  std::string name, slug, pathPrefix, description, icon, url;
  int64_t order = 0;
};
std::vector<ConfiguredDirectory> configuredDirectoryList();

// ---- row values ----

// The text of a column: the value when it is text, else "".
std::string rowText(const tv::Map& row, std::string_view key);
// The value when it is text, else nullptr.
const std::string* rowString(const tv::Map& row, std::string_view key);
// toInt64 of a column (0 when missing).
int64_t rowInt(const tv::Map& row, std::string_view key);

}  // namespace tv::site
