/*
 * Reads the slug and directory of one active project into a ProjectPrefix.
 */
#include "data/projects.h"

#include "data/document_states.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

ProjectPrefix ProjectPrefix::fromRow(const db::Row& row) {
  ProjectPrefix p;
  // Each column is copied only when it holds a string, so a NULL leaves the field at its default.
  if (const tv::Value& v = row.value("slug"); v.isString()) p.slug = v.asString();
  if (const tv::Value& v = row.value("directory"); v.isString()) p.directory = v.asString();
  return p;
}

Result<std::optional<ProjectPrefix>> activePrefix(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared(
      "SELECT slug, directory FROM " + tables::projects(db) + " WHERE id = ? AND " + states::projectActive(""),
      {tv::Value(id)});
  if (!row.ok()) return {std::nullopt, row.err};
  // An inactive project matches no row, so it cannot be told from an unknown id.
  if (!row.value) return {};
  return {ProjectPrefix::fromRow(db::Row(*row.value)), {}};
}

}  // namespace tv::data::projects
