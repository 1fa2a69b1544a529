// User categories (projects with category_type 1 kept by users under a root
// directory) and the path rules the documentation tree shares (docs/tree.h
// builds its typed items): category items of sub-directories, the filter of
// items under hidden sub-directories, file-type icons and merging without
// duplicates.
// Nothing here reports an error: a missing database or a failing query
// gives none or an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "data/directories.h"
#include "data/projects.h"
#include "db/database.h"

namespace tv::site {

// The user category with that slug under the root: readers may list it
// (approved), or approved or not.
std::optional<data::projects::SiteUserCategory> findUserCategory(const tv::db::DatabasePtr& db, std::string_view root,
                                                                 std::string_view slug, bool approved);
// The user category with that slug under the root, approved or not.
std::optional<tv::Map> findUserCategoryProjectForPathResolve(const tv::db::DatabasePtr& db, std::string_view root,
                                                             std::string_view slug);
// The same, approved only (published-project condition).
std::optional<tv::Map> findUserCategoryProject(const tv::db::DatabasePtr& db, std::string_view root,
                                               std::string_view slug);
std::vector<data::projects::SiteUserCategory> approvedUserCategories(const tv::db::DatabasePtr& db,
                                                                     std::string_view root);
std::vector<tv::Map> listApprovedUserCategories(const tv::db::DatabasePtr& db, std::string_view root);
bool siteDocumentRelPathExcludedByUserCategory(std::string_view rel, const std::set<std::string>& slugs);
std::pair<std::string, std::string> splitSubpathFirstSegment(std::string_view p);
std::vector<data::DirectoryChild> listChildDirectoryNodesForNav(const tv::db::DatabasePtr& db, int64_t id);
std::set<std::string> listHiddenChildDirectorySlugSet(const tv::db::DatabasePtr& db, int64_t id);
std::string navCategoryFirstSegment(std::string_view path, std::string_view sub);
std::vector<tv::Map> filterNavItemsExcludedByHiddenDirectories(const tv::db::DatabasePtr& db, std::string_view root,
                                                               std::string_view sub, std::vector<tv::Map> items);
std::vector<tv::Map> directoryNodesToTreeItems(const std::vector<data::DirectoryChild>& rows, std::string_view sub);
std::vector<tv::Map> buildDirectoryCategoryTreeItems(const tv::db::DatabasePtr& db, std::string_view root,
                                                     std::string_view sub);
std::string getFileTypeIcon(std::string_view ext);
// "doc:<id>" for documents, "cat:<path or name>" for the rest.
std::string treeItemKey(const tv::Map& item);
// Category items first, then the others, each group in its order.
std::vector<tv::Map> sortFilesystemTreeItems(std::vector<tv::Map> items);
std::vector<tv::Map> mergeFilesystemTreeItems(std::vector<tv::Map> a, std::vector<tv::Map> b);

}  // namespace tv::site
