/*
 * Finds the active directory to offer for a document, either by id as a full typed row or as the
 * lowest root id matching a project or a name. The two root lookups share editorIDOf, which keeps
 * a failed query apart from one that found nothing.
 */
#include "data/directories.h"

#include <fmt/format.h>

#include "data/tables.h"
#include "db/row.h"

namespace tv::data::directories {

namespace {

// Yields three outcomes: the error, none without an error for a null value, or the id as an
// integer.
Result<std::optional<int64_t>> editorIDOf(Result<tv::Value>&& v) {
  if (!v.ok()) return {std::nullopt, v.err};
  if (v.value.isNull()) return {};
  return {tv::toInt64(v.value), {}};
}

}  // namespace

Result<std::optional<Directory>> activeWholeDirectory(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ? AND status = 1", tables::directories(db)),
                               {tv::Value(id)});
  // The error is tested before the empty row, so a failed query is not reported as a missing
  // directory.
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {Directory::fromRow(db::Row(*row.value)), {}};
}

// With roots 4 and 9 both linked to the project, the ascending order returns 4.
Result<std::optional<int64_t>> firstActiveRootOfProject(db::Database& db, int64_t projectID) {
  return editorIDOf(db.GetOnePrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND status = 1 AND (parent_id = 0 OR parent_id IS NULL) "
                  "ORDER BY id ASC LIMIT 1",
                  tables::directories(db)),
      {tv::Value(projectID)}));
}

Result<std::optional<int64_t>> firstActiveRootBySlug(db::Database& db, std::string_view slug) {
  // The parentheses around the OR keep the status and root tests applied to both matches. A slug
  // match has no priority over a prefix match; the lower id wins.
  return editorIDOf(
      db.GetOnePrepared(fmt::format("SELECT id FROM {} WHERE status = 1 AND (parent_id = 0 OR parent_id IS NULL) AND "
                                    "(slug = ? OR path_prefix = ?) ORDER BY id ASC LIMIT 1",
                                    tables::directories(db)),
                        {tv::Value(slug), tv::Value(slug)}));
}

}  // namespace tv::data::directories
