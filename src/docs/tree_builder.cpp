#include "docs/tree_builder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/busy.h"
#include "base/clock.h"
#include "base/rebuilder.h"
#include "base/strings.h"
#include "data/projects.h"
#include "docs/tree.h"
#include "docs/tree_rules.h"
#include "site/kept_pages.h"

namespace tv::docs {

namespace {

std::optional<std::string> findTreeKey(std::string_view name);

using TreeTable = std::map<std::string, BuiltTreePtr>;

tv::Published<TreeTable>& builtTrees() {
  static auto* trees = new tv::Published<TreeTable>();  // outlives the builder's thread
  return *trees;
}

// What the builder is asked for, and what readers wait on.
struct Schedule {
  std::mutex mu;
  std::condition_variable published;  // a tree was published, or a build ended
  // Site projects without a root of their own that readers named, by
  // stored slug: each is a real row, so the set is bounded by the site.
  std::set<std::string> projects;
  // Directories readers are waiting for, first in the builder's order.
  std::map<std::string, int> waiting;
  uint64_t asked = 0;     // tickets handed to readers that wait
  uint64_t finished = 0;  // the ticket the last finished build began after
  uint64_t ended = 0;     // builds ended
  // The directories the running build makes and on which database: a
  // reader waiting for one of them waits for this build to end rather than
  // asking for another.
  std::set<std::string> building;
  const db::Database* buildingOn = nullptr;
};
Schedule& schedule() {
  static Schedule* s = new Schedule();  // outlives the builder's thread
  return *s;
}

std::atomic<uint64_t> treeBuilds{0};
// A change was announced since the last build began.
std::atomic<bool> treesAnnounced{false};
// When the last build ended with a failed read (steady clock ticks, 0 for
// none): the next reader after kIncompleteTreeRetry asks for another, so
// that a change a failed build missed is not left out until the next one.
std::atomic<int64_t> failedBuildAt{0};

// The key of a cached root: its prefix, else its slug.
std::string rootKey(const data::Directory& row) {
  return row.pathPrefix.empty() ? row.slug.value_or("") : row.pathPrefix;
}

const data::Directory* rootNamed(const site::DirectorySnapshot& snap, std::string_view name, bool byPrefix) {
  for (const data::Directory& row : snap.directories) {
    const std::string* v = byPrefix ? &row.pathPrefix : (row.slug ? &*row.slug : nullptr);
    if (v && !v->empty() && *v == name) return &row;
  }
  return nullptr;
}

std::vector<TreeItem> nestTree(TreeBuilder& builder, const std::string& directory, const std::string& subpath,
                               BuiltTree& tree, TreeTrail& trail) {
  std::vector<TreeItem> out;
  if (trail.size() > 16) return out;
  out = builder.listing(directory, subpath);
  for (size_t i = 0; i < out.size(); i++) {
    TreeItem& item = out[i];
    trail.push_back(static_cast<uint32_t>(i));
    if (item.document) {
      tree.documentTrail.emplace(item.id.value_or(0), trail);
    } else if (!item.path.empty()) {
      tree.folderTrail.emplace(str::asciiLower(item.path), trail);
      item.children = nestTree(builder, directory, item.path, tree, trail);
    }
    trail.pop_back();
  }
  return out;
}

// The walk of the finished tree (its documents in order), where each
// document first stands in it, and each folder's first document.
void indexWalk(BuiltTree& tree, const std::vector<TreeItem>& level) {
  for (const TreeItem& item : level) {
    if (item.document) {
      tree.walkIndex.emplace(item.id.value_or(0), tree.walk.size());
      tree.walk.push_back(&item);
    } else {
      indexWalk(tree, item.children);
    }
  }
}

void indexFolders(BuiltTree& tree) {
  // Documents of one folder follow each other in the walk, so only the
  // folders a path does not share with the one before are new.
  std::string previous;
  for (size_t i = 0; i < tree.walk.size(); i++) {
    std::string lower = str::asciiLower(tree.walk[i]->path);
    size_t same = 0;
    while (same < lower.size() && same < previous.size() && lower[same] == previous[same]) same++;
    for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1))
      if (slash >= same) tree.folderFirst.emplace(lower.substr(0, slash + 1), i);
    previous = std::move(lower);
  }
}

// The tree of one directory, on the builder's thread; its reads are the
// builder's own, a bounded number whatever the folders.
BuiltTreePtr buildTree(const db::DatabasePtr& db, const std::string& directory,
                       const site::DirectorySnapshotPtr& directories, uint64_t settings) {
  auto tree = std::make_shared<BuiltTree>();
  tree->directory = directory;
  tree->directories = directories;
  tree->settings = settings;
  tree->source = db.get();
  TreeBuilder builder(db);
  TreeTrail trail;
  tree->items = nestTree(builder, directory, "", *tree, trail);
  indexWalk(*tree, tree->items);
  indexFolders(*tree);
  tree->complete = builder.complete();
  tree->built = clock::steadyNow();
  return tree;
}

// The kept tree under key when it was read from db; nullptr otherwise (a
// tree of another database handle, a test's earlier site, is none).
BuiltTreePtr keptTree(const db::DatabasePtr& db, const std::string& key) {
  auto table = builtTrees().snapshot();
  if (!table) return nullptr;
  auto it = table->find(key);
  return it == table->end() || it->second->source != db.get() ? nullptr : it->second;
}

void publishTree(const std::string& key, BuiltTreePtr tree) {
  auto cur = builtTrees().snapshot();
  auto next = cur ? std::make_shared<TreeTable>(*cur) : std::make_shared<TreeTable>();
  (*next)[key] = std::move(tree);
  builtTrees().publish(std::move(next));
  Schedule& s = schedule();
  std::lock_guard lock(s.mu);
  s.published.notify_all();
}

// Builds the tree of every directory: every cached root and the site
// projects readers named. A directory a reader waits for goes first, then
// the default one (the home page's), then the rest; each is published as
// soon as it is built. A tree whose build failed a read does not replace a
// whole one. Directories that are gone leave the table. After an
// announced change the pages kept with the trees before are dropped, so
// that the next views show the new ones. A build is published whatever
// was announced while it ran: the change is taken up by the next build,
// readers meanwhile see this one.
void buildAllTrees() {
  const bool announced = treesAnnounced.exchange(false, std::memory_order_acq_rel);
  Schedule& s = schedule();
  uint64_t ticket = 0;
  std::set<std::string> projects;
  {
    std::lock_guard lock(s.mu);
    ticket = s.asked;
    projects = s.projects;
  }
  // Counted first: whoever sees a tree of this build finds it counted.
  treeBuilds.fetch_add(1, std::memory_order_acq_rel);
  db::DatabasePtr db = db::GetDB();
  // Read after the ticket: a reader that waits with it named nothing older.
  site::DirectorySnapshotPtr directories = site::getCachedDirectories();
  const uint64_t settings = db::systemConfigGeneration();
  std::vector<std::string> keys;
  std::set<std::string> wanted;
  if (db) {
    for (const data::Directory& row : directories->directories)
      if (std::string key = rootKey(row); !key.empty() && wanted.insert(key).second) keys.push_back(key);
    for (const std::string& p : projects)
      if (wanted.insert(p).second) keys.push_back(p);
  }
  {
    std::lock_guard lock(s.mu);
    s.building = wanted;
    s.buildingOn = db.get();
  }
  std::set<std::string> gone;
  bool failed = false;
  std::vector<std::string> left = keys;
  while (!left.empty()) {
    auto next = left.begin();
    {
      std::lock_guard lock(s.mu);
      auto waited = std::find_if(left.begin(), left.end(), [&](const std::string& k) {
        auto w = s.waiting.find(k);
        return w != s.waiting.end() && w->second > 0;
      });
      if (waited != left.end()) next = waited;
      else if (auto d = std::find(left.begin(), left.end(), directories->defaultPrefix); d != left.end()) next = d;
    }
    const std::string key = *next;
    left.erase(next);
    // A named site project that is no longer one (or now has a root) has
    // no tree of its own.
    if (projects.count(key)) {
      // Kept when the lookup failed: the next build asks again.
      if (std::optional<std::string> now = findTreeKey(key); now && *now != key) {
        gone.insert(key);
        continue;
      }
    }
    BuiltTreePtr tree = buildTree(db, key, directories, settings);
    if (!tree->complete) failed = true;
    BuiltTreePtr kept = keptTree(db, key);
    if (!tree->complete && kept && kept->complete) continue;
    publishTree(key, std::move(tree));
  }
  failedBuildAt.store(failed ? clock::steadyNow().time_since_epoch().count() : 0, std::memory_order_release);
  auto cur = builtTrees().snapshot();
  auto table = std::make_shared<TreeTable>();
  if (cur)
    for (const auto& [key, tree] : *cur)
      if (wanted.count(key) && !gone.count(key)) table->emplace(key, tree);
  builtTrees().publish(std::move(table));
  {
    std::lock_guard lock(s.mu);
    for (const std::string& key : gone) s.projects.erase(key);
    s.building.clear();
    s.buildingOn = nullptr;
    s.ended++;
    s.finished = std::max(s.finished, ticket);
    s.published.notify_all();
  }
  if (announced) site::dropKeptPages();
}

// The one builder of the trees, off the readers' road: changes are
// coalesced, and nothing is built without one.
Rebuilder& treeRebuilder() {
  static Rebuilder* r = new Rebuilder("docs trees", buildAllTrees, std::chrono::milliseconds(0));
  return *r;
}

const BuiltTreePtr& emptyTree() {
  static const BuiltTreePtr empty = std::make_shared<const BuiltTree>();
  return empty;
}

// A reader's wait for a tree no build holds yet bounds a builder that
// hangs; the builder makes the tree waited for first.
constexpr std::chrono::seconds kFirstTreeWait{30};

// Whether the tree was built on what holds now, and no build since failed
// a read longer ago than the retry; a tree that is not is still served
// while the builder makes the next.
bool current(const BuiltTree& tree) {
  if (tree.directories != site::getCachedDirectories()) return false;
  if (tree.settings != db::systemConfigGeneration()) return false;
  const int64_t failed = failedBuildAt.load(std::memory_order_acquire);
  return failed == 0 ||
         clock::steadyNow().time_since_epoch().count() - failed <
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(kIncompleteTreeRetry).count();
}

}  // namespace

namespace {

// The key of the directory a name answers to, "" for none, and none at all
// when a read it needed failed (which is no answer either way).
std::optional<std::string> findTreeKey(std::string_view name) {
  if (name.empty()) return "";
  site::DirectorySnapshotPtr snap = site::getCachedDirectories();
  if (const data::Directory* row = rootNamed(*snap, str::trim(name, "/"), true)) return rootKey(*row);
  if (site::isReservedURLPrefix(name)) return "";
  if (const data::Directory* row = rootNamed(*snap, name, false)) return rootKey(*row);
  db::DatabasePtr db = db::GetDB();
  if (!db) return "";
  auto project = data::projects::activeBySlug(*db, name, data::ProjectKind::Site);
  if (!project.ok()) return std::nullopt;
  if (!project.value) return "";
  if (int64_t dir = project.value->directoryID; dir > 0)
    for (const data::Directory& row : snap->directories)
      if (row.id == dir) return rootKey(row);
  // The slug as stored, whatever spelling the database matched.
  auto stored = data::projects::activePrefix(*db, project.value->id);
  if (!stored.ok()) return std::nullopt;
  if (!stored.value) return "";
  std::string slug = stored.value->slug;
  if (slug.empty()) return "";
  if (const data::Directory* row = rootNamed(*snap, slug, true)) return rootKey(*row);
  if (const data::Directory* row = rootNamed(*snap, slug, false)) return rootKey(*row);
  return slug;
}

// A tree whose build could not read all it needed stands for no tree: the
// reader is answered busy rather than shown a directory without documents.
const BuiltTreePtr& whole(const BuiltTreePtr& tree) {
  if (!tree->complete) throw ServerBusy("the directory's tree could not be built");
  return tree;
}

}  // namespace

std::string treeDirectoryKey(std::string_view name) { return findTreeKey(name).value_or(""); }

BuiltTreePtr directoryTree(const db::DatabasePtr& db, std::string_view directory) {
  if (!db) return emptyTree();
  // A directory named by its own key (as the pages name it) is found
  // without a lookup.
  if (BuiltTreePtr tree = keptTree(db, std::string(directory))) {
    if (!current(*tree)) treeRebuilder().changed();
    return whole(tree);
  }
  const std::optional<std::string> found = findTreeKey(directory);
  if (!found) throw ServerBusy("the tree's directory could not be looked up");
  const std::string& key = *found;
  if (key.empty()) return emptyTree();
  if (BuiltTreePtr tree = keptTree(db, key)) {
    if (!current(*tree)) treeRebuilder().changed();
    return whole(tree);
  }
  // None yet (a start, a new directory, another database handle): a build
  // that begins after the ticket makes it, this directory first.
  Schedule& s = schedule();
  const bool root =
      rootNamed(*site::getCachedDirectories(), key, true) || rootNamed(*site::getCachedDirectories(), key, false);
  uint64_t ticket = 0, ended = 0;
  bool running = false;
  {
    std::lock_guard lock(s.mu);
    if (!root) s.projects.insert(key);
    s.waiting[key]++;
    running = s.building.count(key) && s.buildingOn == db.get();
    if (running) ended = s.ended;
    else ticket = ++s.asked;
  }
  if (!running) treeRebuilder().changed();
  BuiltTreePtr tree;
  {
    std::unique_lock lock(s.mu);
    s.published.wait_for(lock, kFirstTreeWait, [&] {
      tree = keptTree(db, key);
      return tree || (running ? s.ended > ended : s.finished >= ticket);
    });
    if (--s.waiting[key] <= 0) s.waiting.erase(key);
  }
  // A known directory whose first tree did not come in time is not one
  // without documents.
  if (!tree) throw ServerBusy("the directory's first tree is not built yet");
  return whole(tree);
}

void startDirectoryTrees() { treeRebuilder().changed(); }

void announceTreeChange() {
  // Readers keep the last built trees until the builder has the next.
  treesAnnounced.store(true, std::memory_order_release);
  treeRebuilder().changed();
}

bool awaitDirectoryTrees(std::chrono::milliseconds timeout) { return treeRebuilder().awaitCurrent(timeout); }

uint64_t documentTreeBuilds() { return treeBuilds.load(std::memory_order_acquire); }

std::optional<KeptTreeLevel> keptTreeListing(const db::DatabasePtr& db, const std::string& directory,
                                             const std::string& subpath, size_t offset, size_t limit) {
  if (!db) return std::nullopt;
  BuiltTreePtr tree = directoryTree(db, directory);
  const std::vector<TreeItem>* level = &tree->items;
  if (!subpath.empty()) {
    auto it = tree->folderTrail.find(str::asciiLower(subpath));
    if (it == tree->folderTrail.end()) return std::nullopt;
    const TreeItem* folder = nullptr;
    for (uint32_t at : it->second) {
      if (at >= level->size()) return std::nullopt;
      folder = &(*level)[at];
      if (folder->document) return std::nullopt;
      level = &folder->children;
    }
    // The listing answers the path as written: another spelling lists nothing.
    if (!folder || folder->path != subpath) return std::nullopt;
  }
  KeptTreeLevel out;
  out.total = level->size();
  out.offset = std::min(offset, out.total);
  size_t end = out.offset + std::min(limit, out.total - out.offset);
  out.items.reserve(end - out.offset);
  for (size_t i = out.offset; i < end; i++) out.items.push_back(&(*level)[i]);
  out.tree = std::move(tree);
  return out;
}

std::optional<KeptNeighbours> keptTreeNeighbours(const db::DatabasePtr& db, const std::string& directory, int64_t id) {
  BuiltTreePtr tree = directoryTree(db, directory);
  auto at = tree->walkIndex.find(id);
  if (at == tree->walkIndex.end()) return std::nullopt;
  const std::vector<const TreeItem*>& walk = tree->walk;
  KeptNeighbours out;
  size_t i = at->second;
  if (i > 0) out.prev = navDocSummaryFromTreeItem(walk[i - 1]);
  if (i + 1 < walk.size()) out.next = navDocSummaryFromTreeItem(walk[i + 1]);
  return out;
}

}  // namespace tv::docs
