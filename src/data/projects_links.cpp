/*
 * Reads an active project's slug by id, keeping a failed query apart from a project that is
 * missing or inactive.
 */
#include "data/projects.h"

#include "data/document_states.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

Result<std::optional<std::string>> activeSlugByID(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared(
      "SELECT slug FROM " + tables::projects(db) + " WHERE id = ? AND " + states::projectActive("") + " LIMIT 1", {id});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  const tv::Value& slug = db::Row(*row.value).value("slug");
  // A row whose slug is not a string still counts as found: the result holds an empty string, not
  // an empty optional.
  return {slug.isString() ? slug.asString() : std::string(), {}};
}

}  // namespace tv::data::projects
