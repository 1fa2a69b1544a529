// The memory and file cache of the root directories, and the loaders behind it.
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"

namespace tv::site {

const char* const kDirectoryColumns =
    "id, parent_id, path_prefix, slug, name, description, icon, sort_order, visible, "
    "is_default, project_id, document_count";
const char* const kDirectoryCacheFile = "./cache/directories.json";

Error ErrDirectoryNotFound() { return Error::make("directory not found"); }
Error ErrDatabaseNotInitialized() { return Error::make("database not initialized"); }
Error ErrProjectNotFound() { return Error::make("project not found"); }

namespace {

constexpr const char* kCacheDir = "./cache";

// The memory cache: nullptr until a list has been stored (even an empty one).
// Readers hold the lock only to copy the pointer; snapshots are immutable.
std::shared_mutex gCacheMu;
DirectorySnapshotPtr gCache;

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

int64_t rowInt(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? 0 : tv::toInt64(it->second);
}

// ---- internal steps ----

namespace detail {

Error ensureDirectoryCacheDir() { return tv::fs::mkdirAll(kCacheDir, 0755); }

std::string encodeDirectoryFileCache(const std::vector<tv::Map>& rows,
                                     const std::string& defaultPrefix, int64_t updatedAt) {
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
  std::string text = encodeDirectoryFileCache(rows, defaultPrefix, static_cast<int64_t>(std::time(nullptr)));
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
  snap->defaultPrefix = std::move(defaultPrefix);
  DirectorySnapshotPtr stored = snap;
  DirectorySnapshotPtr old = std::move(snap);
  {
    std::unique_lock lock(gCacheMu);
    gCache.swap(old);
  }
  // The replaced snapshot is released here, outside the lock.
  return stored;
}

void clearMemoryDirectoryCache() {
  DirectorySnapshotPtr old;
  std::unique_lock lock(gCacheMu);
  gCache.swap(old);
}

DirectorySnapshotPtr memoryDirectoryCache() {
  std::shared_lock lock(gCacheMu);
  return gCache;
}

}  // namespace detail

// ---- loaders ----

std::vector<tv::Map> loadActiveDirectories(const tv::db::DatabasePtr& db) {
  if (!db) return {};
  std::string sql = fmt::format(
      "SELECT {} FROM {} WHERE status = 1 AND parent_id = 0 ORDER BY sort_order ASC, id ASC",
      kDirectoryColumns, tv::db::GetTableName("directories"));
  auto res = db->GetAllPrepared(sql);
  if (!res.err.ok()) return {};
  return std::move(res.value);
}

std::vector<tv::Map> loadAllActiveDirectories(const tv::db::DatabasePtr& db) {
  if (!db) return {};
  std::string sql =
      fmt::format("SELECT {} FROM {} WHERE status = 1 ORDER BY sort_order ASC, id ASC",
                  kDirectoryColumns, tv::db::GetTableName("directories"));
  auto res = db->GetAllPrepared(sql);
  if (!res.err.ok()) return {};
  return enrichDirectoryHierarchyMeta(res.value);
}

namespace {

// Index of the row with the greatest id (the earlier of equal ids), or -1.
ptrdiff_t latestRowIndex(const std::vector<tv::Map>& rows) {
  ptrdiff_t best = -1;
  int64_t bestID = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    int64_t id = rowInt(rows[i], "id");
    if (best < 0 || id > bestID) {
      best = static_cast<ptrdiff_t>(i);
      bestID = id;
    }
  }
  return best;
}

}  // namespace

std::string resolveLatestDirectoryPrefix(const std::vector<tv::Map>& rows) {
  ptrdiff_t i = latestRowIndex(rows);
  return i < 0 ? std::string() : rowText(rows[static_cast<size_t>(i)], "path_prefix");
}

std::string resolveDefaultDirectoryPrefix(const std::vector<tv::Map>& rows) {
  for (const auto& row : rows) {
    if (rowInt(row, "is_default") != 1) continue;
    std::string prefix = rowText(row, "path_prefix");
    if (!prefix.empty()) return prefix;
  }
  return resolveLatestDirectoryPrefix(rows);
}

// ---- the cache ----

namespace {

// Loads the roots, chooses the default prefix and writes the file; the memory
// cache is replaced only when the file was written.
Error reloadFromDatabase(DirectorySnapshotPtr& result) {
  std::vector<tv::Map> rows = loadActiveDirectories(tv::db::GetDB());
  std::string prefix = resolveDefaultDirectoryPrefix(rows);
  if (Error err = detail::writeDirectoryFileCache(rows, prefix); !err.ok()) {
    auto loaded = std::make_shared<DirectorySnapshot>();
    loaded->rows = std::move(rows);
    loaded->defaultPrefix = std::move(prefix);
    result = std::move(loaded);
    return err;
  }
  result = detail::setMemoryDirectoryCache(std::move(rows), std::move(prefix));
  return {};
}

}  // namespace

Error RefreshDirectoryCache() {
  DirectorySnapshotPtr loaded;
  return reloadFromDatabase(loaded);
}

void InitDirectoryCache() {
  DirectorySnapshot fromFile;
  if (detail::readDirectoryFileCache(fromFile)) {
    detail::setMemoryDirectoryCache(std::move(fromFile.rows), std::move(fromFile.defaultPrefix));
    return;
  }
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] init refresh failed: {}", err.message());
  }
}

DirectorySnapshotPtr getCachedDirectories() {
  if (DirectorySnapshotPtr snap = detail::memoryDirectoryCache()) return snap;

  DirectorySnapshot fromFile;
  if (detail::readDirectoryFileCache(fromFile)) {
    return detail::setMemoryDirectoryCache(std::move(fromFile.rows), std::move(fromFile.defaultPrefix));
  }

  DirectorySnapshotPtr loaded;
  if (Error err = reloadFromDatabase(loaded); !err.ok()) {
    // The memory cache stays empty so that the next call tries again.
    tv::log::info("[DirectoryCache] write file cache failed: {}", err.message());
  }
  return loaded;
}

}  // namespace tv::site
