/*
 * Looks up a project's id by slug and removes a project row by id; neither statement has a
 * condition on status.
 */
#include "data/projects.h"

#include <fmt/format.h>

#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

Result<std::optional<int64_t>> idBySlugAnyStatus(db::Database& db, const std::string& slug) {
  auto p = db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE slug = ?", tables::projects(db)), {slug});
  if (!p.ok()) return {std::nullopt, p.err};
  // No match is a success with an empty optional, so test the error before the value.
  if (!p.value) return {};
  return {db::Row(*p.value).int64("id"), {}};
}

Result<int64_t> deleteByID(db::Transaction& tx, int64_t id) {
  return tx.Exec(fmt::format("DELETE FROM {} WHERE id = ?", tables::projects(tx)), {id});
}

}  // namespace tv::data::projects
