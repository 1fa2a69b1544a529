#include "data/directories.h"

#include <fmt/format.h>

#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::directories {

const char* const kColumns =
    "id, parent_id, path_prefix, slug, name, description, icon, sort_order, visible, "
    "is_default, project_id, document_count";

Result<db::Rows> activeTreeRows(db::Database& db) {
  return db.GetAllPrepared("SELECT id, parent_id, path_prefix, slug, visible, project_id FROM " +
                           tables::directories(db) + " WHERE status = 1");
}

Result<std::optional<tv::Map>> activeByID(db::Database& db, int64_t id) {
  return db.GetRowPrepared(
      fmt::format("SELECT {} FROM {} WHERE id = ? AND status = 1 LIMIT 1", kColumns, tables::directories(db)),
      {tv::Value(id)});
}

Result<std::optional<tv::Map>> activeChildBySlug(db::Database& db, int64_t parentID, std::string_view slug) {
  return db.GetRowPrepared(
      fmt::format("SELECT id, parent_id, path_prefix, slug, name, icon, sort_order, visible FROM {} "
                  "WHERE status = 1 AND parent_id = ? AND slug = ? LIMIT 1",
                  tables::directories(db)),
      {tv::Value(parentID), tv::Value(slug)});
}

Result<bool> activeSlugOrPrefixTaken(db::Database& db, std::string_view name) {
  auto dir =
      db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE (slug = ? OR path_prefix = ?) AND status = 1 LIMIT 1",
                                    tables::directories(db)),
                        {tv::Value(name), tv::Value(name)});
  if (!dir.ok()) return {false, dir.err};
  return {dir.value.has_value(), {}};
}

Result<bool> activeLinkTo(db::Database& db, int64_t projectID) {
  auto res = db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND status = 1 LIMIT 1", tables::directories(db)),
      {tv::Value(projectID)});
  if (!res.ok()) return {false, res.err};
  return {res.value.has_value(), {}};
}

Result<std::vector<int64_t>> activeLinkedProjects(db::Database& db, const std::vector<int64_t>& projectIDs) {
  db::Args args;
  auto got = db.GetAllPrepared("SELECT DISTINCT project_id FROM " + tables::directories(db) + " WHERE status = 1 AND " +
                                   idIn("project_id", projectIDs, args),
                               args);
  return int64Column(got, "project_id");
}

Result<int64_t> setProjectLink(db::Database& db, int64_t directoryID, int64_t projectID, int64_t now) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET project_id = ?, updated_at = ? WHERE id = ?", tables::directories(db)),
      {tv::Value(projectID), tv::Value(now), tv::Value(directoryID)});
}

Error lockForUpdate(db::Transaction& tx, int64_t directoryID) {
  auto r = tx.Query(fmt::format("SELECT id FROM {} WHERE id = ? FOR UPDATE", tables::directories(tx)),
                    {tv::Value(directoryID)});
  return r.err;
}

}  // namespace tv::data::directories
