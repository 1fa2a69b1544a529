/*
 * Assembles one level of a directory's tree from rows held in memory, and finds the documents on
 * either side of a given one. A listing starts at root(), which loads the directory's project,
 * categories and their document rows; the other methods filter and merge those rows. Whatever is
 * read, failures included, stays in the builder's members, so seeing later changes takes a new
 * builder. These caches hold pointers into each other, and none of them is locked. complete() is
 * meaningful only after the listings are done, since reads happen on demand.
 * resolveDocumentPrevNext() uses the kept trees instead of a builder.
 */
#include "docs/tree.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "docs/resolve.h"
#include "docs/tree_builder.h"
#include "docs/visibility.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

std::string treeDirectoryOrDefault(std::string_view directory) {
  if (!directory.empty()) return std::string(directory);
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? "doc" : p;
}

// A null handle is accepted: nothing is read then, and listing() returns an empty level.
TreeBuilder::TreeBuilder(db::DatabasePtr db) : db_(std::move(db)) {
  caseFolded_ = db_ && db_->dialect() == db::Dialect::MySQL;
}

// With folding on, "Guide " and "guide" are the same slug; with it off they differ. Leading spaces
// count in both cases.
bool TreeBuilder::sameSlug(std::string_view a, std::string_view b) const {
  if (!caseFolded_) return a == b;
  // The tables' collation ignores letter case and trailing spaces.
  return str::toLower(str::trimRight(a, " ")) == str::toLower(str::trimRight(b, " "));
}

// The flag is set before the read, so a failed read is not tried again and the fallback rows stay
// for the builder's lifetime. children_ points into directories_, so that vector must not grow or
// be reassigned once the index is filled.
void TreeBuilder::readDirectories() {
  if (directoriesRead_ || !db_) return;
  directoriesRead_ = true;
  auto rows = data::directories::activeDirectories(*db_);
  if (rows.ok()) {
    directories_ = std::move(rows.value);
  } else {
    // Without the tree the cached roots stand in (their sub-directories
    // are unknown then), as the reader rule's own read does.
    complete_ = false;
    directories_ = site::getCachedDirectories()->directories;
  }
  // In the order of the statement: by sort order, then id.
  for (const data::Directory& row : directories_) children_[row.parentID].push_back(&row);
}

// Kept after the first call, so that all reads and hidden-folder checks of one builder follow the
// same rule even if the audit setting changes meanwhile. The directory rows must be read first,
// because the hidden set is computed from them.
const data::ReaderRule& TreeBuilder::rule() {
  if (!rule_) {
    readDirectories();
    data::ReaderRule r;
    r.auditOn = data::readerAuditOn();
    std::vector<data::DirectoryTreeRow> rows;
    rows.reserve(directories_.size());
    for (const data::Directory& d : directories_) rows.push_back(data::DirectoryTreeRow::of(d));
    r.hidden = std::make_shared<const data::HiddenDirectories>(
        data::hiddenDirectoriesFromRows(rows, site::getCachedDirectories()->defaultPrefix));
    rule_ = std::move(r);
  }
  return *rule_;
}

// Unknown directories and failed lookups are cached as well, so asking again costs no read. The
// reference stays valid while other roots are added, because std::map does not move its elements.
const TreeBuilder::Root& TreeBuilder::root(const std::string& directory) {
  auto it = roots_.find(directory);
  if (it != roots_.end()) return it->second;
  Root r;
  r.known = db_ && site::isKnownDirectory(directory);
  if (r.known) {
    auto project = getProjectIDByDirectory(db_, directory);
    if (!project.ok()) {
      // Kept apart from project 0, which means there is no site project: a directory without one
      // is still listed, while after a failed lookup listing() returns nothing.
      r.projectFailed = true;
      complete_ = false;
    } else {
      r.project = project.value;
    }
    if (r.project > 0) {
      auto p = data::projects::activePrefix(*db_, r.project);
      if (!p.ok()) complete_ = false;
      if (p.ok() && p.value) {
        data::Project own;
        own.slug = p.value->slug;
        r.sitePrefix = site::projectDirectoryPrefix(own, false);
      }
    }
    // Reached with no prefix when there is no site project, when its active row is absent or could
    // not be read, or when the computed prefix is empty.
    if (r.sitePrefix.empty()) r.sitePrefix = directory;
    r.row = site::findDirectoryByPathPrefix(directory);
    r.id = site::resolveDirectoryID(directory, 0);
    const bool audit = rule().auditOn;
    if (r.id > 0 && !r.projectFailed) {
      auto listed = data::projects::listedSiteUserCategories(*db_, r.id, audit);
      if (listed.ok()) r.listed = std::move(listed.value);
      else complete_ = false;
      if (audit) {
        auto others = data::projects::unapprovedSiteUserCategories(*db_, r.id);
        if (others.ok()) r.unapproved = std::move(others.value);
        else complete_ = false;
      }
    }
    for (const data::projects::SiteUserCategory& c : r.listed) r.listedSlugs.insert(c.slug);
    // The documents of the site project and of every category at once.
    std::vector<int64_t> ids;
    if (r.project > 0) ids.push_back(r.project);
    for (const auto* list : {&r.listed, &r.unapproved})
      for (const data::projects::SiteUserCategory& c : *list)
        if (c.id > 0) ids.push_back(c.id);
    // std::unique only drops equal neighbours, hence the sort: site project 9 with categories 7
    // and 9 becomes 7, 9.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Projects loaded earlier are not requested again. The loop below appends to rows_, so a
    // second read would double their documents and could move rows that folders_ points to.
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](int64_t id) { return rows_.count(id) > 0; }), ids.end());
    if (!ids.empty()) {
      auto rows = data::documents::visibleTreesOfProjects(*db_, rule(), ids);
      // A failed read lists nothing of these projects.
      if (!rows.ok()) complete_ = false;
      // Creates an entry even for a project without documents or after a failed read, so that
      // projectRows() finds an empty list instead of querying again.
      for (int64_t id : ids) rows_[id];
      for (data::documents::ProjectTreeDocument& row : rows.value)
        rows_[row.projectID].push_back(std::move(row.document));
    }
  }
  return roots_.emplace(directory, std::move(r)).first->second;
}

// A failed read is stored as an empty list and not repeated. Adding other projects leaves the
// returned rows in place, which the pointers in folderIndex() rely on.
const TreeBuilder::Rows& TreeBuilder::projectRows(int64_t projectID) {
  auto it = rows_.find(projectID);
  if (it != rows_.end()) return it->second;
  // Not among the directory's projects read at once.
  auto res = data::documents::visibleTreesOfProjects(*db_, rule(), {projectID});
  if (!res.ok()) complete_ = false;
  Rows& rows = rows_[projectID];
  for (data::documents::ProjectTreeDocument& row : res.value) rows.push_back(std::move(row.document));
  return rows;
}

// Descends from the cached root row by parent id: for "guide/setup" it looks for "guide" among the
// root's children, then for "setup" among that row's children. If several siblings match, the
// first in tree order wins. Visibility is left to the callers.
const data::Directory* TreeBuilder::node(const Root& r, std::string_view subpath) {
  if (!r.row) return nullptr;
  const data::Directory* current = r.row.get();
  std::string s = site::trimLogicalPath(subpath);
  if (s.empty()) return current;
  readDirectories();
  for (const std::string& seg : str::split(s, "/")) {
    if (seg.empty()) continue;
    const data::Directory* next = nullptr;
    if (auto kids = children_.find(current->id); kids != children_.end())
      for (const data::Directory* child : kids->second)
        if (sameSlug(child->slug.value_or(""), seg)) {
          next = child;
          break;
        }
    if (!next) return nullptr;
    current = next;
  }
  return current;
}

// Approved categories are searched first, so they win when both lists hold the slug. The pointer
// refers into the Root passed in.
const data::projects::SiteUserCategory* TreeBuilder::userCategory(const Root& r, std::string_view slug,
                                                                  bool approvedOnly) const {
  if (slug.empty() || r.id <= 0) return nullptr;
  for (const auto* list : {&r.listed, &r.unapproved}) {
    if (approvedOnly && list == &r.unapproved) break;
    for (const data::projects::SiteUserCategory& c : *list)
      if (sameSlug(c.slug, slug)) return &c;
  }
  return nullptr;
}

std::vector<TreeItem> TreeBuilder::directoryItems(const Root& r, std::string_view subpath) {
  const data::Directory* at = node(r, subpath);
  if (!at) return {};
  // node() returns the root row without reading anything when the sub-path is empty, so children_
  // is ensured here too.
  readDirectories();
  std::vector<TreeItem> out;
  auto kids = children_.find(at->id);
  if (kids == children_.end()) return out;
  std::string s(str::trim(subpath, "/"));
  for (const data::Directory* child : kids->second) {
    if (!child->visible || !child->slug || child->slug->empty()) continue;
    const std::string& slug = *child->slug;
    TreeItem item;
    item.id = child->id;
    item.name = child->name.value_or(slug);
    // Sub-path "guide" and slug "setup" give "guide/setup", the path walk() hands back to
    // listing() to descend.
    item.path = s.empty() ? slug : s + "/" + slug;
    item.source = "directory";
    item.directoryID = child->id;
    item.sortOrder = child->sortOrder;
    if (!child->icon.empty()) item.icon = child->icon;
    out.push_back(std::move(item));
  }
  return out;
}

// directoryItems() already skips hidden directories, but stored document paths can yield a folder
// of the same name, which is removed here. A hidden directory at the sub-path itself empties the
// level; a sub-path that names no directory row passes unchanged.
std::vector<TreeItem> TreeBuilder::withoutHiddenDirectories(const Root& r, std::string_view subpath,
                                                            std::vector<TreeItem> items) {
  if (items.empty()) return items;
  const data::Directory* at = node(r, subpath);
  if (!at) return items;
  if (!site::trimLogicalPath(subpath).empty() && !at->visible) return {};
  std::set<std::string> hidden;
  if (auto kids = children_.find(at->id); kids != children_.end())
    for (const data::Directory* child : kids->second)
      if (!child->visible && child->slug && !child->slug->empty()) hidden.insert(*child->slug);
  if (hidden.empty()) return items;
  std::vector<TreeItem> out;
  for (auto& item : items) {
    if (!item.document && hidden.count(site::navCategoryFirstSegment(item.path, subpath))) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// These categories get no folder at the root; their items are merged straight into the root level,
// with known carrying the keys listed so far from one category to the next.
void TreeBuilder::appendUnapprovedCategoryDocuments(const Root& r, const std::string& directory,
                                                    std::vector<TreeItem>& items, std::set<std::string>& known) {
  for (const data::projects::SiteUserCategory& c : r.unapproved) {
    if (c.id <= 0 || c.slug.empty()) continue;
    appendNewTreeItems(items, userCategoryDocumentItems(projectRows(c.id), directory, r.id, c.slug), known);
  }
}

const TreeBuilder::FolderIndex& TreeBuilder::folderIndex(int64_t projectID, const std::string& directory,
                                                         const std::string& sitePrefix) {
  std::string key = std::to_string(projectID) + "\n" + directory + "\n" + sitePrefix;
  auto it = folders_.find(key);
  if (it != folders_.end()) return it->second;
  FolderIndex index;
  std::string prefix = sitePrefix.empty() ? directory : sitePrefix;
  for (const data::documents::TreeDocument& row : projectRows(projectID)) {
    std::string rel =
        site::documentLogicalRelativePath(site::normalizeLogicalPath(row.slug), row.slug, directory, prefix);
    // A row at "guide/setup/intro" is filed under "guide" and "guide/setup", but not under its own
    // full path. A row without a slash is filed nowhere, as it sits at the root.
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      index[rel.substr(0, slash)].push_back(&row);
  }
  return folders_.emplace(std::move(key), std::move(index)).first->second;
}

std::vector<TreeItem> TreeBuilder::siteListing(const Root& r, const std::string& directory,
                                               const std::string& subpath) {
  const Rows& rows = projectRows(r.project);
  // Below the root only the rows under the folder are looked at, so a whole
  // walk reads each row once per level it sits in, not once per folder.
  if (!subpath.empty()) {
    const FolderIndex& index = folderIndex(r.project, directory, r.sitePrefix);
    auto under = index.find(subpath);
    if (under == index.end()) return {};
    return listingFromRows(under->second, directory, "", subpath, false, r.sitePrefix, false);
  }
  std::string prefix = r.sitePrefix.empty() ? directory : r.sitePrefix;
  std::vector<const data::documents::TreeDocument*> kept;
  for (const data::documents::TreeDocument& row : rows) {
    std::string rel =
        site::documentLogicalRelativePath(site::normalizeLogicalPath(row.slug), row.slug, directory, prefix);
    // Rows that belong to a listed category are left to that category's folder. Below the root no
    // such test is needed, because listing() answers a category's sub-path before it gets here.
    if (rel.empty() || site::siteDocumentRelPathExcludedByUserCategory(rel, r.listedSlugs)) continue;
    kept.push_back(&row);
  }
  return listingFromRows(kept, directory, "", "", false, r.sitePrefix, false);
}

std::vector<TreeItem> TreeBuilder::listing(std::string_view directoryIn, std::string_view subpathIn) {
  if (!db_) return {};
  std::string directory = treeDirectoryOrDefault(directoryIn);
  const Root& r = root(directory);
  if (!r.known || r.projectFailed) return {};
  std::string sub = subpathIn.empty() ? std::string() : std::string(subpathIn);
  // Done before the trim, so that "\guide\" also loses its outer separators and becomes "guide".
  std::replace(sub.begin(), sub.end(), '\\', '/');
  sub = std::string(str::trim(sub, "/"));
  // A hidden directory lists nothing, its root listing included.
  if (data::folderHidden(*rule().hidden, sub.empty() ? directory : directory + "/" + sub)) return {};

  // Each level is put together unsorted (an entry a part before listed
  // already is left out) and sorted once.
  std::vector<TreeItem> items;
  if (sub.empty()) {
    items = directoryItems(r, "");
    for (const data::projects::SiteUserCategory& c : r.listed) {
      if (c.slug.empty()) continue;
      TreeItem item;
      item.name = c.name.value_or(c.slug);
      item.path = c.slug;
      item.source = "user_category";
      item.categorySlug = c.slug;
      item.projectID = c.id;
      item.icon = "bx-folder";
      items.push_back(std::move(item));
    }
    // Seeded with the directories and categories, so that on equal keys they win over what the
    // site project and the unapproved categories add.
    std::set<std::string> known;
    for (const TreeItem& item : items) known.insert(item.key());
    if (r.project > 0) appendNewTreeItems(items, siteListing(r, directory, ""), known);
    appendUnapprovedCategoryDocuments(r, directory, items, known);
    sortTreeItems(items);
  } else {
    auto [first, rest] = site::splitSubpathFirstSegment(sub);
    const data::projects::SiteUserCategory* category = userCategory(r, first, true);
    if (!category) category = userCategory(r, first, false);
    // A category answers its whole sub-path alone: directories and site project rows under the
    // same slug are not merged in. The stored slug replaces the spelling asked for.
    if (category) {
      std::string slug = category->slug.empty() ? first : category->slug;
      return buildFilesystemTreeFromRows(projectRows(category->id), directory, slug, rest, true, "");
    }
    items = directoryItems(r, sub);
    // Without a site project the level holds directories only and keeps their tree order.
    if (r.project > 0) {
      std::set<std::string> known;
      for (const TreeItem& item : items) known.insert(item.key());
      appendNewTreeItems(items, siteListing(r, directory, sub), known);
      sortTreeItems(items);
    }
  }
  return withoutHiddenDirectories(r, sub, std::move(items));
}

// Each folder is replaced in place by the documents below it, which gives the depth-first order.
std::vector<TreeItem> TreeBuilder::walk(std::string_view directory, std::string_view subpath) {
  std::vector<TreeItem> out;
  // A loop of folder paths cannot recurse without end.
  if (depth_ > 64) return out;
  // Counts nested calls across the whole builder, so each increment needs the decrement at the
  // end; otherwise later walks would reach the limit early.
  depth_++;
  for (TreeItem& item : listing(directory, subpath)) {
    if (item.document) {
      out.push_back(std::move(item));
    } else if (!item.path.empty()) {
      // Items with an empty path are passed over, since walking "" would start again at the root.
      for (TreeItem& d : walk(directory, item.path)) out.push_back(std::move(d));
    }
  }
  depth_--;
  return out;
}

// An error means a bad id, a missing document or a failed read; an empty result means there are no
// neighbours to show. If the tree is not available, the kept-tree lookup throws ServerBusy instead
// of returning an error.
Result<PrevNext> resolveDocumentPrevNext(const db::DatabasePtr& db, int64_t id, std::string_view directoryIn) {
  if (!db || id <= 0) return {{}, Error::make("invalid document")};
  // "document not found", or the read that failed (never taken for a missing document).
  auto row = fetchPublicDocumentByID(db, id);
  if (!row.ok()) return {{}, row.err};
  std::string directory(directoryIn);
  if (directory.empty()) {
    // The project's public directory (a document row holds no directory).
    tv::Map model{{"project_id", row.value.projectID}};
    attachDocumentProjectMeta(db, &model);
    directory = site::rowText(model, "public_directory");
  }
  if (directory.empty() || !site::isKnownDirectory(directory)) return {{}, {}};
  auto project = getProjectIDByDirectory(db, directory);
  if (!project.ok()) return {{}, project.err};
  // The walk of the tree the document pages keep: the same order and ends
  // as a walk built now, without building one per request.
  std::optional<KeptNeighbours> kept = keptTreeNeighbours(db, directory, id);
  // The document exists but does not stand in this directory's walk, for example when the caller
  // named another directory.
  if (!kept) return {{}, {}};
  return {PrevNext{std::move(kept->prev), std::move(kept->next)}, {}};
}

}  // namespace tv::docs
