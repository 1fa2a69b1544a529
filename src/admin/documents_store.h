// The console's document screens over the data layer, where a screen's step
// is more than one of the layer's questions: the page of the document list,
// the batches of status changes, soft deletion, moves, the recycle bin and
// the review, and the handling of reports. What a failed read shows (0, no
// rows) is decided here; the reports' own table is written here. The
// screens ask the layer (data/documents.h) their single questions directly. Every change of several rows runs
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
#include "admin/documents_search.h"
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

// The page asked for of the list and the count it is paged by. Without a
// keyword both come from the indexes; a keyword's matches are found once,
// in the console's indexes of texts (admin/documents_search.h), and their
// ids give the count and the page together, with how the index stood. A
// statement that did not finish is the page's error, never an empty page.
struct DocumentListPage {
  pages::ListPage window;
  std::vector<data::documents::ConsoleListRow> rows;
  KeywordIndexState keywordIndex = KeywordIndexState::Current;
};
Result<DocumentListPage> listDocumentPage(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                          const DocumentSort& sort, std::string_view order, int64_t askedPage,
                                          int64_t pageSize);

// ---- status, deletion, moves ----

// Sets status on each document not in the recycle bin.
Result<BatchOutcome> setDocumentStatus(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t status,
                                       int64_t now);
// Moves each document not yet there into the recycle bin.
Result<BatchOutcome> softDeleteDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now);
// Re-homes each document (any status) to targetPath/<file name> in the
// project; a document whose new slug another one holds fails (the clashing
// slugs are added to clashes).
Result<BatchOutcome> moveDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t projectID,
                                   std::string_view targetPath, int64_t now, std::vector<std::string>* clashes);

// ---- the recycle bin ----

// Back as drafts / removed for good; only documents in the recycle bin.
Result<BatchOutcome> restoreDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now);
Result<BatchOutcome> purgeDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids);

// ---- the review queue ----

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

// ---- reports ----

enum class ReportAction { Handle, Dismiss, Delete };
// Applies the action to each report; a report that does not exist fails.
Result<BatchOutcome> applyReportAction(const db::DatabasePtr& db, const std::vector<int64_t>& ids, ReportAction a,
                                       std::string_view note, int64_t actingUser, int64_t now);

}  // namespace tv::admin
