/*
 * Reads and inserts rows of the projects table for lookups by id, slug or directory, for the
 * project list and for new projects. The single-row lookups keep three outcomes apart: a failed
 * statement returns its error, a missing row an empty optional without an error, and a found row
 * its value. Most conditions ask for an active project, while wholeRowsByIDs takes any status.
 * Functions given a Transaction run inside the caller's, so their effect stands or falls with its
 * commit.
 */
#include "data/projects.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"

namespace tv::data {

// Reads all five columns whatever the statement selected. After activeBySlug, which selects only
// id and directory_id, categoryType therefore says nothing about the project's kind.
Project Project::fromRow(const db::Row& row) {
  Project p;
  p.id = row.int64("id");
  p.userID = row.int64("user_id");
  p.directoryID = row.int64("directory_id");
  p.categoryType = row.int64("category_type");
  p.slug = row.text("slug");
  return p;
}

namespace projects {

namespace {

// Shared end of activeBySlug and activeByID; callers must check the error before they take an
// empty optional for "no such project".
Result<std::optional<Project>> projectOf(Result<std::optional<tv::Map>>&& found) {
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {Project::fromRow(db::Row(*found.value)), {}};
}

}  // namespace

// The kind only adds fixed text to the condition, so the slug stays the one argument for either
// kind.
Result<std::optional<Project>> activeBySlug(db::Database& db, std::string_view slug, ProjectKind kind) {
  const std::string site = kind == ProjectKind::Site ? " AND category_type = 0" : "";
  return projectOf(db.GetRowPrepared(fmt::format("SELECT id, directory_id FROM {} WHERE slug = ?{} AND {}",
                                                 tables::projects(db), site, states::projectActive("")),
                                     {tv::Value(slug)}));
}

Result<std::optional<Project>> activeByID(db::Database& db, int64_t id) {
  return projectOf(
      db.GetRowPrepared(fmt::format("SELECT id, user_id, slug, directory_id, category_type FROM {} WHERE id = ? AND {}",
                                    tables::projects(db), states::projectActive("")),
                        {tv::Value(id)}));
}

// A site project with the same slug is not found here, since the condition asks for category_type
// 1.
Result<std::optional<std::string>> activeCategoryNameBySlug(db::Database& db, std::string_view slug) {
  auto p = db.GetRowPrepared(fmt::format("SELECT name FROM {} WHERE slug = ? AND category_type = 1 AND {}",
                                         tables::projects(db), states::projectActive("")),
                             {tv::Value(slug)});
  if (!p.ok()) return {std::nullopt, p.err};
  if (!p.value) return {};
  return {db::Row(*p.value).text("name"), {}};
}

// The default project is recognised by its name alone, so any active project given one of the two
// names disappears from this list.
Result<std::vector<ListedProject>> listed(db::Database& db) {
  auto rows =
      db.GetAllPrepared("SELECT id, name, slug, description, visibility, directory_id FROM " + tables::projects(db) +
                            " WHERE " + states::projectActive("") + " AND name <> ? AND name <> ?",
                        {tv::Value("默认项目"), tv::Value("Default Project")});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ListedProject> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row r(m);
    // Filled by position: the values must follow the field order of ListedProject. Name, slug and
    // visibility are all strings, so a swap would still compile.
    out.push_back({r.int64("id"), r.text("name"), r.text("slug"), r.optText("description"), r.text("visibility"),
                   r.int64("directory_id")});
  }
  return {std::move(out), {}};
}

// Does not look for an existing project first. The slug "notes" gives the name "notes" and the
// description "文档分类: notes". category_type, directory_id and audit_status are not named, so they
// take the column defaults.
Result<int64_t> insertOnDemand(db::Database& db, std::string_view slug, int64_t now) {
  return db.InsertPrepared("INSERT INTO " + tables::projects(db) +
                               " (user_id, name, slug, description, visibility, status, created_at, updated_at)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {tv::Value(int64_t(1)), tv::Value(std::string(slug)), tv::Value(std::string(slug)),
                            tv::Value(fmt::format("文档分类: {}", slug)), tv::Value(std::string("public")),
                            tv::Value(states::kProjectActive), tv::Value(now), tv::Value(now)});
}

// Answers with the id it was given, which makes it a check: a writer's category or an inactive
// project gives none.
Result<std::optional<int64_t>> activeSiteProjectID(db::Database& db, int64_t id) {
  return idOf(db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE id = ? AND category_type = 0 AND status = 1", tables::projects(db)),
      {tv::Value(id)}));
}

// Follows the link from the project's side, through projects.directory_id;
// activeSiteProjectLinkedFrom follows the one stored in the directory's project_id. The two
// columns are separate, so the answers can differ.
Result<std::optional<int64_t>> activeSiteProjectOfDirectory(db::Database& db, int64_t directoryID) {
  return idOf(db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE directory_id = ? AND category_type = 0 AND status = 1 LIMIT 1",
                  tables::projects(db)),
      {tv::Value(directoryID)}));
}

// Both ends must be active: an inactive directory gives none even when its project is active.
Result<std::optional<int64_t>> activeSiteProjectLinkedFrom(db::Database& db, int64_t directoryID) {
  return idOf(db.GetRowPrepared(fmt::format("SELECT p.id FROM {} p JOIN {} d ON d.project_id = p.id AND d.status = 1 "
                                            "WHERE d.id = ? AND p.category_type = 0 AND p.status = 1",
                                            tables::projects(db), tables::directories(db)),
                                {tv::Value(directoryID)}));
}

// The lowest id wins when several active site projects share the slug: of 4 and 9 it returns 4. On
// MySQL the row stays locked until the transaction ends, so no other transaction can change it
// between this lookup and the caller's writes; other dialects get the plain SELECT.
Result<std::optional<int64_t>> activeSiteProjectBySlugLocked(db::Transaction& tx, std::string_view slug) {
  const bool mysql = tx.dialect() == db::Dialect::MySQL;
  auto r = tx.Query(
      fmt::format("SELECT id FROM {} WHERE slug = ? AND category_type = 0 AND status = 1 ORDER BY id ASC LIMIT 1{}",
                  tables::projects(tx), mysql ? " FOR UPDATE" : ""),
      {tv::Value(slug)});
  if (!r.ok()) return {std::nullopt, r.err};
  if (r.value.empty()) return {};
  return {db::Row(r.value.front()).int64("id"), {}};
}

// The literals in VALUES fix the kind, visibility, status and review state, leaving six
// placeholders for the six arguments. directory_id is not written, so tying the project to a
// directory takes a separate statement.
Result<int64_t> insertSiteProject(db::Transaction& tx, int64_t owner, std::string_view name, std::string_view slug,
                                  std::string_view description, int64_t now) {
  return tx.Insert(
      fmt::format("INSERT INTO {} (user_id, name, slug, description, category_type, visibility, status, "
                  "audit_status, created_at, updated_at) VALUES (?, ?, ?, ?, 0, 'public', 1, 1, ?, ?)",
                  tables::projects(tx)),
      {tv::Value(owner), tv::Value(name), tv::Value(slug), tv::Value(description), tv::Value(now), tv::Value(now)});
}

// A site project answers 0, which differs from none; callers must test whether there is a value,
// not whether it is nonzero.
Result<std::optional<int64_t>> activeCategoryType(db::Database& db, int64_t id) {
  auto res = db.GetRowPrepared(
      fmt::format("SELECT category_type FROM {} WHERE id = ? AND status = 1", tables::projects(db)), {tv::Value(id)});
  if (!res.ok()) return {std::nullopt, res.err};
  if (!res.value) return {};
  return {db::Row(*res.value).int64("category_type"), {}};
}

// Needs from <= to <= ids.size(). With ids {5, 8, 9}, from 1 and to 3 it asks for 8 and 9. Rows
// come in no set order and missing ids are left out, so match them by id and not by position.
Result<std::vector<ProjectRow>> wholeRowsByIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from,
                                               size_t to) {
  // idIn appends the ids to args while the text is being built, so the statement must be complete
  // before args is passed on.
  db::Args args;
  std::string sql = "SELECT * FROM " + tables::projects(db) + " WHERE " + idIn("id", ids, from, to, args);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ProjectRow> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(ProjectRow::fromRow(db::Row(m)));
  return {std::move(out), {}};
}

}  // namespace projects
}  // namespace tv::data
