#include "data/projects.h"

#include "data/document_states.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

Result<std::optional<tv::Map>> activePrefixRow(db::Database& db, int64_t id) {
  return db.GetRowPrepared(
      "SELECT slug, directory FROM " + tables::projects(db) + " WHERE id = ? AND " + states::projectActive(""),
      {tv::Value(id)});
}

}  // namespace tv::data::projects
