// The documents table as a writer's list of their own documents: which
// documents the list covers, their counts by state and one page of rows with
// the columns of their project and directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::data::documents {

// Which documents the list covers: the author's own, out of the recycle
// bin, optionally narrowed to a project, a directory's path or a project's
// directory. Its condition and arguments are for this folder's statements.
class WriterListScope {
 public:
  explicit WriterListScope(int64_t authorID);
  void narrowToProject(int64_t projectID);
  // The document at the path or below it (the path as text, not a pattern).
  void narrowToPath(const std::string& path);
  void narrowToProjectDirectory(int64_t directoryID);

  // Over documents d and their projects p (left-joined).
  const std::string& where() const { return where_; }
  const db::Args& args() const { return args_; }

 private:
  std::string where_;
  db::Args args_;
};

// How many documents of the scope have one pair of state columns.
struct WriterStateCount {
  int64_t status = 0, auditStatus = 0, count = 0;
  static WriterStateCount fromRow(const tv::Map& row);
};
// Over every document of the scope, in one statement.
Result<std::vector<WriterStateCount>> countByListState(db::Database& db, const WriterListScope& scope);

// The state a row of the list shows. Draft: not published. Published:
// published, and approved while review is on. In review: published, neither
// approved nor rejected, while review is on. Rejected: published and
// rejected, while review is on. With review off the last two hold nothing.
enum class WriterListState { Draft, Published, InReview, Rejected };
// The list's order; ties by id, newest first.
enum class WriterListOrder { UpdatedDesc, TitleAsc, TitleDesc };

// One row of the list with the columns of its project and directory.
struct WriterListRow {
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
  static WriterListRow fromRow(const tv::Map& row);
};
// limit rows of the scope from offset in the list's order, narrowed to a
// state. The page's ids are chosen on the narrow columns first, so the texts
// (for the character count) are read for its rows alone, however deep the
// page.
Result<std::vector<WriterListRow>> writerListPage(db::Database& db, const WriterListScope& scope,
                                                  std::optional<WriterListState> state, bool reviewOn,
                                                  WriterListOrder order, int64_t limit, int64_t offset);

}  // namespace tv::data::documents
