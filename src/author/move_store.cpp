/*
 * Reads active projects and writes planned moves, all plans of a call in one transaction.
 */
#include "author/move_store.h"

#include "data/documents.h"
#include "data/projects.h"
#include "db/transaction.h"

namespace tv::author {

std::optional<data::projects::ProjectRow> activeProjectRow(const db::DatabasePtr& db, int64_t id) {
  if (id <= 0) return std::nullopt;
  auto row = data::projects::activeWholeRow(*db, id);
  if (!row.ok()) return std::nullopt;
  return std::move(row.value);
}

Result<std::set<int64_t>> applyMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans, int64_t now) {
  std::set<int64_t> done;
  if (plans.empty()) return {done, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  for (const auto& p : plans) {
    auto n = data::documents::moveToProject(
        tx.value, {p.id, p.fromProjectID, p.fromSlug, p.toProjectID, p.toSlug, p.auditStatus}, now);
    // One failing statement ends the whole call before Commit, with no ids reported.
    if (!n.ok()) return {{}, n.err};
    // Zero rows is not an error: the id is left out of the result and the other plans go on.
    if (n.value > 0) done.insert(p.id);
  }
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return {done, {}};
}

}  // namespace tv::author
