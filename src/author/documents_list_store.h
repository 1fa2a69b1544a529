// The statements of the writer's documents list: the counts by state, one
// page of rows, the names its decoration asks about, and a document's
// project columns for the move. Typed rows are made here, at the edge.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "author/list_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "pages/paging.h"

namespace tv::author {

// Which documents the list covers, as a condition over documents d and
// projects p: the author's own, out of the recycle bin, optionally
// narrowed to a project, a directory's path or a project's directory.
class ListScope {
 public:
  explicit ListScope(int64_t authorID);
  void narrowToProject(int64_t projectID);
  // The document at the path or below it (the path as text, not a pattern).
  void narrowToPath(const std::string& path);
  void narrowToProjectDirectory(int64_t directoryID);

  const std::string& where() const { return where_; }
  const db::Args& args() const { return args_; }

 private:
  std::string where_;
  db::Args args_;
};

// How many documents of the scope have one pair of state columns.
struct StateCount {
  int64_t status = 0, auditStatus = 0, count = 0;
  static StateCount fromRow(const tv::Map& row);
};
// Over every document of the scope, in one statement.
Result<std::vector<StateCount>> countDocumentsByState(const db::DatabasePtr& db, const ListScope& scope);

// One row of the list with the columns of its project and directory.
struct DocumentListRow {
  int64_t id = 0, projectID = 0;
  std::string title, slug, shortID;
  int64_t status = 0, auditStatus = 0;
  std::optional<std::string> rejectReason;
  int64_t viewCount = 0, updatedAt = 0;
  int64_t charCount = 0;                   // of the first of content_md and content that is not blank
  std::optional<std::string> projectName;  // none without a project
  std::string projectSlug;
  std::optional<int64_t> categoryType;  // none without a project
  int64_t projectDirectoryID = 0, projectStatus = 0;
  std::string projectDirectory, directoryName;  // the bound directory's path prefix and name
  static DocumentListRow fromRow(const tv::Map& row);
};
// One page of the scope's rows in the list's order, narrowed to a state.
// The page's ids are chosen on the narrow columns first, so the texts (for
// the character count) are read for its rows alone, however deep the page.
Result<std::vector<DocumentListRow>> documentListPage(const db::DatabasePtr& db, const ListScope& scope,
                                                      std::optional<DocumentListState> state, bool reviewOn,
                                                      const ListSort& sort, const pages::ListPage& window);

// The directory of each active site project with one of the slugs (the
// first by id of a slug).
Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(const db::DatabasePtr& db,
                                                                                  const std::set<std::string>& slugs);

// An active user category (a project of category type 1).
struct UserCategoryRow {
  int64_t id = 0, directoryID = 0;
  std::string slug, name;
  static UserCategoryRow fromRow(const tv::Map& row);
};
// The active user categories in one of the directories with one of the
// slugs, by id.
Result<std::vector<UserCategoryRow>> activeUserCategories(const db::DatabasePtr& db,
                                                          const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs);

// The columns of a project a document row shows.
struct ProjectMeta {
  std::string slug, name;
  int64_t categoryType = 0, directoryID = 0;
  static ProjectMeta fromRow(const tv::Map& row);
};
Result<std::optional<ProjectMeta>> projectMetaByID(const db::DatabasePtr& db, int64_t projectID);

}  // namespace tv::author
