// The documentation tree of a public directory (its public sub-directories,
// user categories and the folders and documents of the stored logical
// paths), one listing per level, and the previous/next documents of the
// depth-first walk. The listing itself is tree_rules.h; the trees kept for
// the pages and routes, and when they are built, tree_builder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "docs/tree_builder.h"  // the kept trees the routes answer from
#include "docs/tree_rules.h"
#include "http/handler.h"
#include "site/directories.h"
#include "site/reader_visibility.h"

namespace tv::docs {

// The directory asked for, else the default one ("doc" when none is set).
std::string treeDirectoryOrDefault(std::string_view directory);

// Builds listings of one directory. What they are made of is read once
// per builder and in a number of statements that does not grow with the
// folders: every active directory row (the sub-directories and the reader
// rule come from them), the directory's site project and its user
// categories, and the document rows of all those projects at once; every
// level is then listed in memory.
class TreeBuilder {
 public:
  explicit TreeBuilder(db::DatabasePtr db);
  // The listing at a sub-path (empty for what is not there; a read that
  // failed marks the build incomplete, so that no build stands for an empty
  // tree).
  std::vector<TreeItem> listing(std::string_view directory, std::string_view subpath);
  // Every document of the directory in walk order.
  std::vector<TreeItem> walk(std::string_view directory, std::string_view subpath = "");
  // False once a read failed (its part of the tree then lists nothing).
  bool complete() const { return complete_; }

 private:
  using Rows = std::vector<data::documents::TreeDocument>;
  // What the listings of one directory read, once.
  struct Root {
    bool known = false;
    bool projectFailed = false;  // the site project's lookup failed: nothing is listed
    int64_t project = 0;         // the site project, 0 for none
    int64_t id = 0;              // the directory the user categories hang under
    std::string sitePrefix;
    site::DirectoryPtr row;  // the cached root the sub-directories hang under
    // The directory's user categories readers may list (by name), and the
    // others (read while content review is on).
    std::vector<data::projects::SiteUserCategory> listed, unapproved;
    std::set<std::string> listedSlugs;
  };
  const Root& root(const std::string& directory);
  void readDirectories();
  const Rows& projectRows(int64_t projectID);
  // The directory a sub-path names below the root (the root itself for
  // none), as the database would match each slug; nullptr when none.
  const data::Directory* node(const Root& r, std::string_view subpath);
  bool sameSlug(std::string_view a, std::string_view b) const;
  const data::projects::SiteUserCategory* userCategory(const Root& r, std::string_view slug, bool approvedOnly) const;
  std::vector<TreeItem> directoryItems(const Root& r, std::string_view subpath);
  std::vector<TreeItem> withoutHiddenDirectories(const Root& r, std::string_view subpath, std::vector<TreeItem> items);
  void appendUnapprovedCategoryDocuments(const Root& r, const std::string& directory, std::vector<TreeItem>& items,
                                         std::set<std::string>& known);
  // The rows of a site project below each folder (relative path before a
  // "/"), per directory and site prefix.
  using FolderIndex = std::unordered_map<std::string, std::vector<const data::documents::TreeDocument*>>;
  const FolderIndex& folderIndex(int64_t projectID, const std::string& directory, const std::string& sitePrefix);
  // The site project's level, unsorted (the caller sorts the whole level).
  std::vector<TreeItem> siteListing(const Root& r, const std::string& directory, const std::string& subpath);

  // What readers may see, made once per builder from the directory rows.
  const data::ReaderRule& rule();

  db::DatabasePtr db_;
  bool caseFolded_ = false;  // slugs match as MariaDB's collation matches them
  bool complete_ = true;
  bool directoriesRead_ = false;
  std::vector<data::Directory> directories_;
  std::unordered_map<int64_t, std::vector<const data::Directory*>> children_;  // by parent id, in tree order
  std::optional<data::ReaderRule> rule_;
  std::map<std::string, Root> roots_;
  std::map<int64_t, Rows> rows_;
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
