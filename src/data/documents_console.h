// The console's questions over the documents table: the dashboard's counters
// and recent changes, the documents of the directory screens, the document
// list and its export, the editor, status changes, moves and deletions, the
// recycle bin, the review queue, the reports list and the join of the
// attachment list. The console decides what a failure shows; these return
// it. A function taking a db::Transaction& sends one statement for one
// document inside the caller's transaction and returns the rows it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::documents {

// ---- the dashboard ----

// Pending review, the recycle bin included.
Result<int64_t> countPendingWithRecycled(db::Database& db);
// The dashboard's document counters: every document, those published and
// approved, pending review and rejected (the recycle bin included), drafts,
// and the views and likes of all, in one pass over an index that holds the
// states and both counts (zeros when the database returns no row).
struct DashboardTally {
  int64_t documents = 0, published = 0, pending = 0, drafts = 0, rejected = 0, views = 0, likes = 0;
};
Result<DashboardTally> dashboardTally(db::Database& db);
// id, project_id, title, slug, status, audit_status, view_count and
// updated_at of the limit documents updated last.
Result<db::Rows> recentlyUpdated(db::Database& db, int64_t limit);

// ---- the directory screens ----

// The documents (any status) whose slug is path or matches belowPattern
// (a LIKE pattern with "!" as its escape character), counted or their ids.
Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path, const std::string& belowPattern);
Result<std::vector<int64_t>> idsAtOrBelowPath(db::Transaction& tx, const std::string& path,
                                              const std::string& belowPattern);
Result<std::vector<int64_t>> idsInProject(db::Transaction& tx, int64_t projectID);
// The folders directly below path (a logical path, no slash at either end)
// that the slugs of documents (any status) hold, by name, each with
// whether a folder lies below it in turn; read from the index of the slugs
// in one statement, so the answer holds one level, never the documents.
struct ChildFolder {
  std::string name;
  bool hasFolders = false;
};
Result<std::vector<ChildFolder>> foldersBelow(db::Database& db, std::string_view path);
// Whether any document's slug holds a folder below path (the first such
// slug ends the read).
Result<bool> anyFolderBelow(db::Database& db, std::string_view path);
// Deletes the document, whatever its state.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id);

// ---- the document list and its export ----

// Approved documents outside the recycle bin, narrowed by keyword (title,
// content or description), the project's slug or else a slug pattern, and
// a status.
struct ConsoleListFilter {
  std::string keyword;
  std::string slugLike;     // a LIKE pattern of the slug; "" for none
  std::string projectSlug;  // the project's slug equal to it; "" for none
  std::optional<int64_t> status;
};
Result<int64_t> countConsoleList(db::Database& db, const ConsoleListFilter& f);
// The ids of the list in its order: one page of them (read from the index
// of the sort column, never over whole rows) or, without a window, all of
// them (a keyword's matches, whose texts are read once for the count and
// the page). sortColumn is "d.<column>" from the console's fixed table of
// sorts; the id breaks ties, newest first.
struct ConsoleWindow {
  int64_t limit = 0, offset = 0;
};
Result<std::vector<int64_t>> consoleListIDs(db::Database& db, const ConsoleListFilter& f, std::string_view sortColumn,
                                            bool ascending, std::optional<ConsoleWindow> window);
// The rows of those ids, in their order, with their project, their
// directory and their length in characters (char_count, counted for these
// rows only).
Result<db::Rows> consoleListRows(db::Database& db, const std::vector<int64_t>& ids);
// One page of the list: its ids, then their rows.
Result<db::Rows> consoleListPage(db::Database& db, const ConsoleListFilter& f, std::string_view sortColumn,
                                 bool ascending, int64_t limit, int64_t offset);
// The list's totals: all of it, the published ones and the drafts (zeros
// when the database returns no row).
struct ConsoleTotals {
  int64_t total = 0, published = 0, draft = 0;
};
Result<ConsoleTotals> consoleTotals(db::Database& db);
// At most limit rows of the export, newest update first.
Result<db::Rows> consoleExportRows(db::Database& db, const ConsoleListFilter& f, int64_t limit);

// ---- the editor ----

// id, title, slug, content, content_md, description, status, project_id and
// project_slug of any document.
Result<std::optional<tv::Map>> forConsoleEditor(db::Database& db, int64_t id);
// The stored slug of any document; none for no row.
Result<std::optional<std::string>> slugByID(db::Database& db, int64_t id);
Result<std::optional<std::string>> slugByID(db::Transaction& tx, int64_t id);
// Another document (any status) has exactly this slug: counted, and as the
// row a move looks for.
Result<bool> slugHeldByOther(db::Database& db, std::string_view slug, int64_t exceptID);
Result<bool> slugHeldByOther(db::Transaction& tx, std::string_view slug, int64_t exceptID);
// The edited fields of a document.
struct ConsoleEdit {
  int64_t id = 0;
  std::string title, slug, content, description, fileHash;
  int64_t status = 0;
};
// Writes the edited fields (content also as content_md) and approves the
// document, in one transaction; false when no row has that id.
Result<bool> saveConsoleEdit(const db::DatabasePtr& db, const ConsoleEdit& e, int64_t now);

// ---- status, moves and deletions ----

// The status of a document outside the recycle bin; none for no such row.
Result<std::optional<int64_t>> statusOutsideRecycleBin(db::Database& db, int64_t id);
// Sets the status of the document while it is outside the recycle bin.
Result<int64_t> setStatusOutsideRecycleBin(db::Transaction& tx, int64_t id, int64_t status, int64_t now);
// Puts the document into the recycle bin unless it is there already.
Result<int64_t> moveToRecycleBin(db::Transaction& tx, int64_t id, int64_t now);
// Gives the document (any status) a new project and slug.
Result<int64_t> rehome(db::Transaction& tx, int64_t id, int64_t projectID, std::string_view slug, int64_t now);

// ---- the recycle bin ----

// Documents in the recycle bin, narrowed by keyword (title, slug or
// description); a page of them with their project, updated last first.
Result<int64_t> countRecycleBin(db::Database& db, std::string_view keyword);
Result<db::Rows> recycleBinPage(db::Database& db, std::string_view keyword, int64_t limit, int64_t offset);
// Back as a draft / removed for good; only a document in the recycle bin.
Result<int64_t> restoreFromRecycleBin(db::Transaction& tx, int64_t id, int64_t now);
Result<int64_t> purgeFromRecycleBin(db::Transaction& tx, int64_t id);

// ---- the review queue ----

// Documents outside the recycle bin, of one audit status (none: any) and
// with the text in the title ("" for any).
struct ReviewFilter {
  std::optional<int64_t> auditStatus;
  std::string q;
};
Result<int64_t> countReviewQueue(db::Database& db, const ReviewFilter& f);
// A page of the queue with project and submitter, updated last first.
Result<db::Rows> reviewQueuePage(db::Database& db, const ReviewFilter& f, int64_t limit, int64_t offset);
// Every column of the document with its project's name and slug and its
// submitter, whatever its state.
Result<std::optional<tv::Map>> forReview(db::Database& db, int64_t id);
// Decides the document while it is pending and outside the recycle bin:
// approval publishes it, rejection records the reason.
Result<int64_t> approvePending(db::Transaction& tx, int64_t id, int64_t actingUser, int64_t now);
Result<int64_t> rejectPending(db::Transaction& tx, int64_t id, std::string_view reason, int64_t actingUser,
                              int64_t now);
// The directory of the document's project (0 when it has none); none when
// the document is missing.
Result<std::optional<int64_t>> directoryOfProjectOf(db::Database& db, int64_t id);
// author_id of the document; none when it is missing or NULL.
Result<std::optional<int64_t>> authorOf(db::Database& db, int64_t id);

// ---- reports ----

// Reports of one status (none: any) whose detail, reason, document title or
// reporter's name holds the text ("" for any).
struct ReportListFilter {
  std::optional<int64_t> status;
  std::string q;
};
Result<int64_t> countReports(db::Database& db, const ReportListFilter& f);
// A page of the reports with their document, reporter and handler, newest
// first.
Result<db::Rows> reportsPage(db::Database& db, const ReportListFilter& f, int64_t limit, int64_t offset);

}  // namespace tv::data::documents
