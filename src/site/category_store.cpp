/*
 * Carries out the category writes: create, save, the older save form and delete. Each takes the
 * process-wide mutex, opens one transaction, checks and writes through it and ends in commit; any
 * earlier return leaves the transaction uncommitted. A save checks all entries against the stored
 * tree, then the moves combined, and only then writes, renaming a category before saving its other
 * fields. A rename also carries the new slug into path prefixes, the site project and document
 * paths. Results travel as a refusal whose empty key means success.
 */
#include "site/category_store.h"

#include <mutex>
#include <optional>
#include <set>

#include "base/strings.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/transaction.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/tree_rules.h"

namespace tv::site {

namespace {

using tv::db::Transaction;

// The category writes of this process run one at a time, so two saves or
// creates never pass the same checks side by side.
std::mutex g_writeMu;

// A count of -1 means the message has no number to fill in.
CategoryRefusal refuse(std::string key, std::string arg = {}, int64_t count = -1) {
  return {std::move(key), std::move(arg), count};
}
// The database's own message travels as the text argument, beside a fixed key.
CategoryRefusal dbFailure(const Error& e) { return refuse("admin_public_categories_db_failed", e.message()); }

// Slugs are compared and stored in this form, so " Docs " and "docs" count as the same slug.
std::string lowerTrim(std::string_view s) { return str::asciiLower(str::trimSpace(s)); }

// The active tree as the transaction sees it, with the tree fields.
tv::Result<DirectoryIDMap> loadTree(Transaction& tx) {
  // Read through the transaction, so a reload after a rename sees the slugs and prefixes just
  // written, though nothing is committed yet.
  auto rows = data::directories::activeDirectories(tx);
  if (!rows.ok()) return {{}, rows.err};
  return {directoryIDMap(directoryTree(rows.value)), {}};
}

tv::Result<std::vector<int64_t>> descendantsOf(Transaction& tx, int64_t id) {
  auto pairs = data::directories::activeParentLinks(tx);
  if (!pairs.ok()) return {{}, pairs.err};
  return {collectDescendantIDs(pairs.value, id), {}};
}

// Rewrites the logical paths of a project's documents from oldPrefix to
// newPrefix. A rewritten path that another document of the project already
// has is refused before any document is changed.
CategoryRefusal rewriteDocumentPaths(Transaction& tx, int64_t projectID, std::string_view oldPrefix,
                                     std::string_view newPrefix, int64_t now) {
  std::string from(str::trim(oldPrefix, "/")), to(str::trim(newPrefix, "/"));
  // Slashes are trimmed first, so "/docs/" and "docs" count as no change. Success is returned
  // without reading any document.
  if (projectID < 1 || from.empty() || from == to) return {};
  auto docs = data::documents::pathsInProject(tx, projectID);
  if (!docs.ok()) return dbFailure(docs.err);
  std::vector<std::pair<int64_t, std::string>> changes;
  std::set<std::string> unchanged;
  for (const auto& d : docs.value) {
    const std::string& slug = d.slug;
    // A document without a path keeps none and joins neither list, so it cannot cause a clash.
    std::string next = slug.empty() ? slug : replaceLogicalPathPrefix(slug, from, to);
    if (next != slug) changes.emplace_back(d.id, next);
    else if (!slug.empty()) unchanged.insert(normalizeLogicalPath(slug));
  }
  // New paths are compared only with paths that stay, because a path whose document is itself
  // being moved becomes free. Renaming "a" to "b" with documents "a/x" and "b/x" is refused: "b/x"
  // stays and "a/x" would land on it. Both sides are normalized, so different spellings of one
  // path still clash.
  for (const auto& [id, next] : changes)
    if (unchanged.count(normalizeLogicalPath(next))) return refuse("admin_public_categories_path_clash", next);
  for (const auto& [id, next] : changes)
    if (auto r = data::documents::setLogicalPath(tx, id, next, now); !r.ok()) return dbFailure(r.err);
  return {};
}

// The logical path that documents under a directory begin with: the root's
// path prefix followed by the slugs below the root.
std::string documentPathOf(const DirectoryNode& row, std::string_view ownSlug) {
  // With the prefix "docs", the full slug "docs/guide/api" and ownSlug "rest" the result is
  // "docs/guide/rest". Passing the slug separately lets the caller build the old and the new path
  // from the same row. A root gives just its prefix.
  std::string prefix = row.dir.pathPrefix;
  std::vector<std::string> segs = str::split(row.fullSlug, "/");
  if (segs.size() <= 1) return prefix;
  // The prefix already stands for the root's segment, and it may differ from the root's slug.
  segs.erase(segs.begin());
  segs.back() = std::string(ownSlug);
  return prefix + "/" + str::join(segs, "/");
}

// Changes a category's slug with everything that hangs on it: the path
// prefix of a root's tree, the site project's slug and the logical paths of
// the documents of the site project and of the root's user categories.
CategoryRefusal renameCategory(Transaction& tx, int64_t id, int64_t targetParent, std::string_view newSlug,
                               const DirectoryNode& row, const DirectoryIDMap& m, int64_t now) {
  std::string s = lowerTrim(newSlug);
  if (s.empty()) return refuse("admin_public_categories_slug_required");
  if (!isValidCategorySlug(s)) return refuse("admin_public_categories_name_invalid");
  // An unchanged slug is a success without any write.
  if (s == row.dir.slug.value_or("")) return {};
  bool root = row.level == 0 || row.dir.parentID < 1;
  int64_t projectID = row.dir.projectID;
  if (root) {
    // The query leaves out this category's own id, so only another root can block the rename.
    auto taken = data::directories::activeRootTakenByOther(tx, s, id);
    if (!taken.ok()) return dbFailure(taken.err);
    if (taken.value) return refuse("admin_public_categories_exists");
    if (isReservedURLPrefix(s)) return refuse("admin_public_categories_reserved_error", s);
    if (projectID > 0) {
      auto used = data::projects::slugTakenByOther(tx, s, projectID);
      if (!used.ok()) return dbFailure(used.err);
      if (used.value) return refuse("admin_public_categories_project_slug_exists", s);
    }
    // The old prefix is what existing document paths begin with, and it need not equal the slug. A
    // root with slug "docs" and prefix "manual" renamed to "guide" turns "manual/intro" into
    // "guide/intro". The slug serves only when no prefix is stored.
    std::string old = row.dir.pathPrefix;
    if (old.empty()) old = row.dir.slug.value_or("");
    // Every directory stores its own copy of the root's prefix, taken from its parent on creation,
    // so the copies below must change along with the root.
    auto ids = descendantsOf(tx, id);
    if (!ids.ok()) return dbFailure(ids.err);
    for (int64_t d : ids.value)
      if (auto r = data::directories::setPathPrefix(tx, d, s, now); !r.ok()) return dbFailure(r.err);
    if (auto r = data::directories::setRootSlug(tx, id, s, now); !r.ok()) return dbFailure(r.err);
    // The site project was created with the root's slug, so both change together in this
    // transaction.
    if (projectID > 0) {
      if (auto r = data::projects::setSlug(tx, projectID, s, now); !r.ok()) return dbFailure(r.err);
      if (auto f = rewriteDocumentPaths(tx, projectID, old, s, now); !f.ok()) return f;
    }
    // The documents of user categories belong to projects of their own, so each needs a separate
    // rewrite, with clashes checked inside that project.
    auto cats = data::projects::userCategoryIDs(tx, id);
    if (!cats.ok()) return dbFailure(cats.err);
    for (int64_t c : cats.value)
      if (auto f = rewriteDocumentPaths(tx, c, old, s, now); !f.ok()) return f;
    return {};
  }
  // Looks under the parent the save is about to set, not the stored one, since the new slug must
  // be free where the category ends up.
  auto sibling = data::directories::activeChildTakenByOther(tx, targetParent, s, id);
  if (!sibling.ok()) return dbFailure(sibling.err);
  if (sibling.value) return refuse("admin_public_categories_exists_under_parent");
  // Both paths come from the same row and differ only in its own segment, for example "docs/guide"
  // and "docs/manual". Documents deeper down follow because the rewrite replaces the prefix.
  std::string oldPath = documentPathOf(row, row.dir.slug.value_or(""));
  std::string newPath = documentPathOf(row, s);
  if (auto r = data::directories::setSlug(tx, id, s, now); !r.ok()) return dbFailure(r.err);
  // A sub-level is created with its parent's project, so this project also holds documents of
  // other categories; the old path limits the rewrite to this one.
  if (projectID > 0)
    if (auto f = rewriteDocumentPaths(tx, projectID, oldPath, newPath, now); !f.ok()) return f;
  int64_t rootID = row.rootID;
  // Without a stored root id the root is found by climbing from the target parent through the
  // loaded tree.
  if (rootID <= 0) {
    rootID = targetParent;
    // The step limit ends the climb even if the parent links form a loop. It also stops at a
    // directory without a parent or at an id not in the map.
    for (int step = 0; step <= kMaxDirectoryLevel; ++step) {
      auto it = m.find(rootID);
      if (it == m.end() || it->second.dir.parentID < 1) break;
      rootID = it->second.dir.parentID;
    }
  }
  auto cats = data::projects::userCategoryIDs(tx, rootID);
  if (!cats.ok()) return dbFailure(cats.err);
  for (int64_t c : cats.value)
    if (auto f = rewriteDocumentPaths(tx, c, oldPath, newPath, now); !f.ok()) return f;
  return {};
}

CategoryRefusal commit(Transaction& tx) {
  if (Error e = tx.Commit(); !e.ok()) return dbFailure(e);
  return {};
}

}  // namespace

// ---- create ----

CategoryRefusal createCategory(const tv::db::DatabasePtr& db, CategoryCreateInput in, int64_t ownerID, int64_t now,
                               CategoryCreated* out) {
  // Declared before the transaction and so destroyed after it: the next writer gets in only once
  // this transaction is gone. The other writes rely on the same order.
  std::lock_guard<std::mutex> lock(g_writeMu);
  in.categoryName = lowerTrim(in.categoryName);
  in.pathPrefix = lowerTrim(in.pathPrefix);
  if (in.categoryName.empty()) return refuse("admin_public_categories_name_required");
  if (!isValidCategorySlug(in.categoryName)) return refuse("admin_public_categories_name_invalid");
  if (in.displayName.empty()) in.displayName = in.categoryName;
  if (!db) return refuse("admin_public_categories_no_db");
  // From here on 0 means a new root and anything above it a sub-level.
  if (in.parentID < 0) in.parentID = 0;
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  int64_t projectID = 0;
  bool isDefault = false;
  if (in.parentID > 0) {
    auto parent = data::directories::activeParent(tx, in.parentID);
    if (!parent.ok() || !parent.value) return refuse("admin_public_categories_parent_not_found");
    // A sub-level always takes the parent's prefix, whatever the input held. An empty one is
    // refused, as documents below would have no start for their paths.
    in.pathPrefix = parent.value->pathPrefix;
    if (in.pathPrefix.empty()) return refuse("admin_public_categories_parent_path_invalid");
    auto tree = loadTree(tx);
    if (!tree.ok()) return dbFailure(tree.err);
    // The validator's message is used directly as the translation key.
    if (Error e = validatePublicCategoryParent(in.parentID, tree.value); !e.ok()) return refuse(e.message());
    auto dup = data::directories::activeChildTaken(tx, in.parentID, in.categoryName);
    if (!dup.ok()) return dbFailure(dup.err);
    if (dup.value) return refuse("admin_public_categories_exists_under_parent");
    projectID = parent.value->projectID;
  } else {
    // A root named "guide" without a prefix gets the prefix "guide". As the two may differ, both
    // are tested against the reserved prefixes and against the existing roots.
    if (in.pathPrefix.empty()) in.pathPrefix = in.categoryName;
    if (!isValidCategorySlug(in.pathPrefix)) return refuse("admin_public_categories_prefix_invalid");
    if (isReservedURLPrefix(in.pathPrefix)) return refuse("admin_public_categories_reserved_error", in.pathPrefix);
    if (isReservedURLPrefix(in.categoryName)) return refuse("admin_public_categories_reserved_error", in.categoryName);
    auto dup = data::directories::activeRootTaken(tx, in.pathPrefix, in.categoryName);
    if (!dup.ok()) return dbFailure(dup.err);
    if (dup.value) return refuse("admin_public_categories_exists");
    auto used = data::projects::slugTaken(tx, in.categoryName);
    if (!used.ok()) return dbFailure(used.err);
    if (used.value) return refuse("admin_public_categories_project_slug_exists", in.categoryName);
    // Only a root gets a new site project. It is inserted before the directory because the
    // directory row stores its id.
    auto project = data::projects::insertSiteProject(tx, ownerID, in.displayName, in.categoryName, in.description, now);
    if (!project.ok()) return dbFailure(project.err);
    projectID = project.value;
    // Counted before the new directory is inserted, so 0 means this is the first root, which
    // becomes the default.
    auto roots = data::directories::countActiveRoots(tx);
    if (!roots.ok()) return dbFailure(roots.err);
    isDefault = roots.value == 0;
  }
  auto id = data::directories::insertActive(tx,
                                            {.parentID = in.parentID,
                                             .pathPrefix = in.pathPrefix,
                                             .slug = in.categoryName,
                                             .name = in.displayName,
                                             .description = in.description,
                                             .icon = kDefaultDirectoryIcon,
                                             .visible = in.visible,
                                             .isDefault = isDefault,
                                             .projectID = projectID},
                                            now);
  if (!id.ok()) return dbFailure(id.err);
  // The output is filled only after the commit, so a refused or failed create leaves the caller's
  // struct untouched.
  if (auto c = commit(tx); !c.ok()) return c;
  if (out) *out = {id.value, in.parentID, projectID, in.categoryName, in.displayName, in.pathPrefix};
  return {};
}

// ---- save ----

CategoryRefusal saveCategories(const tv::db::DatabasePtr& db, const std::vector<CategoryEntry>& entries, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  auto tree = loadTree(tx);
  if (!tree.ok()) return dbFailure(tree.err);
  DirectoryIDMap m = std::move(tree.value);

  // The first marked entry with a positive id wins; if 4 and 9 are both marked in that order, 9 is
  // saved as not default.
  int64_t defaultID = 0;
  for (const auto& e : entries)
    if (e.isDefault && e.id > 0) {
      defaultID = e.id;
      break;
    }

  // Every structural check first, over the tree as stored.
  for (const auto& e : entries) {
    // Unknown ids are skipped here, in the move map and in the write loop alike. The three tests
    // must agree, because m.at throws for an id that is not in the map.
    if (e.id <= 0 || !m.count(e.id)) continue;
    int64_t target = std::max<int64_t>(e.parentID, 0);
    if (target == e.id) return refuse("admin_public_categories_own_parent");
    if (target > 0) {
      if (!m.count(target)) return refuse("admin_public_categories_parent_not_found");
      // Moving a category below one of its own descendants would cut both off from the root in a
      // loop.
      if (isDirectoryDescendant(m, e.id, target)) return refuse("admin_public_categories_under_descendant");
    }
    if (Error err = validatePublicCategoryMove(e.id, target, m); !err.ok()) return refuse(err.message());
    const DirectoryNode& row = m.at(e.id);
    bool storedRoot = row.level == 0 || row.dir.parentID < 1;
    // Only roots carry the default, so the default root cannot become a sub-level in the same
    // save.
    if (e.id == defaultID && storedRoot && target > 0) return refuse("admin_public_categories_default_root_only");
    std::string slug = lowerTrim(e.slug);
    // An empty slug means "keep the stored one", not an error.
    if (!slug.empty() && slug != row.dir.slug.value_or("")) {
      if (!isValidCategorySlug(slug)) return refuse("admin_public_categories_name_invalid");
      if (storedRoot && isReservedURLPrefix(slug)) return refuse("admin_public_categories_reserved_error", slug);
    }
  }

  // The moves together: checked one by one against the stored tree they can
  // still combine into a loop or too deep a chain.
  std::map<int64_t, int64_t> moves;
  // If 3 moves under 5 and 5 under 3, each move is fine against the stored tree, but together they
  // form a loop. For an id listed twice the last entry counts, as it does in the writes below.
  for (const auto& e : entries)
    if (e.id > 0 && m.count(e.id)) moves[e.id] = std::max<int64_t>(e.parentID, 0);
  if (Error err = validateTreeAfterMoves(m, moves); !err.ok()) return refuse(err.message());

  // Then the writes; a refusal from a rename rolls back everything.
  if (defaultID > 0)
    if (auto r = data::directories::clearDefaults(tx, now); !r.ok()) return dbFailure(r.err);
  for (const auto& e : entries) {
    if (e.id <= 0 || !m.count(e.id)) continue;
    int64_t target = std::max<int64_t>(e.parentID, 0);
    // A copy, not a reference: m is replaced after a rename, and the row must outlive that.
    DirectoryNode row = m.at(e.id);
    std::string name(str::trimSpace(e.name));
    // A blank name keeps the stored one, while a blank icon falls back to the default icon.
    if (name.empty()) name = row.dir.name.value_or("");
    std::string icon(str::trimSpace(e.icon));
    if (icon.empty()) icon = kDefaultDirectoryIcon;
    bool storedRoot = row.level == 0 || row.dir.parentID < 1;
    bool isDefault = e.id == defaultID && storedRoot;
    std::string slug = lowerTrim(e.slug);
    if (!slug.empty() && slug != row.dir.slug.value_or("")) {
      // The rename runs before the new parent is saved, so the target is passed along for the
      // sibling check.
      if (auto f = renameCategory(tx, e.id, target, slug, row, m, now); !f.ok()) return f;
      // Later entries need the new slugs. If the root "docs" becomes "manual" and its child "api"
      // then becomes "rest", the documents already begin with "manual/api"; with the old map the
      // second rename would search for "docs/api" and find none of them.
      auto reloaded = loadTree(tx);
      if (!reloaded.ok()) return dbFailure(reloaded.err);
      m = std::move(reloaded.value);
    }
    data::directories::DirectoryEdit edit{.parentID = target,
                                          .name = std::move(name),
                                          .icon = std::move(icon),
                                          .sortOrder = e.sortOrder,
                                          .visible = e.visible,
                                          .isDefault = isDefault};
    if (auto r = data::directories::saveEdit(tx, e.id, edit, now); !r.ok()) return dbFailure(r.err);
  }
  return commit(tx);
}

CategoryRefusal saveLegacyCategories(const tv::db::DatabasePtr& db,
                                     const std::map<std::string, LegacyCategoryEntry>& entries, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  // Parents and slugs are not touched here, so none of the tree checks of the newer save are
  // needed. The slug is looked up exactly as given, without trimming or lowering.
  for (const auto& [slug, e] : entries) {
    auto found = data::directories::activeIDBySlug(tx, slug);
    if (!found.ok()) return dbFailure(found.err);
    if (!found.value) continue;
    if (auto r = data::directories::saveLegacyEdit(tx, *found.value, e.alias, e.icon, e.order, e.visible, now); !r.ok())
      return dbFailure(r.err);
  }
  return commit(tx);
}

// ---- delete ----

CategoryRefusal deleteCategory(const tv::db::DatabasePtr& db, int64_t id, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (id < 1) return refuse("admin_public_categories_invalid_id");
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  auto found = data::directories::activeToDelete(tx, id);
  // A failed lookup gives the same refusal as an unknown id.
  if (!found.ok() || !found.value) return refuse("admin_public_categories_not_found");
  const data::directories::Node& dir = *found.value;
  bool root = dir.parentID < 1;
  int64_t projectID = dir.projectID;
  if (root) {
    auto roots = data::directories::countActiveRoots(tx);
    if (!roots.ok()) return dbFailure(roots.err);
    // The count includes the root being deleted, so at least 2 are needed for one to remain.
    if (roots.value <= 1) return refuse("admin_public_categories_delete_last_root");
    // Adds up documents of the site project and of the user categories: 3 and 4 are refused with a
    // count of 7.
    int64_t n = 0;
    if (projectID > 0) {
      auto own = data::documents::countAllInProject(tx, projectID);
      if (!own.ok()) return dbFailure(own.err);
      n += own.value;
    }
    auto inCats = data::documents::countAllInUserCategoriesOf(tx, id);
    if (!inCats.ok()) return dbFailure(inCats.err);
    n += inCats.value;
    if (n > 0) return refuse("admin_public_categories_delete_has_docs_count", "", n);
  }
  // Collected before anything is marked deleted, because the ids come from the links of active
  // directories.
  auto ids = descendantsOf(tx, id);
  if (!ids.ok()) return dbFailure(ids.err);
  // Projects are closed only with a root. A sub-level shares its project with the rest of the
  // tree, so deleting it must leave that project open.
  std::vector<int64_t> close;
  if (root && projectID > 0) {
    close.push_back(projectID);
    auto cats = data::projects::userCategoryIDs(tx, id);
    if (!cats.ok()) return dbFailure(cats.err);
    close.insert(close.end(), cats.value.begin(), cats.value.end());
  }
  for (int64_t p : close)
    if (auto r = data::projects::markDeleted(tx, p, now); !r.ok()) return dbFailure(r.err);
  for (int64_t d : ids.value)
    if (auto r = data::directories::markDeleted(tx, d, now); !r.ok()) return dbFailure(r.err);
  if (dir.isDefault) {
    // The default passes to the first remaining root: only roots carry it.
    auto next = data::directories::firstActiveRootID(tx);
    // The deleted directories are already marked at this point, so the query for active roots
    // cannot return the one being removed.
    if (!next.ok()) return dbFailure(next.err);
    if (next.value)
      if (auto r = data::directories::markDefault(tx, *next.value, now); !r.ok()) return dbFailure(r.err);
  }
  // Projects, directories and the new default take effect together here or not at all.
  return commit(tx);
}

}  // namespace tv::site
