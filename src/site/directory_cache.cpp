// The memory and file cache of the root directories, and the loaders behind it.
#include <mutex>
#include <utility>

#include "base/busy.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "data/directories.h"
#include "db/row.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"

namespace tv::site {

const char* const kDirectoryCacheFile = "./cache/directories.json";

Error ErrDirectoryNotFound() { return Error::make("directory not found"); }
Error ErrDatabaseNotInitialized() { return Error::make("database not initialized"); }
Error ErrProjectNotFound() { return Error::make("project not found"); }

namespace {

constexpr const char* kCacheDir = "./cache";

// The memory cache: nullptr until a list has been stored (even an empty one).
// Snapshots are immutable; readers copy the pointer.
tv::Published<DirectorySnapshot> gCache;

// Serialises the landing of refreshes (file write, then publication), so the
// file and the memory cache take lists in ticket order. Queries run outside.
std::mutex gLandMu;
uint64_t gLandedTicket = 0;

}  // namespace

// ---- row values ----

const std::string* rowString(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->second.isString()) return nullptr;
  return &it->second.asString();
}

std::string rowText(const tv::Map& row, std::string_view key) {
  const std::string* s = rowString(row, key);
  return s ? *s : std::string();
}

int64_t rowInt(const tv::Map& row, std::string_view key) { return tv::db::Row(row).int64(key); }

void typeDirectorySnapshot(DirectorySnapshot& snap) {
  snap.directories.clear();
  snap.directories.reserve(snap.rows.size());
  for (const auto& row : snap.rows) snap.directories.push_back(tv::data::Directory::fromRow(tv::db::Row(row)));
}

// ---- internal steps ----

namespace detail {

Error ensureDirectoryCacheDir() { return tv::fs::mkdirAll(kCacheDir, 0755); }

std::string encodeDirectoryFileCache(const std::vector<tv::Map>& rows, const std::string& defaultPrefix,
                                     int64_t updatedAt) {
  tv::json::ordered j = tv::json::ordered::object();
  j["default_directory"] = defaultPrefix;
  j["updated_at"] = updatedAt;
  tv::json::ordered list = tv::json::ordered::array();
  for (const auto& row : rows) list.push_back(tv::json::toJSON(tv::Value(row)));
  j["directories"] = std::move(list);
  return tv::json::encodeIndent(j, 2);
}

Error writeDirectoryFileCache(const std::vector<tv::Map>& rows, const std::string& defaultPrefix) {
  if (Error err = ensureDirectoryCacheDir(); !err.ok()) return err;
  std::string text = encodeDirectoryFileCache(rows, defaultPrefix, tv::clock::nowUnix());
  return tv::fs::writeFileAtomic(kDirectoryCacheFile, text, 0644);
}

bool parseDirectoryFileCache(std::string_view text, DirectorySnapshot& out) {
  tv::json::ordered j;
  if (!tv::json::parseOrdered(text, j)) return false;
  DirectorySnapshot snap;
  if (j.is_null()) {
    out = std::move(snap);
    return true;
  }
  if (!j.is_object()) return false;
  // Members match without regard to letter case, as a record decode does;
  // a later duplicate wins. updated_at and unknown members are ignored.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    if (tv::str::equalFold(it.key(), "default_directory")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return false;
      snap.defaultPrefix = v.get<std::string>();
    } else if (tv::str::equalFold(it.key(), "directories")) {
      snap.rows.clear();
      if (v.is_null()) continue;
      if (!v.is_array()) return false;
      snap.rows.reserve(v.size());
      for (const auto& e : v) {
        if (e.is_null()) {
          snap.rows.emplace_back();
        } else if (e.is_object()) {
          snap.rows.push_back(tv::json::fromJSON(e).asMap());
        } else {
          return false;
        }
      }
    }
  }
  typeDirectorySnapshot(snap);
  out = std::move(snap);
  return true;
}

bool readDirectoryFileCache(DirectorySnapshot& out) {
  std::string text;
  if (!tv::fs::readFile(kDirectoryCacheFile, text).ok()) return false;
  return parseDirectoryFileCache(text, out);
}

DirectorySnapshotPtr setMemoryDirectoryCache(std::vector<tv::Map> rows, std::string defaultPrefix) {
  auto snap = std::make_shared<DirectorySnapshot>();
  snap->rows = std::move(rows);
  typeDirectorySnapshot(*snap);
  snap->defaultPrefix = std::move(defaultPrefix);
  gCache.publish(snap);
  return snap;
}

void clearMemoryDirectoryCache() { gCache.invalidate(); }

DirectorySnapshotPtr memoryDirectoryCache() { return gCache.snapshot(); }

}  // namespace detail

// ---- loaders ----

tv::db::Result<std::vector<tv::Map>> queryActiveDirectories(const tv::db::DatabasePtr& db) {
  if (!db) return {};
  return tv::data::directories::activeRoots(*db);
}

std::vector<tv::Map> loadAllActiveDirectories(const tv::db::DatabasePtr& db) {
  if (!db) return {};
  return enrichDirectoryHierarchyMeta(readOrBusy(tv::data::directories::activeByOrder(*db), "directories"));
}

std::vector<DirectoryNode> loadDirectoryTree(const tv::db::DatabasePtr& db) {
  if (!db) return {};
  return directoryTree(readOrBusy(tv::data::directories::activeDirectories(*db), "directories"));
}

namespace {

// The row with the greatest id (the earlier of equal ids), or nullptr.
const tv::data::Directory* latestRow(const std::vector<tv::data::Directory>& rows) {
  const tv::data::Directory* best = nullptr;
  for (const auto& row : rows) {
    if (!best || row.id > best->id) best = &row;
  }
  return best;
}

std::vector<tv::data::Directory> typedRows(const std::vector<tv::Map>& rows) {
  DirectorySnapshot snap;
  snap.rows = rows;
  typeDirectorySnapshot(snap);
  return std::move(snap.directories);
}

}  // namespace

std::string resolveLatestDirectoryPrefix(const std::vector<tv::data::Directory>& rows) {
  const tv::data::Directory* latest = latestRow(rows);
  return latest ? latest->pathPrefix : std::string();
}

std::string resolveLatestDirectoryPrefix(const std::vector<tv::Map>& rows) {
  return resolveLatestDirectoryPrefix(typedRows(rows));
}

std::string resolveDefaultDirectoryPrefix(const std::vector<tv::data::Directory>& rows) {
  for (const auto& row : rows) {
    if (row.isDefault && !row.pathPrefix.empty()) return row.pathPrefix;
  }
  return resolveLatestDirectoryPrefix(rows);
}

std::string resolveDefaultDirectoryPrefix(const std::vector<tv::Map>& rows) {
  return resolveDefaultDirectoryPrefix(typedRows(rows));
}

// ---- the cache ----

namespace {

// Loads the roots, chooses the default prefix and writes the file; the memory
// cache is replaced only when the file was written. result is the loaded
// snapshot (nullptr when the query failed). A refresh that began before one
// that already landed changes nothing: its list is older.
Error reloadFromDatabase(DirectorySnapshotPtr& result) {
  uint64_t ticket = gCache.begin();
  auto loaded = queryActiveDirectories(tv::db::GetDB());
  if (!loaded.err.ok()) {
    result = nullptr;
    return errorf("load directories: {}", loaded.err.message());
  }
  auto snap = std::make_shared<DirectorySnapshot>();
  snap->rows = std::move(loaded.value);
  typeDirectorySnapshot(*snap);
  snap->defaultPrefix = resolveDefaultDirectoryPrefix(snap->directories);
  result = snap;
  std::lock_guard land(gLandMu);
  if (ticket < gLandedTicket) {
    if (DirectorySnapshotPtr current = gCache.snapshot()) result = std::move(current);
    return {};
  }
  if (Error err = detail::writeDirectoryFileCache(snap->rows, snap->defaultPrefix); !err.ok()) return err;
  gLandedTicket = ticket;
  gCache.publish(snap, ticket);
  return {};
}

// Fills the memory cache from the file unless a refresh landed meanwhile.
// False when the file cannot be read or parsed.
bool fillFromFile(DirectorySnapshotPtr& result) {
  uint64_t ticket = gCache.begin();
  DirectorySnapshot fromFile;
  if (!detail::readDirectoryFileCache(fromFile)) return false;
  auto snap = std::make_shared<const DirectorySnapshot>(std::move(fromFile));
  std::lock_guard land(gLandMu);
  if (ticket < gLandedTicket) {
    DirectorySnapshotPtr current = gCache.snapshot();
    result = current ? current : snap;
    return true;
  }
  gLandedTicket = ticket;
  gCache.publish(snap, ticket);
  result = snap;
  return true;
}

}  // namespace

Error RefreshDirectoryCache() {
  DirectorySnapshotPtr loaded;
  return reloadFromDatabase(loaded);
}

void InitDirectoryCache() {
  DirectorySnapshotPtr fromFile;
  if (fillFromFile(fromFile)) return;
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] init refresh failed: {}", err.message());
  }
}

DirectorySnapshotPtr getCachedDirectories() {
  if (DirectorySnapshotPtr snap = detail::memoryDirectoryCache()) return snap;

  DirectorySnapshotPtr fromFile;
  if (fillFromFile(fromFile)) return fromFile;

  DirectorySnapshotPtr loaded;
  Error err = reloadFromDatabase(loaded);
  if (!loaded) {
    // The query failed and no list was ever kept: which roots exist is not
    // known (an empty list would turn every directory away). Nothing is
    // cached, the next call tries again.
    throw ServerBusy("directory cache: " + err.message());
  }
  if (!err.ok()) {
    // The memory cache stays empty so that the next call tries again.
    tv::log::info("[DirectoryCache] write file cache failed: {}", err.message());
  }
  return loaded;
}

}  // namespace tv::site
