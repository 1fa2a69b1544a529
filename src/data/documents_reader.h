// What readers reach of the documents table: one document by its public
// path or ID, the rows of a project's tree, the search, the counters of the
// reader actions and the reports on documents. Lookups that apply only the
// published part of the reader rule take the audit switch (the directories
// are checked on the row found); the others take the rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::data::documents {

// ---- one document by its path or ID ----

// Every column of the project's document with this slug while it is
// published (approved too while auditOn); none otherwise.
Result<std::optional<tv::Map>> publishedBySlugInProject(db::Database& db, int64_t projectID, std::string_view slug,
                                                        bool auditOn);
// Every column of the published document with this logical path (its
// slug) in an active project, site-wide; none otherwise.
Result<std::optional<tv::Map>> publishedByPath(db::Database& db, std::string_view slug, bool auditOn);
// Every column of the published document with this id in an active
// project; none otherwise.
Result<std::optional<tv::Map>> publishedByIDInActiveProject(db::Database& db, int64_t id, bool auditOn);
// The document (whatever its state) with its active project, for telling
// where a public ID lives: id, doc_slug, title, project_id, pid, slug,
// directory_id and category_type (the last four the project's); none when
// it is missing or its project is not active.
Result<std::optional<tv::Map>> withActiveProjectByID(db::Database& db, int64_t id);

// ---- a project's tree ----

// id, title and slug of every document of the project readers may see
// under the rule, in one statement.
Result<db::Rows> visibleTreeRows(db::Database& db, const ReaderRule& rule, int64_t projectID);
// project_id, id, title and slug of every document of these projects
// readers may see under the rule, in one statement (none for no projects).
Result<db::Rows> visibleTreeRowsOfProjects(db::Database& db, const ReaderRule& rule,
                                           const std::vector<int64_t>& projectIDs);

// ---- search ----
//
// The search index's candidates are read in slices under one rule, in its
// SQL form (readerVisibleSQL over d and p): the rows of those ids that are
// still visible (in no particular order):
// id, title, slug, description, project_id, status, audit_status,
// project_slug, directory_id, category_type. No statement for no ids.
Result<std::vector<tv::Map>> visibleByIDs(db::Database& db, const std::vector<int64_t>& ids,
                                          const SQLCondition& visible);

// ---- the counters of the reader actions ----

enum class ReaderCounter { Views, Likes, Favorites };
// The counter of the document; 0 for a missing row.
Result<int64_t> readerCounter(db::Database& db, int64_t id, ReaderCounter c);
// Raises the counter by one; the rows changed.
Result<int64_t> raiseReaderCounter(db::Database& db, int64_t id, ReaderCounter c);
// Lowers the counter by n, never below 0; the rows changed.
Result<int64_t> lowerReaderCounter(db::Database& db, int64_t id, ReaderCounter c, int64_t n);
// Whether a document row with this id exists, in any state.
Result<bool> existsInAnyState(db::Database& db, int64_t id);

// ---- reports on documents (with their document's row) ----

// A user's reports ("mine") or the reports on the user's documents
// ("received"), optionally of one status.
struct UserReportFilter {
  int64_t userID = 0;
  bool received = false;
  std::optional<int64_t> status;
};
Result<int64_t> countUserReports(db::Database& db, const UserReportFilter& f);
// Newest first: the report's columns, doc_row_id (NULL when the document is
// gone), document_title, slug, author_id, project_id and reporter_name.
Result<db::Rows> userReports(db::Database& db, const UserReportFilter& f, int64_t limit, int64_t offset);
// One report with its document's author (inner join): id, status,
// document_id, user_id, author_id.
Result<std::optional<tv::Map>> reportWithDocumentAuthor(db::Database& db, int64_t reportID);

}  // namespace tv::data::documents
