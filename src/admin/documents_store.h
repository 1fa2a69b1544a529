// The console's document screens over the data layer: the document list
// and its totals, the editor's load and save, status changes, soft
// deletion, moves, the recycle bin, the CSV export, the review queue and
// the reports list. What a failed read shows (0, no rows) is decided here;
// the reports' own table is written here. Every change of several rows runs
// in one transaction: a failing statement leaves nothing written and comes
// back as the error, so the counts a caller reports are the rows really
// changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/documents_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "pages/paging.h"

namespace tv::admin {

// The ids a batch changed and how many of the requested ones it did not.
struct BatchOutcome {
  std::vector<int64_t> done;
  int64_t failed = 0;
  int64_t doneCount() const { return static_cast<int64_t>(done.size()); }
};

// ---- the document list ----

// Approved documents not in the recycle bin, narrowed by keyword (title,
// content or description), a slug pattern and a status.
using DocumentListFilter = data::documents::ConsoleListFilter;
// The lists' counts and pages answer the statement's error (the time limit
// or the database ended it): a list that did not finish is no empty list.
Result<int64_t> countDocumentList(db::Database& db, const DocumentListFilter& f);
Result<db::Rows> listDocuments(db::Database& db, const DocumentListFilter& f, const DocumentSort& sort,
                               std::string_view order, int64_t limit, int64_t offset);
// The page asked for of the list and the count it is paged by. Without a
// keyword both come from the indexes; a keyword's matches are found once
// (in the console's index of texts, admin/documents_search.h, or in one
// pass over the texts), and their ids give the count and the page
// together. A statement that did not finish is the page's error, never an
// empty page.
struct DocumentListPage {
  pages::ListPage window;
  db::Rows rows;
};
Result<DocumentListPage> listDocumentPage(const db::DatabasePtr& db, const DocumentListFilter& f,
                                          const DocumentSort& sort, std::string_view order, int64_t askedPage,
                                          int64_t pageSize);
using DocumentTotals = data::documents::ConsoleTotals;
Result<DocumentTotals> documentTotals(db::Database& db);
// At most limit rows of the export, newest update first.
Result<db::Rows> exportDocuments(db::Database& db, const DocumentListFilter& f, int64_t limit);

// ---- the editor ----

// id, title, slug, content, content_md, description, status, project_id,
// project_slug of any document.
Result<std::optional<tv::Map>> documentForEdit(db::Database& db, int64_t id);
// The stored slug; none for no row.
Result<std::optional<std::string>> documentSlug(db::Database& db, int64_t id);
// Another document (any status) has exactly this slug.
Result<bool> slugHeldByOther(db::Database& db, std::string_view slug, int64_t exceptID);
using DocumentSave = data::documents::ConsoleEdit;
// Writes the edited fields and approves the document in one transaction;
// false when no row has that id.
Result<bool> saveDocument(const db::DatabasePtr& db, const DocumentSave& s, int64_t now);

// ---- status, deletion, moves ----

// Sets status on each document not in the recycle bin.
Result<BatchOutcome> setDocumentStatus(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t status,
                                       int64_t now);
// The status of a document not in the recycle bin; none for no such row.
Result<std::optional<int64_t>> liveDocumentStatus(db::Database& db, int64_t id);
// Moves each document not yet there into the recycle bin.
Result<BatchOutcome> softDeleteDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now);
// Re-homes each document (any status) to targetPath/<file name> in the
// project; a document whose new slug another one holds fails (the clashing
// slugs are added to clashes).
Result<BatchOutcome> moveDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t projectID,
                                   std::string_view targetPath, int64_t now, std::vector<std::string>* clashes);

// ---- the recycle bin ----

Result<int64_t> countRecycled(db::Database& db, std::string_view keyword);
Result<db::Rows> listRecycled(db::Database& db, std::string_view keyword, int64_t limit, int64_t offset);
// Back as drafts / removed for good; only documents in the recycle bin.
Result<BatchOutcome> restoreDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now);
Result<BatchOutcome> purgeDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids);

// ---- the review queue ----

// status "-1" lists every audit state; otherwise the leading number of it.
struct AuditFilter {
  std::string status, q;
};
Result<int64_t> countAuditQueue(db::Database& db, const AuditFilter& f);
// One page of the queue (kAuditPageSize rows from offset).
Result<db::Rows> listAuditQueue(db::Database& db, const AuditFilter& f, int64_t offset);
// Pending documents, the recycle bin included.
Result<int64_t> countAllPending(db::Database& db);
// The document with its project and submitter, whatever its state.
Result<std::optional<tv::Map>> auditDocument(db::Database& db, int64_t id);
// A decision for one pending document not in the recycle bin.
struct AuditDecision {
  bool approve = true;
  std::string reason;  // a rejection's reason
  int64_t actingUser = 0;
};
// Decides each document; only one that was pending changes (exactly one
// row), so a second decision of the same document fails.
Result<BatchOutcome> decideDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, const AuditDecision& d,
                                     int64_t now);
// The directory whose document count a document's approval changes (0: none).
int64_t documentDirectoryID(db::Database& db, int64_t documentID);
// author_id of a document (0 when none).
int64_t documentAuthor(db::Database& db, int64_t documentID);

// ---- reports ----

struct ReportFilter {
  std::string status, q;
};
Result<int64_t> countReports(db::Database& db, const ReportFilter& f);
// One page of the reports (kReportsPageSize rows from offset).
Result<db::Rows> listReports(db::Database& db, const ReportFilter& f, int64_t offset);
enum class ReportAction { Handle, Dismiss, Delete };
// Applies the action to each report; a report that does not exist fails.
Result<BatchOutcome> applyReportAction(const db::DatabasePtr& db, const std::vector<int64_t>& ids, ReportAction a,
                                       std::string_view note, int64_t actingUser, int64_t now);

}  // namespace tv::admin
