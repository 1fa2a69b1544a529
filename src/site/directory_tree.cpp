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
#include "db/row.h"
#include "site/directories.h"

namespace tv::site {

// ---- tree ----

namespace {

// Place of one row in the hierarchy. The defaults double as the answer for a parent that is absent
// or too deep, so rootID 0 on a row with a parent means that its root was not reached.
struct Meta {
  int64_t level = 0;
  std::string fullSlug;
  int64_t rootID = 0;
};

// The deepest parent step followed: a row three levels below its root still
// reaches the root, a longer chain is cut there.
constexpr int kMaxParentSteps = 3;

// Computes Meta by recursing from a row to its parents and memoising each result, so siblings
// share the work done for their ancestors. It keeps pointers into the vector given to the
// constructor, which must outlive it and must not be resized meanwhile.
class HierarchyMeta {
 public:
  explicit HierarchyMeta(const std::vector<data::Directory>& rows) {
    // With duplicate ids the last row wins, so all rows of that id get the same Meta.
    for (const auto& row : rows) byID_[row.id] = &row;
  }

  // Callers start with depth 0 and the recursion adds one per parent. With root 1 "docs" and its
  // child 5 "api", meta(5, 0) first resolves row 1 to level 0, "docs", root 1, then returns level
  // 1, "docs/api", root 1.
  Meta meta(int64_t id, int depth) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    auto rowIt = byID_.find(id);
    // The depth test also ends the recursion when parents form a loop. This empty result is not
    // memoised, since the same id may still resolve when asked for at a smaller depth.
    if (depth > kMaxParentSteps || rowIt == byID_.end()) return Meta{};
    const data::Directory& row = *rowIt->second;
    std::string slug = row.slug.value_or("");
    Meta m;
    if (row.parentID > 0) {
      Meta p = meta(row.parentID, depth + 1);
      m.level = p.level + 1;
      std::string joined = p.fullSlug + "/" + slug;
      // Trimming drops the slash left over when either side is empty: "" and "api" give "api",
      // "docs" and "" give "docs".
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
  std::unordered_map<int64_t, const data::Directory*> byID_;
  std::unordered_map<int64_t, Meta> memo_;
};

// The id breaks ties, so the order does not depend on how the input was sorted; only rows equal in
// both fields keep their input order.
bool siblingLess(const data::Directory* a, const data::Directory* b) {
  if (a->sortOrder != b->sortOrder) return a->sortOrder < b->sortOrder;
  return a->id < b->id;
}

// The indices of rows in tree order: depth-first from the roots, siblings
// by sort_order then id; rows no root reaches are left out.
std::vector<size_t> treeOrder(const std::vector<data::Directory>& rows) {
  std::vector<const data::Directory*> roots;
  std::unordered_map<int64_t, std::vector<const data::Directory*>> children;
  for (const auto& row : rows) {
    // A row whose parent is not in rows is filed under that id here, but no walk step ever looks
    // it up.
    if (row.parentID > 0) {
      children[row.parentID].push_back(&row);
    } else {
      roots.push_back(&row);
    }
  }
  std::stable_sort(roots.begin(), roots.end(), siblingLess);
  for (auto& [id, group] : children) std::stable_sort(group.begin(), group.end(), siblingLess);

  // Depth-first walk with an explicit stack; each row is emitted at most once,
  // so duplicate ids or a parent loop cannot repeat a subtree forever.
  std::vector<size_t> out;
  out.reserve(rows.size());
  std::unordered_set<const data::Directory*> emitted;
  // The stack is filled in reverse so that the first sibling is popped first. With roots 1 and 2,
  // and 3 and 4 below 1, it starts as [2, 1], becomes [2, 4, 3] and yields 1, 3, 4, 2.
  std::vector<const data::Directory*> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const data::Directory* row = stack.back();
    stack.pop_back();
    // A row can be stacked twice when two rows share the id of its parent; the second pop is
    // dropped here.
    if (!emitted.insert(row).second) continue;
    // The pointers point into the contiguous storage of rows, so the difference is the row's
    // index.
    out.push_back(static_cast<size_t>(row - rows.data()));
    auto it = children.find(row->id);
    if (it == children.end()) continue;
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
      if (!emitted.count(*c)) stack.push_back(*c);
    }
  }
  return out;
}

std::vector<data::Directory> typed(const std::vector<tv::Map>& rows) {
  std::vector<data::Directory> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(data::Directory::fromRow(tv::db::Row(row)));
  return out;
}

}  // namespace

std::vector<DirectoryNode> directoryTree(const std::vector<data::Directory>& rows) {
  HierarchyMeta hm(rows);
  std::vector<DirectoryNode> nodes;
  nodes.reserve(rows.size());
  for (const auto& row : rows) {
    Meta m = hm.meta(row.id, 0);
    nodes.push_back(DirectoryNode{row, m.level, std::move(m.fullSlug), m.rootID});
  }
  // A single row is returned even if its parent is absent, whereas treeOrder would leave it out.
  if (rows.size() < 2) return nodes;
  std::vector<DirectoryNode> out;
  out.reserve(nodes.size());
  // Moving out of nodes is sound because treeOrder yields an index at most once and reads rows,
  // not nodes.
  for (size_t i : treeOrder(rows)) out.push_back(std::move(nodes[i]));
  return out;
}

std::vector<tv::Map> enrichDirectoryHierarchyMeta(const std::vector<tv::Map>& rows) {
  if (rows.empty()) return rows;
  // dirs[i] is the typed form of rows[i]; the indices treeOrder derives from dirs therefore also
  // fit out.
  std::vector<data::Directory> dirs = typed(rows);
  HierarchyMeta hm(dirs);
  std::vector<tv::Map> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    Meta m = hm.meta(dirs[i].id, 0);
    tv::Map copy = rows[i];
    copy["level"] = tv::Value(m.level);
    copy["full_slug"] = tv::Value(m.fullSlug);
    copy["root_id"] = tv::Value(m.rootID);
    copy["is_root"] = tv::Value(m.level == 0);
    out.push_back(std::move(copy));
  }
  if (out.size() < 2) return out;
  std::vector<tv::Map> ordered;
  ordered.reserve(out.size());
  for (size_t i : treeOrder(dirs)) ordered.push_back(std::move(out[i]));
  return ordered;
}

std::vector<tv::Map> sortDirectoriesTreeOrder(const std::vector<tv::Map>& rows) {
  if (rows.size() < 2) return rows;
  std::vector<tv::Map> out;
  out.reserve(rows.size());
  // treeOrder returns indices, not pointers, so the temporary typed list may be gone while the
  // loop runs.
  for (size_t i : treeOrder(typed(rows))) out.push_back(rows[i]);
  return out;
}

// ---- statistics ----

namespace {

// The count, or the error of the first read that failed (a part of the sum
// is no count).
tv::db::Result<int64_t> countDocuments(const tv::db::DatabasePtr& db, int64_t directoryID, int64_t siteProjectID) {
  if (!db) return {0, {}};
  int64_t total = 0;
  // Without a site project only the user categories are counted: 12 project documents and 5 in
  // user categories give 17, or 5 when the id is 0.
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

// Unlike refreshDirectoryStats, which logs a failed count, this throws through readOrBusy.
int64_t countDocumentsInPublicCategory(const tv::db::DatabasePtr& db, int64_t directoryID, int64_t siteProjectID) {
  return readOrBusy(countDocuments(db, directoryID, siteProjectID), "directory document count");
}

namespace {

// Not a plain read: resolveSiteProjectID may create the missing project, link it and refresh the
// directory cache. An error result becomes 0, but a ServerBusy thrown on the way passes through.
int64_t siteProjectOrZero(const data::Directory& dir) {
  auto res = resolveSiteProjectID(dir);
  return !res.err.ok() ? 0 : res.value;
}

}  // namespace

// Stores a new count in the database without refreshing the cache for it; the caller does that.
void refreshDirectoryStats(int64_t directoryID) {
  if (directoryID < 1) return;
  auto db = tv::db::GetDB();
  if (!db) return;
  DirectoryPtr dir = findDirectoryByID(directoryID);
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
  // Holding the snapshot keeps this list alive and unchanged even if resolving a project publishes
  // a new one during the loop.
  DirectorySnapshotPtr snap = getCachedDirectories();
  for (const auto& dir : snap->directories) refreshDirectoryStats(dir.id);
  // One refresh after the loop makes the stored counts visible to cache readers.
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
    data::Directory dir = data::Directory::fromRow(tv::db::Row(row));
    tv::Map copy = row;
    // Queries run for each row, and a failed count throws, so no partly updated list is returned.
    copy["document_count"] = tv::Value(countDocumentsInPublicCategory(db, dir.id, siteProjectOrZero(dir)));
    out.push_back(std::move(copy));
  }
  return out;
}

// ---- navigation ----

namespace {

// The entries with the index of their row in the snapshot.
std::vector<std::pair<size_t, ConfiguredDirectory>> configuredOf(const DirectorySnapshot& snap) {
  std::vector<std::pair<size_t, ConfiguredDirectory>> out;
  for (size_t i = 0; i < snap.directories.size(); ++i) {
    const data::Directory& dir = snap.directories[i];
    const std::string& prefix = dir.pathPrefix;
    // Skipped rows make positions in out differ from those in the snapshot, which is why the index
    // travels with the entry: if row 0 is hidden, the first pair holds index 1.
    if (prefix.empty() || !dir.visible) continue;
    ConfiguredDirectory entry;
    entry.id = dir.id;
    // The prefix stands in only for an absent name or slug; an empty text is kept.
    entry.name = dir.name.value_or(prefix);
    entry.slug = dir.slug.value_or(prefix);
    entry.pathPrefix = prefix;
    entry.description = dir.description;
    entry.icon = dir.icon.empty() ? std::string("bx bx-folder") : dir.icon;
    entry.order = dir.sortOrder;
    entry.url = "/" + prefix;
    out.emplace_back(i, std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<ConfiguredDirectory> configuredDirectoryList() {
  std::vector<ConfiguredDirectory> out;
  for (auto& [i, entry] : configuredOf(*getCachedDirectories())) out.push_back(std::move(entry));
  return out;
}

ConfiguredDirectories getConfiguredDirectories() {
  // One snapshot serves the default prefix, the entries and the raw rows, so the index from
  // configuredOf addresses the matching row below.
  DirectorySnapshotPtr snap = getCachedDirectories();
  ConfiguredDirectories result;
  result.defaultPrefix = snap->defaultPrefix;
  for (const auto& [i, d] : configuredOf(*snap)) {
    tv::Map entry;
    // The id as the row holds it (the file may keep it as text).
    entry["id"] = tv::db::Row(snap->rows[i]).value("id");
    entry["name"] = tv::Value(d.name);
    entry["slug"] = tv::Value(d.slug);
    entry["path_prefix"] = tv::Value(d.pathPrefix);
    entry["alias"] = entry["name"];
    entry["description"] = tv::Value(d.description);
    entry["icon"] = tv::Value(d.icon);
    entry["order"] = tv::Value(d.order);
    // Constant because configuredOf has already dropped the hidden roots.
    entry["visible"] = tv::Value(true);
    entry["url"] = tv::Value(d.url);
    result.directories.push_back(std::move(entry));
  }
  return result;
}

}  // namespace tv::site
