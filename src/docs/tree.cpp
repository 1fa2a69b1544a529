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

using site::rowInt;
using site::rowText;

namespace {

// The listing model of a tree's document: the columns the nav and the tree
// rules read.
tv::Map treeRowModel(data::documents::ProjectTreeDocument row) {
  return tv::Map{{"project_id", row.projectID},
                 {"id", row.document.id},
                 {"title", std::move(row.document.title)},
                 {"slug", std::move(row.document.slug)}};
}

}  // namespace

std::string treeDirectoryOrDefault(std::string_view directory) {
  if (!directory.empty()) return std::string(directory);
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? "doc" : p;
}

TreeBuilder::TreeBuilder(db::DatabasePtr db) : db_(std::move(db)) {
  caseFolded_ = db_ && db_->dialect() == db::Dialect::MySQL;
}

bool TreeBuilder::sameSlug(std::string_view a, std::string_view b) const {
  if (!caseFolded_) return a == b;
  // The tables' collation ignores letter case and trailing spaces.
  return str::toLower(str::trimRight(a, " ")) == str::toLower(str::trimRight(b, " "));
}

void TreeBuilder::readDirectories() {
  if (directoriesRead_ || !db_) return;
  directoriesRead_ = true;
  auto rows = data::directories::activeByOrder(*db_);
  if (rows.ok()) {
    directories_ = std::move(rows.value);
  } else {
    // Without the tree the cached roots stand in (their sub-directories
    // are unknown then), as the reader rule's own read does.
    complete_ = false;
    directories_ = site::getCachedDirectories()->rows;
  }
  // In the order of the statement: by sort order, then id.
  for (const tv::Map& row : directories_) children_[rowInt(row, "parent_id")].push_back(&row);
}

const site::ReaderRule& TreeBuilder::rule() {
  if (!rule_) {
    readDirectories();
    site::ReaderRule r;
    r.auditOn = site::readerAuditOn();
    r.hidden = std::make_shared<const site::HiddenDirectories>(
        site::hiddenDirectoriesFromRows(directories_, site::getCachedDirectories()->defaultPrefix));
    rule_ = std::move(r);
  }
  return *rule_;
}

const TreeBuilder::Root& TreeBuilder::root(const std::string& directory) {
  auto it = roots_.find(directory);
  if (it != roots_.end()) return it->second;
  Root r;
  r.known = db_ && site::isKnownDirectory(directory);
  if (r.known) {
    auto project = getProjectIDByDirectory(db_, directory);
    if (!project.ok()) {
      r.projectFailed = true;
      complete_ = false;
    } else {
      r.project = project.value;
    }
    if (r.project > 0) {
      auto p = data::projects::activePrefixRow(*db_, r.project);
      if (!p.ok()) complete_ = false;
      if (p.ok() && p.value) r.sitePrefix = site::resolveProjectDirectoryPrefix(&*p.value);
    }
    if (r.sitePrefix.empty()) r.sitePrefix = directory;
    r.row = site::getDirectoryByPathPrefix(directory);
    r.id = site::resolveDirectoryID(directory, 0);
    const bool audit = rule().auditOn;
    if (r.id > 0 && !r.projectFailed) {
      auto listed = data::projects::listedUserCategories(*db_, r.id, audit);
      if (listed.ok()) r.listed = std::move(listed.value);
      else complete_ = false;
      if (audit) {
        auto others = data::projects::unapprovedUserCategories(*db_, r.id);
        if (others.ok()) r.unapproved = std::move(others.value);
        else complete_ = false;
      }
    }
    for (const tv::Map& c : r.listed) r.listedSlugs.insert(rowText(c, "slug"));
    // The documents of the site project and of every category at once.
    std::vector<int64_t> ids;
    if (r.project > 0) ids.push_back(r.project);
    for (const auto* list : {&r.listed, &r.unapproved})
      for (const tv::Map& c : *list)
        if (int64_t id = rowInt(c, "id"); id > 0) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](int64_t id) { return rows_.count(id) > 0; }), ids.end());
    if (!ids.empty()) {
      auto rows = data::documents::visibleTreesOfProjects(*db_, rule(), ids);
      // A failed read lists nothing of these projects.
      if (!rows.ok()) complete_ = false;
      for (int64_t id : ids) rows_[id];
      for (data::documents::ProjectTreeDocument& row : rows.value)
        rows_[row.projectID].push_back(treeRowModel(std::move(row)));
    }
  }
  return roots_.emplace(directory, std::move(r)).first->second;
}

const std::vector<tv::Map>& TreeBuilder::projectRows(int64_t projectID) {
  auto it = rows_.find(projectID);
  if (it != rows_.end()) return it->second;
  // Not among the directory's projects read at once.
  auto res = data::documents::visibleTreesOfProjects(*db_, rule(), {projectID});
  if (!res.ok()) complete_ = false;
  std::vector<tv::Map>& rows = rows_[projectID];
  for (data::documents::ProjectTreeDocument& row : res.value) rows.push_back(treeRowModel(std::move(row)));
  return rows;
}

const tv::Map* TreeBuilder::node(const Root& r, std::string_view subpath) {
  if (!r.row) return nullptr;
  const tv::Map* current = r.row.get();
  std::string s = site::trimLogicalPath(subpath);
  if (s.empty()) return current;
  readDirectories();
  for (const std::string& seg : str::split(s, "/")) {
    if (seg.empty()) continue;
    const tv::Map* next = nullptr;
    if (auto kids = children_.find(rowInt(*current, "id")); kids != children_.end())
      for (const tv::Map* child : kids->second)
        if (sameSlug(rowText(*child, "slug"), seg)) {
          next = child;
          break;
        }
    if (!next) return nullptr;
    current = next;
  }
  return current;
}

const tv::Map* TreeBuilder::userCategory(const Root& r, std::string_view slug, bool approvedOnly) const {
  if (slug.empty() || r.id <= 0) return nullptr;
  for (const auto* list : {&r.listed, &r.unapproved}) {
    if (approvedOnly && list == &r.unapproved) break;
    for (const tv::Map& c : *list)
      if (sameSlug(rowText(c, "slug"), slug)) return &c;
  }
  return nullptr;
}

std::vector<tv::Map> TreeBuilder::directoryItems(const Root& r, std::string_view subpath) {
  const tv::Map* at = node(r, subpath);
  if (!at) return {};
  readDirectories();
  std::vector<tv::Map> visible;
  if (auto kids = children_.find(rowInt(*at, "id")); kids != children_.end())
    for (const tv::Map* child : kids->second)
      if (rowInt(*child, "visible") == 1) visible.push_back(*child);
  return site::directoryNodesToTreeItems(visible, subpath);
}

std::vector<tv::Map> TreeBuilder::withoutHiddenDirectories(const Root& r, std::string_view subpath,
                                                           std::vector<tv::Map> items) {
  if (items.empty()) return items;
  const tv::Map* at = node(r, subpath);
  if (!at) return items;
  if (!site::trimLogicalPath(subpath).empty() && rowInt(*at, "visible") != 1) return {};
  std::set<std::string> hidden;
  if (auto kids = children_.find(rowInt(*at, "id")); kids != children_.end())
    for (const tv::Map* child : kids->second)
      if (rowInt(*child, "visible") == 0)
        if (const std::string* slug = site::rowString(*child, "slug"); slug && !slug->empty()) hidden.insert(*slug);
  if (hidden.empty()) return items;
  std::vector<tv::Map> out;
  for (auto& item : items) {
    if (rowText(item, "type") == "category") {
      const std::string* p = site::rowString(item, "path");
      if (hidden.count(site::navCategoryFirstSegment(p ? *p : rowText(item, "name"), subpath))) continue;
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<tv::Map> TreeBuilder::unapprovedCategoryDocuments(const Root& r, const std::string& directory) {
  std::vector<tv::Map> out;
  for (const tv::Map& c : r.unapproved) {
    std::string slug = rowText(c, "slug");
    if (rowInt(c, "id") <= 0 || slug.empty()) continue;
    out = site::mergeFilesystemTreeItems(
        std::move(out), site::flatUserCategoryDocumentNavItems(projectRows(rowInt(c, "id")), directory, r.id, slug,
                                                               userCategoryDocumentURL));
  }
  return out;
}

const TreeBuilder::FolderIndex& TreeBuilder::folderIndex(int64_t projectID, const std::string& directory,
                                                         const std::string& sitePrefix) {
  std::string key = std::to_string(projectID) + "\n" + directory + "\n" + sitePrefix;
  auto it = folders_.find(key);
  if (it != folders_.end()) return it->second;
  FolderIndex index;
  std::string prefix = sitePrefix.empty() ? directory : sitePrefix;
  for (const tv::Map& row : projectRows(projectID)) {
    std::string rel =
        site::documentLogicalRelativePath(site::documentLogicalPath(&row), rowText(row, "slug"), directory, prefix);
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      index[rel.substr(0, slash)].push_back(&row);
  }
  return folders_.emplace(std::move(key), std::move(index)).first->second;
}

std::vector<tv::Map> TreeBuilder::siteListing(const Root& r, const std::string& directory, const std::string& subpath) {
  const std::vector<tv::Map>& rows = projectRows(r.project);
  // Below the root only the rows under the folder are looked at, so a whole
  // walk reads each row once per level it sits in, not once per folder.
  if (!subpath.empty()) {
    const FolderIndex& index = folderIndex(r.project, directory, r.sitePrefix);
    auto under = index.find(subpath);
    if (under == index.end()) return {};
    return listingFromRows(under->second, directory, "", subpath, false, r.sitePrefix);
  }
  std::string prefix = r.sitePrefix.empty() ? directory : r.sitePrefix;
  std::vector<tv::Map> kept;
  for (const tv::Map& row : rows) {
    std::string rel =
        site::documentLogicalRelativePath(site::documentLogicalPath(&row), rowText(row, "slug"), directory, prefix);
    if (rel.empty() || site::siteDocumentRelPathExcludedByUserCategory(rel, r.listedSlugs)) continue;
    kept.push_back(row);
  }
  return buildFilesystemTreeFromRows(kept, directory, "", "", false, r.sitePrefix);
}

std::vector<tv::Map> TreeBuilder::listing(std::string_view directoryIn, std::string_view subpathIn) {
  if (!db_) return {};
  std::string directory = treeDirectoryOrDefault(directoryIn);
  const Root& r = root(directory);
  if (!r.known || r.projectFailed) return {};
  std::string sub = subpathIn.empty() ? std::string() : std::string(subpathIn);
  std::replace(sub.begin(), sub.end(), '\\', '/');
  sub = std::string(str::trim(sub, "/"));
  // A hidden directory lists nothing, its root listing included.
  if (site::folderHidden(*rule().hidden, sub.empty() ? directory : directory + "/" + sub)) return {};

  std::vector<tv::Map> items;
  if (sub.empty()) {
    items = directoryItems(r, "");
    for (auto& c : site::userCategoryNavItems(r.listed)) items.push_back(std::move(c));
    if (r.project > 0) items = mergeTreeItems(std::move(items), siteListing(r, directory, ""));
    items = mergeTreeItems(std::move(items), unapprovedCategoryDocuments(r, directory));
    items = sortTreeItems(std::move(items));
  } else {
    auto [first, rest] = site::splitSubpathFirstSegment(sub);
    const tv::Map* category = userCategory(r, first, true);
    if (!category) category = userCategory(r, first, false);
    if (category) {
      std::string slug = rowText(*category, "slug");
      if (slug.empty()) slug = first;
      return buildFilesystemTreeFromRows(projectRows(rowInt(*category, "id")), directory, slug, rest, true, "");
    }
    items = directoryItems(r, sub);
    if (r.project > 0) items = mergeTreeItems(std::move(items), siteListing(r, directory, sub));
  }
  return withoutHiddenDirectories(r, sub, std::move(items));
}

std::vector<tv::Map> TreeBuilder::walk(std::string_view directory, std::string_view subpath) {
  std::vector<tv::Map> out;
  // A loop of folder paths cannot recurse without end.
  if (depth_ > 64) return out;
  depth_++;
  for (tv::Map& item : listing(directory, subpath)) {
    std::string type = rowText(item, "type");
    if (type == "document") {
      out.push_back(std::move(item));
    } else if (type == "category" && !rowText(item, "path").empty()) {
      for (tv::Map& d : walk(directory, rowText(item, "path"))) out.push_back(std::move(d));
    }
  }
  depth_--;
  return out;
}

Result<PrevNext> resolveDocumentPrevNext(const db::DatabasePtr& db, int64_t id, std::string_view directoryIn) {
  if (!db || id <= 0) return {{}, Error::make("invalid document")};
  auto row = fetchPublicDocumentByID(db, id);
  if (!row.ok()) return {{}, ErrDocumentNotFound()};
  std::string directory(directoryIn);
  if (directory.empty()) {
    // The project's public directory (a document row holds no directory).
    tv::Map model{{"project_id", row.value.projectID}};
    attachDocumentProjectMeta(db, &model);
    directory = rowText(model, "public_directory");
  }
  if (directory.empty() || !site::isKnownDirectory(directory)) return {{}, {}};
  auto project = getProjectIDByDirectory(db, directory);
  if (!project.ok()) return {{}, project.err};
  // The walk of the tree the document pages keep: the same order and ends
  // as a walk built now, without building one per request.
  std::optional<KeptNeighbours> kept = keptTreeNeighbours(db, directory, id);
  if (!kept) return {{}, {}};
  return {PrevNext{std::move(kept->prev), std::move(kept->next)}, {}};
}

}  // namespace tv::docs
