// The pure part of the documentation tree: one level listed from document
// rows (folders first in their order, then documents by name), the sort
// keys, the merge of listings, the navigation summary of an item, and the
// paging rule of the tree route. No SQL, no HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"

namespace tv::docs {

// (number, rest) of a leading "<digits>-"; (99999, name) otherwise.
std::pair<int64_t, std::string> parseFileSortKey(std::string_view name);

// One level built from document rows (id, title, slug). In user-category
// mode the paths are taken inside the category, else below the directory.
std::vector<tv::Map> buildFilesystemTreeFromRows(const std::vector<tv::Map>& rows, std::string_view directory,
                                                 std::string_view categorySlug, std::string_view subpath,
                                                 bool userCategory, std::string_view sitePrefix);
// The same over rows held elsewhere.
std::vector<tv::Map> listingFromRows(const std::vector<const tv::Map*>& rows, std::string_view directory,
                                     std::string_view categorySlug, std::string_view subpath, bool userCategory,
                                     std::string_view sitePrefix);

// Categories first (by their sort order and id where both have one, those
// with one before those without, else by name), then documents by the name
// of their last path segment; both stable.
std::vector<tv::Map> sortTreeItems(std::vector<tv::Map> items);
// a, then the items of b whose key (site::treeItemKey) a lacks, sorted.
std::vector<tv::Map> mergeTreeItems(std::vector<tv::Map> a, std::vector<tv::Map> b);
// short_id and url of a flat document item of a user category, built with
// the category's substitute project row.
void userCategoryDocumentURL(std::string_view root, const tv::Map& doc, const tv::Map& project, tv::Map& item);

// id, title, url and short_id (when set) of a tree item.
tv::Value navDocSummaryFromTreeItem(const tv::Map* item);

// A slice of one level asked of the tree route (offset, limit): a folder
// of thousands of entries is read a page at a time. Without either key the
// whole level is answered.
inline constexpr size_t kTreePageDefault = 200;
inline constexpr size_t kTreePageMax = 1000;
struct TreePage {
  bool paged = false;
  size_t offset = 0, limit = kTreePageDefault;
};
// The page the two query values ask for; nothing when one is not a whole
// number or the limit is out of 1..kTreePageMax.
std::optional<TreePage> treePageOf(std::string_view offset, std::string_view limit);

}  // namespace tv::docs
