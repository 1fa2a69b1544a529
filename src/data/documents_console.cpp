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

Result<std::vector<int64_t>> consoleIDsOf(Result<db::Rows>&& rows) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<int64_t> ids;
  ids.reserve(rows.value.size());
  for (const auto& row : rows.value) ids.push_back(db::Row(row).int64("id"));
  return {std::move(ids), {}};
}

constexpr std::string_view kConsoleAtOrBelow = "slug = ? OR slug LIKE ? ESCAPE '!'";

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

// ---- the directory screens ----

Result<int64_t> countAnyStateInProject(db::Database& db, int64_t projectID) {
  return consoleCountOf(db.GetOnePrepared(
      fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = ?", tables::documents(db)), {projectID}));
}

Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path, const std::string& belowPattern) {
  return consoleCountOf(db.GetOnePrepared(
      fmt::format("SELECT COUNT(*) FROM {} WHERE {}", tables::documents(db), kConsoleAtOrBelow), {path, belowPattern}));
}

Result<std::vector<int64_t>> idsAtOrBelowPath(db::Transaction& tx, const std::string& path,
                                              const std::string& belowPattern) {
  return consoleIDsOf(tx.Query(fmt::format("SELECT id FROM {} WHERE {}", tables::documents(tx), kConsoleAtOrBelow),
                               {path, belowPattern}));
}

Result<std::vector<int64_t>> idsInProject(db::Transaction& tx, int64_t projectID) {
  return consoleIDsOf(
      tx.Query(fmt::format("SELECT id FROM {} WHERE project_id = ?", tables::documents(tx)), {projectID}));
}

Result<int64_t> deleteByID(db::Transaction& tx, int64_t id) {
  return tx.Exec(fmt::format("DELETE FROM {} WHERE id = ?", tables::documents(tx)), {id});
}

}  // namespace tv::data::documents
