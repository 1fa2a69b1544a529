/*
 * Reads directory rows from the database and changes their project links. The fromRow functions
 * turn a row into a full directory, a child or a tree row, and the of functions cut the two
 * smaller shapes from a Directory already loaded. Each query must select the columns its fromRow
 * reads. The lookups see rows with status = 1, whereas setProjectLink and lockForUpdate go by id
 * alone, whatever the status.
 */
#include "data/directories.h"

#include <fmt/format.h>

#include "data/id_lists.h"
#include "data/tables.h"
#include "data/typed_rows.h"
#include "db/row.h"

namespace tv::data {

namespace {

// A value that is not a string, SQL NULL included, becomes nullopt, which keeps a missing slug or
// name distinct from an empty one.
std::optional<std::string> textOrNone(const db::Row& row, std::string_view col) {
  const tv::Value& v = row.value(col);
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

}  // namespace

Directory Directory::fromRow(const db::Row& row) {
  Directory d;
  d.id = row.int64("id");
  d.parentID = row.int64("parent_id");
  d.pathPrefix = textOnly(row, "path_prefix");
  d.slug = textOrNone(row, "slug");
  d.name = textOrNone(row, "name");
  d.description = textOnly(row, "description");
  d.icon = textOnly(row, "icon");
  d.sortOrder = row.int64("sort_order");
  // Exactly 1 means true; any other number, such as 0 or 2, reads as false.
  d.visible = row.int64("visible") == 1;
  d.isDefault = row.int64("is_default") == 1;
  d.projectID = row.int64("project_id");
  d.documentCount = row.int64("document_count");
  return d;
}

DirectoryChild DirectoryChild::fromRow(const db::Row& row) {
  DirectoryChild c;
  c.id = row.int64("id");
  c.parentID = row.int64("parent_id");
  c.pathPrefix = textOnly(row, "path_prefix");
  c.slug = textOrNone(row, "slug");
  c.name = textOrNone(row, "name");
  c.icon = textOnly(row, "icon");
  c.sortOrder = row.int64("sort_order");
  c.visible = row.int64("visible") == 1;
  return c;
}

// The values are matched by position, so they must follow the field order of DirectoryChild.
// Neighbours of the same type, such as slug and name, could be swapped without a compile error.
DirectoryChild DirectoryChild::of(const Directory& d) {
  return DirectoryChild{d.id, d.parentID, d.pathPrefix, d.slug, d.name, d.icon, d.sortOrder, d.visible};
}

DirectoryTreeRow DirectoryTreeRow::fromRow(const db::Row& row) {
  DirectoryTreeRow t;
  t.id = row.int64("id");
  t.parentID = row.int64("parent_id");
  t.pathPrefix = textOnly(row, "path_prefix");
  t.slug = textOnly(row, "slug");
  t.visible = row.int64("visible") == 1;
  t.projectID = row.int64("project_id");
  return t;
}

// Also positional. A missing slug becomes an empty string here, so a tree row cannot tell the two
// apart.
DirectoryTreeRow DirectoryTreeRow::of(const Directory& d) {
  return DirectoryTreeRow{d.id, d.parentID, d.pathPrefix, d.slug.value_or(""), d.visible, d.projectID};
}

}  // namespace tv::data

namespace tv::data::directories {

// Holds every column Directory::fromRow reads; a field added there needs its column here as well.
const char* const kColumns =
    "id, parent_id, path_prefix, slug, name, description, icon, sort_order, visible, "
    "is_default, project_id, document_count";

// No ORDER BY, so callers must not rely on the order of the rows.
Result<std::vector<DirectoryTreeRow>> activeTreeRows(db::Database& db) {
  return typedRows<DirectoryTreeRow>(
      db.GetAllPrepared("SELECT id, parent_id, path_prefix, slug, visible, project_id FROM " + tables::directories(db) +
                        " WHERE status = 1"));
}

Result<std::optional<Directory>> activeByID(db::Database& db, int64_t id) {
  return typedRow<Directory>(db.GetRowPrepared(
      fmt::format("SELECT {} FROM {} WHERE id = ? AND status = 1 LIMIT 1", kColumns, tables::directories(db)),
      {tv::Value(id)}));
}

// Looks among the direct children of parentID, not deeper. Without an ORDER BY, the database picks
// the row if several active children share the slug.
Result<std::optional<DirectoryChild>> activeChildBySlug(db::Database& db, int64_t parentID, std::string_view slug) {
  return typedRow<DirectoryChild>(
      db.GetRowPrepared(fmt::format("SELECT id, parent_id, path_prefix, slug, name, icon, sort_order, visible FROM {} "
                                    "WHERE status = 1 AND parent_id = ? AND slug = ? LIMIT 1",
                                    tables::directories(db)),
                        {tv::Value(parentID), tv::Value(slug)}));
}

// The name is bound twice, once per placeholder, and a match in either column counts as taken.
// Inactive rows do not block a name.
Result<bool> activeSlugOrPrefixTaken(db::Database& db, std::string_view name) {
  auto dir =
      db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE (slug = ? OR path_prefix = ?) AND status = 1 LIMIT 1",
                                    tables::directories(db)),
                        {tv::Value(name), tv::Value(name)});
  // On failure the value is also false, so check the error before reading false as "free".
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

// DISTINCT returns a project once however many directories link to it: for ids 3, 5 and 8 with two
// active directories on 5 and none on the others, the result is just 5.
Result<std::vector<int64_t>> activeLinkedProjects(db::Database& db, const std::vector<int64_t>& projectIDs) {
  db::Args args;
  auto got = db.GetAllPrepared("SELECT DISTINCT project_id FROM " + tables::directories(db) + " WHERE status = 1 AND " +
                                   idIn("project_id", projectIDs, args),
                               args);
  return int64Column(got, "project_id");
}

// The arguments follow the placeholders: project, time, directory. The caller supplies now, which
// is stored as updated_at.
Result<int64_t> setProjectLink(db::Database& db, int64_t directoryID, int64_t projectID, int64_t now) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET project_id = ?, updated_at = ? WHERE id = ?", tables::directories(db)),
      {tv::Value(projectID), tv::Value(now), tv::Value(directoryID)});
}

// FOR UPDATE holds the row lock until the transaction ends, so later work that depends on it must
// run in the same tx. The result carries just the query's error; it does not tell the caller
// whether the row exists.
Error lockForUpdate(db::Transaction& tx, int64_t directoryID) {
  auto r = tx.Query(fmt::format("SELECT id FROM {} WHERE id = ? FOR UPDATE", tables::directories(tx)),
                    {tv::Value(directoryID)});
  return r.err;
}

}  // namespace tv::data::directories
