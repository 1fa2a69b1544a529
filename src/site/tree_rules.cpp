/*
 * Builds an id-keyed map of the category tree and judges new parents and moves by following parent
 * links in it. The checks of a single parent or move read the levels held in the map, while the
 * check of a batch recounts levels from the links, with the planned parents laid over them. Climbs
 * and walks are bounded by a step count or a set of visited ids, so looping links still end.
 */
#include "site/tree_rules.h"

#include <functional>
#include <set>

#include "base/strings.h"
#include "db/row.h"
#include "site/directories.h"

namespace tv::site {

DirectoryIDMap directoryIDMap(const std::vector<DirectoryNode>& nodes) {
  DirectoryIDMap m;
  for (const auto& node : nodes) m[node.dir.id] = node;
  return m;
}

DirectoryIDMap directoryIDMap(const std::vector<tv::Map>& rows) {
  std::vector<data::Directory> dirs;
  dirs.reserve(rows.size());
  for (const auto& row : rows) dirs.push_back(data::Directory::fromRow(tv::db::Row(row)));
  return directoryIDMap(directoryTree(dirs));
}

Error validatePublicCategoryParent(int64_t parentID, const DirectoryIDMap& m) {
  if (parentID < 1) return {};
  auto it = m.find(parentID);
  if (it == m.end()) return Error::make(kErrParentMissing);
  // A child of a level 3 parent would sit at level 4.
  if (it->second.level >= kMaxDirectoryLevel) return Error::make(kErrDepthLimit);
  return {};
}

bool isDirectoryDescendant(const DirectoryIDMap& m, int64_t a, int64_t b) {
  if (a < 1 || b < 1 || a == b) return false;
  int64_t cur = b;
  // Four climbs at most: a level 3 directory has three ancestors, and looping links must not run
  // on.
  for (int step = 0; step <= kMaxDirectoryLevel; ++step) {
    auto it = m.find(cur);
    if (it == m.end()) return false;
    int64_t parent = it->second.dir.parentID;
    if (parent < 1) return false;
    if (parent == a) return true;
    cur = parent;
  }
  return false;
}

int64_t maxDirectoryDescendantRelativeDepth(const DirectoryIDMap& m, int64_t id) {
  auto self = m.find(id);
  if (self == m.end()) return 0;
  int64_t own = self->second.level, best = 0;
  for (const auto& [other, row] : m) {
    if (other == id || !isDirectoryDescendant(m, id, other)) continue;
    best = std::max(best, row.level - own);
  }
  return best;
}

Error validatePublicCategoryMove(int64_t id, int64_t newParentID, const DirectoryIDMap& m) {
  if (m.find(id) == m.end()) return Error::make(kErrCategoryMissing);
  int64_t level = 0;
  if (newParentID > 0) {
    if (Error e = validatePublicCategoryParent(newParentID, m); !e.ok()) return e;
    // The parent check has just found this id, so at() cannot throw.
    level = m.at(newParentID).level + 1;
  }
  // Moving a directory that has one level of children under a level 2 parent gives 3 + 1 = 4,
  // which is refused.
  if (level + maxDirectoryDescendantRelativeDepth(m, id) > kMaxDirectoryLevel) return Error::make(kErrMoveDepthLimit);
  return {};
}

Error validateTreeAfterMoves(const DirectoryIDMap& m, const std::map<int64_t, int64_t>& newParents) {
  auto parentOf = [&](int64_t id) -> int64_t {
    auto moved = newParents.find(id);
    if (moved != newParents.end()) return moved->second;
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second.dir.parentID;
  };
  for (const auto& [id, row] : m) {
    int64_t level = 0;
    std::set<int64_t> seen{id};
    // A parent absent from the map ends the climb, so the directory below it counts as a root.
    for (int64_t p = parentOf(id); p > 0 && m.count(p); p = parentOf(p)) {
      if (!seen.insert(p).second) return Error::make(kErrMoveLoop);
      ++level;
    }
    if (level > kMaxDirectoryLevel) return Error::make(kErrMoveDepthLimit);
  }
  return {};
}

std::vector<int64_t> collectDescendantIDs(const std::vector<std::pair<int64_t, int64_t>>& idParent, int64_t id) {
  std::map<int64_t, std::vector<int64_t>> children;
  for (const auto& [child, parent] : idParent)
    if (parent > 0) children[parent].push_back(child);
  std::vector<int64_t> out{id};
  std::set<int64_t> seen{id};
  std::function<void(int64_t)> walk = [&](int64_t at) {
    auto it = children.find(at);
    if (it == children.end()) return;
    for (int64_t c : it->second) {
      if (!seen.insert(c).second) continue;
      out.push_back(c);
      walk(c);
    }
  };
  walk(id);
  return out;
}

std::string replaceLogicalPathPrefix(std::string_view path, std::string_view oldPrefix, std::string_view newPrefix) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  p = std::string(str::trim(p, "/"));
  if (p.empty()) return p;
  if (p == oldPrefix) return std::string(newPrefix);
  // The slash test keeps the old prefix news from matching newsroom/a, while news/a becomes
  // press/a when the new prefix is press.
  if (str::hasPrefix(p, oldPrefix) && p.size() > oldPrefix.size() && p[oldPrefix.size()] == '/')
    return std::string(newPrefix) + "/" + p.substr(oldPrefix.size() + 1);
  return p;
}

}  // namespace tv::site
