#include "author/move_store.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "db/transaction.h"

namespace tv::author {

std::optional<tv::Map> activeProjectRow(const db::DatabasePtr& db, int64_t id) {
  if (id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND {}", db->table("projects"), data::states::projectActive("")),
      {id});
  if (!row.ok()) return std::nullopt;
  return std::move(row.value);
}

Result<bool> movePathTaken(const db::DatabasePtr& db, int64_t projectID, const std::string& slug,
                           const std::string& path, int64_t id) {
  auto clash =
      db->GetRowPrepared(fmt::format("SELECT id FROM {} WHERE project_id = ? AND (slug = ? OR slug = ?) AND id <> ?",
                                     db->table("documents")),
                         {projectID, slug, path, id});
  if (!clash.ok()) return {false, clash.err};
  return {clash.value.has_value(), {}};
}

Result<std::set<int64_t>> applyMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans, int64_t now) {
  std::set<int64_t> done;
  if (plans.empty()) return {done, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  std::string sql = fmt::format(
      "UPDATE {} SET project_id = ?, slug = ?, audit_status = ?, reject_reason = NULL, updated_at = ? "
      "WHERE id = ? AND {} AND project_id = ? AND slug = ?",
      tx.value.table("documents"), data::states::notRecycled(""));
  for (const auto& p : plans) {
    auto n = tx.value.Exec(sql, {p.toProjectID, p.toSlug, p.auditStatus, now, p.id, p.fromProjectID, p.fromSlug});
    if (!n.ok()) return {{}, n.err};
    if (n.value > 0) done.insert(p.id);
  }
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return {done, {}};
}

}  // namespace tv::author
