/*
 * Reads the console's document list and applies its batches of changes to documents and reports.
 * Without a keyword the database counts and pages the list; with one, the page is a slice of the
 * ids that keywordListIDs returns already in order. Every batch hands a step to perID, which opens
 * one transaction, calls the step for the ids in turn and sorts them into done and failed. A step
 * speaks only through its result: 1 means done, another count means failed, and an error abandons
 * the whole batch.
 */
#include "admin/documents_store.h"

#include <algorithm>

#include "admin/documents_search.h"
#include "db/transaction.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

// Runs one statement per id in one transaction; an id counts as done when
// the statement changed exactly one row. Ids below 1 fail without a
// statement.
template <class Step>
Result<BatchOutcome> perID(const db::DatabasePtr& db, const std::vector<int64_t>& ids, Step step) {
  // Deleting reports 5, 0, 5 when report 5 exists gives done = {5} and failed = 2: the first 5
  // removes one row, 0 fails without a statement, and the second 5 finds no row left.
  BatchOutcome out;
  auto began = db::Transaction::Begin(db);
  if (!began.ok()) return {{}, began.err};
  db::Transaction& tx = began.value;
  for (int64_t id : ids) {
    if (id < 1) {
      ++out.failed;
      continue;
    }
    Result<int64_t> changed = step(tx, id);
    // Leaves before the commit and drops the counts gathered so far, since the ids already in
    // out.done would name changes that are not kept.
    if (!changed.ok()) return {{}, changed.err};
    if (changed.value == 1) out.done.push_back(id);
    else ++out.failed;
  }
  // The outcome is handed out only after the commit succeeded; a failed commit returns an empty
  // outcome with its error.
  if (Error e = tx.Commit(); !e.ok()) return {{}, e};
  return {std::move(out), {}};
}

}  // namespace

// ---- the document list ----

Result<DocumentListPage> listDocumentPage(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                          const DocumentSort& sort, std::string_view order, int64_t askedPage,
                                          int64_t pageSize) {
  Result<DocumentListPage> out;
  const bool ascending = order == "asc";
  if (f.keyword.empty()) {
    auto total = data::documents::countConsoleList(*db, f);
    if (!total.ok()) return {{}, total.err};
    out.value.window = pages::listPage(askedPage, pageSize, total.value);
    // No rows are asked for when the window is empty; the caller still gets the window itself.
    if (out.value.window.empty()) return out;
    auto rows =
        data::documents::consoleListPage(*db, f, sort.key, ascending, out.value.window.size, out.value.window.offset());
    if (!rows.ok()) return {{}, rows.err};
    out.value.rows = std::move(rows.value);
    return out;
  }
  auto ids = keywordListIDs(db, f, sort.key, ascending);
  if (!ids.ok()) return {{}, ids.err};
  // Set before the return for an empty window, so that a list without rows can still say whether
  // the index was current, catching up or not built yet.
  out.value.keywordIndex = ids.value.state;
  const std::vector<int64_t>& matches = ids.value.ids;
  out.value.window = pages::listPage(askedPage, pageSize, static_cast<int64_t>(matches.size()));
  if (out.value.window.empty()) return out;
  const auto first = matches.begin() + out.value.window.offset();
  // With 45 matches, a window size of 20 and an offset of 40, first is the 41st id and min(20, 5)
  // takes the remaining 5. Without the min, last would run past the end of matches.
  const auto last = first + std::min<int64_t>(out.value.window.size, matches.end() - first);
  auto rows = data::documents::consoleListEntries(*db, std::vector<int64_t>(first, last));
  if (!rows.ok()) return {{}, rows.err};
  out.value.rows = std::move(rows.value);
  return out;
}

// ---- status, deletion, moves ----

Result<BatchOutcome> setDocumentStatus(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t status,
                                       int64_t now) {
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) {
    return data::documents::setStatusOutsideRecycleBin(tx, id, status, now);
  });
}

Result<BatchOutcome> softDeleteDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now) {
  return perID(db, ids,
               [&](db::Transaction& tx, int64_t id) { return data::documents::moveToRecycleBin(tx, id, now); });
}

// The checks and the write of one document share the batch's transaction, so a later id sees the
// slugs taken by earlier ones. When two documents with the same file name are moved to one folder,
// the first takes the slug and the second is a clash.
Result<BatchOutcome> moveDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t projectID,
                                   std::string_view targetPath, int64_t now, std::vector<std::string>* clashes) {
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) -> Result<int64_t> {
    auto stored = data::documents::slugByID(tx, id);
    if (!stored.ok()) return {0, stored.err};
    // A missing document, and below a path that yields no slug, return 0 rows without an error:
    // that id fails and the batch goes on.
    if (!stored.value) return {0, {}};
    std::string logical = site::normalizeLogicalPath(*stored.value);
    std::string slug = movedDocumentSlug(targetPath, logical);
    if (slug.empty()) return {0, {}};
    auto held = data::documents::slugHeldByOther(tx, slug, id);
    if (!held.ok()) return {0, held.err};
    if (held.value) {
      // clashes may be null when the caller does not want the slugs; the document counts as failed
      // either way.
      if (clashes) clashes->push_back(slug);
      return {0, {}};
    }
    auto up = data::documents::rehome(tx, id, projectID, slug, now);
    if (!up.ok()) return {0, up.err};
    // An update without error moves the document, even when nothing changed.
    return {1, {}};
  });
}

// ---- the recycle bin ----

Result<BatchOutcome> restoreDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now) {
  return perID(db, ids,
               [&](db::Transaction& tx, int64_t id) { return data::documents::restoreFromRecycleBin(tx, id, now); });
}

Result<BatchOutcome> purgeDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return data::documents::purgeFromRecycleBin(tx, id); });
}

// ---- the review queue ----

Result<BatchOutcome> decideDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, const AuditDecision& d,
                                     int64_t now) {
  // The reason is passed on for a rejection only; an approval ignores whatever d.reason holds.
  if (d.approve) {
    return perID(db, ids, [&](db::Transaction& tx, int64_t id) {
      return data::documents::approvePending(tx, id, d.actingUser, now);
    });
  }
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) {
    return data::documents::rejectPending(tx, id, d.reason, d.actingUser, now);
  });
}

// ---- reports ----

Result<BatchOutcome> applyReportAction(const db::DatabasePtr& db, const std::vector<int64_t>& ids, ReportAction a,
                                       std::string_view note, int64_t actingUser, int64_t now) {
  const std::string t = db->table("document_reports");
  if (a == ReportAction::Delete) {
    const std::string sql = "DELETE FROM " + t + " WHERE id = ?";
    return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {id}); });
  }
  // Delete has returned above, so Handle stores 1 and Dismiss stores 2. An action added to the
  // enum would also store 2 unless it gets a case of its own.
  const int64_t status = a == ReportAction::Handle ? 1 : 2;
  const std::string sql =
      "UPDATE " + t + " SET status = ?, admin_note = ?, handled_by = ?, handled_at = ?, updated_at = ? WHERE id = ?";
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) -> Result<int64_t> {
    // This read is what makes a missing report fail, because the row count of the update below is
    // not looked at.
    auto exists = tx.QueryRow("SELECT id FROM " + t + " WHERE id = ?", {id});
    if (!exists.ok()) return {0, exists.err};
    if (!exists.value) return {0, {}};
    auto up = tx.Exec(sql, {status, std::string(note), actingUser, now, now, id});
    if (!up.ok()) return {0, up.err};
    // The same decision again may change no column; the report still counts.
    return {1, {}};
  });
}

}  // namespace tv::admin
