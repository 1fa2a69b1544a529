// The pure part of the documentation tree: one level listed from document
// rows (folders first in their order, then documents by name), the sort
// keys, the merge of listings, the navigation summary of an item, and the
// paging rule of the tree route. No SQL, no HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "data/documents.h"

namespace tv::docs {

// One entry of a directory's tree: a document, or a folder (a
// sub-directory, a user category, or a folder of the documents' paths).
// Each source sets the fields it has; toMap() writes exactly those, as the
// tree route and the pages show them.
struct TreeItem {
  bool document = false;  // else a folder ("category")
  std::string name, path;
  std::optional<int64_t> id;
  std::optional<std::string> slug, fileExt, icon, shortID, url, source, categorySlug;
  std::optional<int64_t> projectID, directoryID, sortOrder;
  // A folder's own level, in a built tree.
  std::vector<TreeItem> children;

  // The item's fields as the tree's JSON and templates carry them, without
  // its children.
  tv::Map toMap() const;
  // "doc:<id>" for documents, "cat:<path>" for folders: one entry per key.
  std::string key() const;
};

// (number, rest) of a leading "<digits>-"; (99999, name) otherwise.
std::pair<int64_t, std::string> parseFileSortKey(std::string_view name);

// One level built from document rows (id, title, slug). In user-category
// mode the paths are taken inside the category, else below the directory.
std::vector<TreeItem> buildFilesystemTreeFromRows(const std::vector<data::documents::TreeDocument>& rows,
                                                  std::string_view directory, std::string_view categorySlug,
                                                  std::string_view subpath, bool userCategory,
                                                  std::string_view sitePrefix);
// The same over rows held elsewhere, sorted or (for a caller that sorts the
// level once it has all of it) in the rows' order.
std::vector<TreeItem> listingFromRows(const std::vector<const data::documents::TreeDocument*>& rows,
                                      std::string_view directory, std::string_view categorySlug,
                                      std::string_view subpath, bool userCategory, std::string_view sitePrefix,
                                      bool sorted = true);

// Categories first (by their sort order and id where both have one, those
// with one before those without, else by name), then documents by the name
// of their last path segment; both stable. Each item's key is made once.
void sortTreeItems(std::vector<TreeItem>& items);
// Appends the items of b whose key a lacks (known holds a's keys and is
// kept up to date), unsorted.
void appendNewTreeItems(std::vector<TreeItem>& a, std::vector<TreeItem> b, std::set<std::string>& known);
// a, then the items of b whose key a lacks, sorted.
std::vector<TreeItem> mergeTreeItems(std::vector<TreeItem> a, std::vector<TreeItem> b);

// The flat document items of a user category (short_id and url built
// with the category's substitute project row), rootID being the root's
// directory id; a document with no name is left out.
std::vector<TreeItem> userCategoryDocumentItems(const std::vector<data::documents::TreeDocument>& rows,
                                                std::string_view root, int64_t rootID, std::string_view slug);

// id, title, url and short_id (when set) of a tree item.
tv::Value navDocSummaryFromTreeItem(const TreeItem* item);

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
