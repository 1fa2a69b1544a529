// The directories' built trees and when they are built. One builder thread
// off the readers' road makes the tree of every directory of the site: at
// start-up, after an announced change of what readers see, and when a
// reader finds the directory list, the settings or the database handle
// changed since the last build; a site nobody changes builds nothing. Each
// tree is kept under its directory's own key (the canonical prefix of the
// cached root, or the stored slug of a site project without one), never
// under the spelling a request used, so the table holds one tree per real
// directory. Readers always get the last built tree; only a directory no
// build holds yet waits, for its own tree (which the builder makes first).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/published.h"
#include "base/value.h"
#include "db/database.h"
#include "docs/tree_rules.h"
#include "site/directories.h"

namespace tv::docs {

// The tree's markup as a page shows it (one document marked, or one folder
// open), per language and page, as the page's tree template renders it
// under one parsed template set; filled by the page views.
struct TreeFragments {
  std::shared_ptr<const void> set;  // the parsed template set it came from
  std::unordered_map<std::string, std::shared_ptr<const std::string>> html;
  size_t bytes = 0;
};

// Positions, level by level, of the entries on the way to a tree entry.
using TreeTrail = std::vector<uint32_t>;

// The built tree of one directory: each folder with its children, every
// document in walk order, and where each document and folder sits.
struct BuiltTree {
  BuiltTree() = default;
  BuiltTree(const BuiltTree&) = delete;  // walk points into items
  BuiltTree& operator=(const BuiltTree&) = delete;
  std::string directory;  // its key: the prefix its addresses are under
  std::vector<TreeItem> items;
  std::vector<const TreeItem*> walk;              // the documents of items, in walk order
  std::unordered_map<int64_t, size_t> walkIndex;  // first place of each id in walk
  // By folder path ending in "/", lower case (the directory's key first):
  // the place in walk of the first document below it.
  std::unordered_map<std::string, size_t> folderFirst;
  std::unordered_map<int64_t, TreeTrail> documentTrail;    // the way to each document
  std::unordered_map<std::string, TreeTrail> folderTrail;  // by folder path, lower case
  // What it was built on: a reader who finds another of these asks for the
  // next build (and is served this one meanwhile).
  site::DirectorySnapshotPtr directories;
  uint64_t settings = 0;         // db::systemConfigGeneration()
  const void* source = nullptr;  // the database handle it was read from
  // False when a read of its build failed (that part lists nothing): such a
  // tree is served only while no whole one exists. After a build with a
  // failed read, a reader later than kIncompleteTreeRetry asks for another.
  bool complete = true;
  std::chrono::steady_clock::time_point built;
  mutable tv::Published<TreeFragments> fragments;
};
using BuiltTreePtr = std::shared_ptr<const BuiltTree>;

inline constexpr std::chrono::seconds kIncompleteTreeRetry{5};

// The key of the directory a name stands for, as the tree route and the
// pages name it: a cached root by its prefix ("/" trimmed) or slug, else an
// active site project by its slug (the root it belongs to, when it has one);
// "" when it names none.
std::string treeDirectoryKey(std::string_view name);

// The directory's last built tree, never built in the caller's request (an
// empty tree for a name that is no directory).
BuiltTreePtr directoryTree(const db::DatabasePtr& db, std::string_view directory);

// Starts the build of every directory's tree, off the caller's thread, and
// returns at once (start-up).
void startDirectoryTrees();
// A change of what readers see: the builder makes every tree afresh, then
// drops the kept pages built on the trees before.
void announceTreeChange();
// Waits until a build that began after every change asked for so far has
// ended; false when timeout passed first.
bool awaitDirectoryTrees(std::chrono::milliseconds timeout);
// The number of tree builds so far (all on the builder's thread), each
// counted as it begins, before it publishes a tree.
uint64_t documentTreeBuilds();

// A slice [offset, offset + limit) of one level of a directory's tree as
// the document pages keep it (the same items the tree route lists), with
// the level's size; nothing when the sub-path (slashes trimmed) names no
// folder of it exactly.
struct KeptTreeLevel {
  BuiltTreePtr tree;  // keeps the items alive
  std::vector<const TreeItem*> items;
  size_t total = 0, offset = 0;
};
std::optional<KeptTreeLevel> keptTreeListing(const db::DatabasePtr& db, const std::string& directory,
                                             const std::string& subpath, size_t offset, size_t limit);
// The navigation summaries before and after the first place of document id
// in the walk of the directory's kept tree (null at the ends); nothing when
// the walk does not reach it.
struct KeptNeighbours {
  tv::Value prev, next;
};
std::optional<KeptNeighbours> keptTreeNeighbours(const db::DatabasePtr& db, const std::string& directory, int64_t id);

}  // namespace tv::docs
