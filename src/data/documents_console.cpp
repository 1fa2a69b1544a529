#include "data/documents_console.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

Result<int64_t> consoleCountOf(Result<tv::Value>&& n) {
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

}  // namespace

// ---- the dashboard ----

Result<int64_t> countEveryState(db::Database& db) {
  return consoleCountOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db), {}));
}

Result<int64_t> countPublishedApproved(db::Database& db) {
  return consoleCountOf(
      db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::published("", true), {}));
}

Result<int64_t> countPendingWithRecycled(db::Database& db) {
  return consoleCountOf(
      db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::pending(""), {}));
}

Result<int64_t> countDrafts(db::Database& db) {
  return consoleCountOf(
      db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::draft(""), {}));
}

Result<int64_t> countRejected(db::Database& db) {
  return consoleCountOf(
      db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::rejected(""), {}));
}

Result<int64_t> sumViews(db::Database& db) {
  return consoleCountOf(db.GetOnePrepared("SELECT COALESCE(SUM(view_count),0) FROM " + tables::documents(db), {}));
}

Result<int64_t> sumLikes(db::Database& db) {
  return consoleCountOf(db.GetOnePrepared("SELECT COALESCE(SUM(like_count),0) FROM " + tables::documents(db), {}));
}

Result<db::Rows> recentlyUpdated(db::Database& db, int64_t limit) {
  return db.GetAllPrepared("SELECT id, project_id, title, slug, status, audit_status, view_count, updated_at FROM " +
                               tables::documents(db) + " ORDER BY updated_at DESC LIMIT ?",
                           {limit});
}

}  // namespace tv::data::documents
