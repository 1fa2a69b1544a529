#include "data/projects_reader.h"

#include "data/document_states.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

Result<std::optional<int64_t>> activeSiteProjectIDBySlug(db::Database& db, std::string_view slug) {
  auto row = db.GetRowPrepared("SELECT id FROM " + tables::projects(db) + " WHERE slug = ? AND category_type = 0 AND " +
                                   states::projectActive(""),
                               {tv::Value(slug)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {db::Row(*row.value).int64("id"), {}};
}

Result<std::optional<tv::Map>> activePrefixRow(db::Database& db, int64_t id) {
  return db.GetRowPrepared(
      "SELECT slug, directory FROM " + tables::projects(db) + " WHERE id = ? AND " + states::projectActive(""),
      {tv::Value(id)});
}

}  // namespace tv::data::projects
