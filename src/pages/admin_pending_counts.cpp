/*
 * Counts the rows waiting for an administrator, asking the database afresh on each call, so a 0
 * can also mean that the count failed.
 */
#include "pages/admin_pending_counts.h"

#include <string>

#include "data/documents.h"
#include "db/database.h"

namespace tv::pages {

namespace {

int64_t countWhere(const char* table, const char* where) {
  auto db = db::GetDB();
  if (!db) return 0;
  // Table and condition are joined into the SQL as they are, so pass only fixed text, never
  // request input.
  std::string sql = "SELECT COUNT(*) FROM " + db::GetTableName(table) + " WHERE " + where;
  auto res = db->GetOnePrepared(sql);
  if (!res.err.ok()) return 0;
  return tv::toInt64(res.value);
}

}  // namespace

int64_t countAdminAuditPendingTotal() {
  auto db = db::GetDB();
  if (!db) return 0;
  auto n = data::documents::countPendingReview(*db);
  return n.ok() ? n.value : 0;
}

int64_t countAdminCommentPending() { return countWhere("document_comments", "status = 0"); }

int64_t countAdminReportPending() { return countWhere("document_reports", "status = 0"); }

}  // namespace tv::pages
