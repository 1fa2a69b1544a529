// Tree fields and tree order of directory rows, document statistics and the
// navigation entries of the roots.
#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "base/busy.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/directories.h"
#include "data/documents.h"
#include "site/directories.h"

namespace tv::site {

// ---- tree ----

namespace {

struct Meta {
  int64_t level = 0;
  std::string fullSlug;
  int64_t rootID = 0;
};

// The deepest parent step followed: a row three levels below its root still
// reaches the root, a longer chain is cut there.
constexpr int kMaxParentSteps = 3;

class HierarchyMeta {
 public:
  explicit HierarchyMeta(const std::vector<tv::Map>& rows) {
    for (const auto& row : rows) byID_[rowInt(row, "id")] = &row;
  }

  Meta meta(int64_t id, int depth) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    auto rowIt = byID_.find(id);
    if (depth > kMaxParentSteps || rowIt == byID_.end()) return Meta{};
    const tv::Map& row = *rowIt->second;
    std::string slug = rowText(row, "slug");
    int64_t parent = rowInt(row, "parent_id");
    Meta m;
    if (parent > 0) {
      Meta p = meta(parent, depth + 1);
      m.level = p.level + 1;
      std::string joined = p.fullSlug + "/" + slug;
      m.fullSlug = std::string(tv::str::trim(joined, "/"));
      m.rootID = p.rootID;
    } else {
      m.level = 0;
      m.fullSlug = slug;
      m.rootID = id;
    }
    memo_[id] = m;
    return m;
  }

 private:
  std::unordered_map<int64_t, const tv::Map*> byID_;
  std::unordered_map<int64_t, Meta> memo_;
};

bool siblingLess(const tv::Map* a, const tv::Map* b) {
  int64_t sa = rowInt(*a, "sort_order"), sb = rowInt(*b, "sort_order");
  if (sa != sb) return sa < sb;
  return rowInt(*a, "id") < rowInt(*b, "id");
}

}  // namespace

std::vector<tv::Map> enrichDirectoryHierarchyMeta(const std::vector<tv::Map>& rows) {
  if (rows.empty()) return rows;
  HierarchyMeta hm(rows);
  std::vector<tv::Map> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    Meta m = hm.meta(rowInt(row, "id"), 0);
    tv::Map copy = row;
    copy["level"] = tv::Value(m.level);
    copy["full_slug"] = tv::Value(m.fullSlug);
    copy["root_id"] = tv::Value(m.rootID);
    copy["is_root"] = tv::Value(m.level == 0);
    out.push_back(std::move(copy));
  }
  return sortDirectoriesTreeOrder(out);
}

std::vector<tv::Map> sortDirectoriesTreeOrder(const std::vector<tv::Map>& rows) {
  if (rows.size() < 2) return rows;
  std::vector<const tv::Map*> roots;
  std::unordered_map<int64_t, std::vector<const tv::Map*>> children;
  for (const auto& row : rows) {
    int64_t parent = rowInt(row, "parent_id");
    if (parent > 0) {
      children[parent].push_back(&row);
    } else {
      roots.push_back(&row);
    }
  }
  std::stable_sort(roots.begin(), roots.end(), siblingLess);
  for (auto& [id, group] : children) std::stable_sort(group.begin(), group.end(), siblingLess);

  // Depth-first walk with an explicit stack; each row is emitted at most once,
  // so duplicate ids or a parent loop cannot repeat a subtree forever.
  std::vector<tv::Map> out;
  out.reserve(rows.size());
  std::unordered_set<const tv::Map*> emitted;
  std::vector<const tv::Map*> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const tv::Map* row = stack.back();
    stack.pop_back();
    if (!emitted.insert(row).second) continue;
    out.push_back(*row);
    auto it = children.find(rowInt(*row, "id"));
    if (it == children.end()) continue;
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
      if (!emitted.count(*c)) stack.push_back(*c);
    }
  }
  return out;
}

// ---- statistics ----

namespace {

// The count, or the error of the first read that failed (a part of the sum
// is no count).
tv::db::Result<int64_t> countDocuments(const tv::db::DatabasePtr& db, int64_t directoryID, int64_t siteProjectID) {
  if (!db) return {0, {}};
  int64_t total = 0;
  if (siteProjectID > 0) {
    auto res = tv::data::documents::countAllInProject(*db, siteProjectID);
    if (!res.ok()) return res;
    total += res.value;
  }
  auto res = tv::data::documents::countAllInUserCategoriesOf(*db, directoryID);
  if (!res.ok()) return res;
  return {total + res.value, {}};
}

}  // namespace

int64_t countDocumentsInPublicCategory(const tv::db::DatabasePtr& db, int64_t directoryID, int64_t siteProjectID) {
  return readOrBusy(countDocuments(db, directoryID, siteProjectID), "directory document count");
}

namespace {

int64_t siteProjectOrZero(const tv::Map& row) {
  auto res = resolveSiteProjectIDFromDirectory(&row);
  return !res.err.ok() ? 0 : res.value;
}

}  // namespace

void refreshDirectoryStats(int64_t directoryID) {
  if (directoryID < 1) return;
  auto db = tv::db::GetDB();
  if (!db) return;
  DirectoryRowPtr dir = getDirectoryByID(directoryID);
  if (!dir) return;
  // A count that was not read leaves the stored one as it was.
  auto count = countDocuments(db, directoryID, siteProjectOrZero(*dir));
  if (!count.ok()) {
    tv::log::info("[DirectoryStats] count of directory {} failed: {}", directoryID, count.err.message());
    return;
  }
  tv::ignoreError(
      tv::data::directories::setDocumentCount(*db, directoryID, count.value, static_cast<int64_t>(std::time(nullptr))));
}

void refreshAllDirectoryStats() {
  DirectorySnapshotPtr snap = getCachedDirectories();
  for (const auto& row : snap->rows) refreshDirectoryStats(rowInt(row, "id"));
  if (Error err = RefreshDirectoryCache(); !err.ok()) {
    tv::log::info("[DirectoryCache] refresh after all stats update failed: {}", err.message());
  }
}

std::vector<tv::Map> enrichPublicCategoryDocCounts(const std::vector<tv::Map>& rows) {
  auto db = tv::db::GetDB();
  if (!db || rows.empty()) return rows;
  std::vector<tv::Map> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    tv::Map copy = row;
    copy["document_count"] = tv::Value(countDocumentsInPublicCategory(db, rowInt(row, "id"), siteProjectOrZero(row)));
    out.push_back(std::move(copy));
  }
  return out;
}

// ---- navigation ----

ConfiguredDirectories getConfiguredDirectories() {
  DirectorySnapshotPtr snap = getCachedDirectories();
  ConfiguredDirectories result;
  result.defaultPrefix = snap->defaultPrefix;
  for (const auto& row : snap->rows) {
    std::string prefix = rowText(row, "path_prefix");
    if (prefix.empty() || rowInt(row, "visible") != 1) continue;
    const std::string* name = rowString(row, "name");
    const std::string* slug = rowString(row, "slug");
    std::string icon = rowText(row, "icon");
    if (icon.empty()) icon = "bx bx-folder";
    tv::Map entry;
    entry["id"] = row.count("id") ? row.find("id")->second : tv::Value();
    entry["name"] = tv::Value(name ? *name : prefix);
    entry["slug"] = tv::Value(slug ? *slug : prefix);
    entry["path_prefix"] = tv::Value(prefix);
    entry["alias"] = entry["name"];
    entry["description"] = tv::Value(rowText(row, "description"));
    entry["icon"] = tv::Value(icon);
    entry["order"] = tv::Value(rowInt(row, "sort_order"));
    entry["visible"] = tv::Value(true);
    entry["url"] = tv::Value("/" + prefix);
    result.directories.push_back(std::move(entry));
  }
  return result;
}

}  // namespace tv::site
