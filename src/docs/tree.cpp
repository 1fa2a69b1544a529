#include "docs/tree.h"

#include <algorithm>
#include <set>

#include "base/busy.h"
#include "base/strings.h"
#include "docs/document_page.h"
#include "docs/resolve.h"
#include "docs/tree_store.h"
#include "docs/visibility.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

using site::rowInt;
using site::rowText;

std::string treeDirectoryOrDefault(std::string_view directory) {
  if (!directory.empty()) return std::string(directory);
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? "doc" : p;
}

const site::ReaderRule& TreeBuilder::rule() {
  if (!rule_) rule_ = site::readerRule(db_);
  return *rule_;
}

const std::vector<tv::Map>& TreeBuilder::projectRows(int64_t projectID) {
  auto it = rows_.find(projectID);
  if (it != rows_.end()) return it->second;
  // A failed read ends the build: the last built tree stays.
  auto rows = readOrBusy(readerVisibleTreeRows(db_, projectID, rule()), "tree rows");
  return rows_.emplace(projectID, std::move(rows)).first->second;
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

std::vector<tv::Map> TreeBuilder::siteListing(int64_t projectID, const std::string& directory,
                                              const std::string& sitePrefix, const std::string& subpath) {
  const std::vector<tv::Map>& rows = projectRows(projectID);
  // Below the root only the rows under the folder are looked at, so a whole
  // walk reads each row once per level it sits in, not once per folder.
  if (!subpath.empty()) {
    const FolderIndex& index = folderIndex(projectID, directory, sitePrefix);
    auto under = index.find(subpath);
    if (under == index.end()) return {};
    return listingFromRows(under->second, directory, "", subpath, false, sitePrefix);
  }
  std::set<std::string> categories;
  for (const tv::Map& c : site::listApprovedUserCategories(db_, directory)) categories.insert(rowText(c, "slug"));
  std::string prefix = sitePrefix.empty() ? directory : sitePrefix;
  std::vector<tv::Map> kept;
  for (const tv::Map& row : rows) {
    std::string rel =
        site::documentLogicalRelativePath(site::documentLogicalPath(&row), rowText(row, "slug"), directory, prefix);
    if (rel.empty() || site::siteDocumentRelPathExcludedByUserCategory(rel, categories)) continue;
    kept.push_back(row);
  }
  return buildFilesystemTreeFromRows(kept, directory, "", "", false, sitePrefix);
}

std::vector<tv::Map> TreeBuilder::listing(std::string_view directoryIn, std::string_view subpathIn) {
  if (!db_) return {};
  std::string directory = treeDirectoryOrDefault(directoryIn);
  if (!site::isKnownDirectory(directory)) return {};
  std::string sub = subpathIn.empty() ? std::string() : std::string(subpathIn);
  std::replace(sub.begin(), sub.end(), '\\', '/');
  sub = std::string(str::trim(sub, "/"));
  auto project = getProjectIDByDirectory(db_, directory);
  if (isDocumentUnreadable(project.err)) throw ServerBusy("tree project: " + project.err.message());
  if (!project.ok()) return {};
  std::string sitePrefix;
  if (project.value > 0) {
    auto p = readOrBusy(activeProjectPrefixRow(db_, project.value), "tree project prefix");
    if (p) sitePrefix = site::resolveProjectDirectoryPrefix(&*p);
  }
  if (sitePrefix.empty()) sitePrefix = directory;
  // A hidden directory lists nothing, its root listing included.
  if (site::folderHidden(*rule().hidden, sub.empty() ? directory : directory + "/" + sub)) return {};

  std::vector<tv::Map> items;
  if (sub.empty()) {
    items = site::buildDirectoryCategoryTreeItems(db_, directory, "");
    for (auto& c : site::buildUserCategoryNavItems(db_, directory)) items.push_back(std::move(c));
    if (project.value > 0)
      items = mergeTreeItems(std::move(items), siteListing(project.value, directory, sitePrefix, ""));
    items = mergeTreeItems(std::move(items),
                           site::buildNonApprovedUserCategoryDocNavItems(db_, directory, "", userCategoryDocumentURL));
    items = sortTreeItems(std::move(items));
  } else {
    auto [first, rest] = site::splitSubpathFirstSegment(sub);
    std::optional<tv::Map> category = site::findUserCategoryProject(db_, directory, first);
    if (!category) category = site::findUserCategoryProjectForPathResolve(db_, directory, first);
    if (category) {
      std::string slug = rowText(*category, "slug");
      if (slug.empty()) slug = first;
      return buildFilesystemTreeFromRows(projectRows(rowInt(*category, "id")), directory, slug, rest, true, "");
    }
    items = site::buildDirectoryCategoryTreeItems(db_, directory, sub);
    if (project.value > 0)
      items = mergeTreeItems(std::move(items), siteListing(project.value, directory, sitePrefix, sub));
  }
  return site::filterNavItemsExcludedByHiddenDirectories(db_, directory, sub, std::move(items));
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
    attachDocumentProjectMeta(db, &row.value);
    directory = rowText(row.value, "public_directory");
    if (directory.empty()) directory = rowText(row.value, "directory");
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
