// The documentation tree of a public directory (its public sub-directories,
// user categories and the folders and documents of the stored logical
// paths), one listing per level, and the previous/next documents of the
// depth-first walk. The listing itself is tree_rules.h, its statements
// tree_store.h.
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
#include "docs/tree_rules.h"
#include "http/handler.h"
#include "site/reader_visibility.h"

namespace tv::docs {

// The directory asked for, else the default one ("doc" when none is set).
std::string treeDirectoryOrDefault(std::string_view directory);

// Builds listings of one directory; the document rows of each project are
// read once per builder, so a whole walk costs one query per project.
class TreeBuilder {
 public:
  explicit TreeBuilder(db::DatabasePtr db) : db_(std::move(db)) {}
  // The listing at a sub-path (empty for what is not there). A read that
  // failed throws tv::ServerBusy, so that no build stands for an empty tree.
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

struct PrevNext {
  tv::Value prev, next;  // null when none
};
Result<PrevNext> resolveDocumentPrevNext(const db::DatabasePtr& db, int64_t id, std::string_view directory);

// The routes (tree_handlers.cpp).
void APIDocsFilesystemTreeHandler(http::ResponseWriter& w, http::Request& r);
void APIDocumentNavigationHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
