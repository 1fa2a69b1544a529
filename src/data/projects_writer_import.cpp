/*
 * Reads projects by id for the writing side and turns the answers into typed rows, with query
 * errors passed through unchanged. The two single-row reads differ in their WHERE clause and share
 * one converter, while the list read adds a computed column for the directory link.
 */
#include "data/projects.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

namespace {

// Keeps three outcomes apart: a failed query carries its error, a missing row is an empty optional
// without one. Callers must test the error before taking "none" as "not found".
Result<std::optional<ProjectRow>> typed(Result<std::optional<tv::Map>> row) {
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {ProjectRow::fromRow(db::Row(*row.value)), {}};
}

}  // namespace

Result<std::optional<ProjectRow>> activeWholeRow(db::Database& db, int64_t id) {
  return typed(db.GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND {}", tables::projects(db), states::projectActive("")),
      {tv::Value(id)}));
}

Result<std::optional<ProjectRow>> wholeRowAnyStatus(db::Database& db, int64_t id) {
  return typed(db.GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ?", tables::projects(db)), {tv::Value(id)}));
}

Result<std::string> nameByID(db::Database& db, int64_t id) {
  auto v = db.GetOnePrepared(fmt::format("SELECT name FROM {} WHERE id = ?", tables::projects(db)), {tv::Value(id)});
  if (!v.ok()) return {"", v.err};
  // A missing row arrives as a null value without an error, so this one text check covers it as
  // well as a NULL name.
  return {v.value.isString() ? v.value.asString() : std::string(), {}};
}

Result<std::vector<LinkedProjectRow>> wholeRowsWithDirectoryLinkByIDs(db::Database& db,
                                                                      const std::vector<int64_t>& ids) {
  db::Args args;
  // These are the statement's only placeholders, so args holds exactly the ids. EXISTS, unlike a
  // join, keeps one row per project when several directories point to it.
  std::string in = idIn("p.id", ids, args);
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT p.*, EXISTS (SELECT 1 FROM {} d WHERE d.project_id = p.id AND d.status = 1) AS tv_pointed "
                  "FROM {} p WHERE {}",
                  tables::directories(db), tables::projects(db), in),
      args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<LinkedProjectRow> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({ProjectRow::fromRow(row), row.int64("tv_pointed") != 0});
  }
  return {std::move(out), {}};
}

}  // namespace tv::data::projects
