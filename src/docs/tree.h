// The documentation tree of a public directory (its public sub-directories,
// user categories and the folders and documents of the stored logical
// paths), one listing per level, and the previous/next documents of the
// depth-first walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"
#include "site/reader_visibility.h"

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

// Builds listings of one directory; the document rows of each project are
// read once per builder, so a whole walk costs one query per project.
class TreeBuilder {
 public:
  explicit TreeBuilder(db::DatabasePtr db) : db_(std::move(db)) {}
  // The listing at a sub-path (empty on every failure).
  std::vector<tv::Map> listing(std::string_view directory, std::string_view subpath);
  // Every document of the directory in walk order.
  std::vector<tv::Map> walk(std::string_view directory, std::string_view subpath = "");

 private:
  const std::vector<tv::Map>& projectRows(int64_t projectID);
  // The rows of a site project below each folder (relative path before a
  // "/"), per directory and site prefix.
  using FolderIndex = std::unordered_map<std::string, std::vector<const tv::Map*>>;
  const FolderIndex& folderIndex(int64_t projectID, const std::string& directory, const std::string& sitePrefix);
  std::vector<tv::Map> siteListing(int64_t projectID, const std::string& directory, const std::string& sitePrefix,
                                   const std::string& subpath);

  // What readers may see, read once per builder.
  const site::ReaderRule& rule();

  db::DatabasePtr db_;
  std::optional<site::ReaderRule> rule_;
  std::map<int64_t, std::vector<tv::Map>> rows_;
  std::map<std::string, FolderIndex> folders_;
  int depth_ = 0;
};

// id, title, url and short_id (when set) of a tree item.
tv::Value navDocSummaryFromTreeItem(const tv::Map* item);
struct PrevNext {
  tv::Value prev, next;  // null when none
};
Result<PrevNext> resolveDocumentPrevNext(const db::DatabasePtr& db, int64_t id, std::string_view directory);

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

void APIDocsFilesystemTreeHandler(http::ResponseWriter& w, http::Request& r);
void APIDocumentNavigationHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
