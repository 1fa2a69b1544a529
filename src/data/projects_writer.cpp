/*
 * Lists, reads, counts, creates, updates and marks deleted a writer's own categories, and looks up
 * the projects that document rows refer to. Statements on existing categories test user_id and
 * category_type = 1 in the SQL itself, so another user's category behaves like a missing one;
 * userCategoryRows alone also admits members. Reads check for a database error first, then convert
 * rows to typed values, mostly through the fromRow functions. Deleting here sets a status and
 * keeps the row. Some calls run on the database directly, others need the caller's transaction.
 */
#include "data/projects.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/bound_list.h"
#include "db/row.h"

namespace tv::data::projects {

ProjectRow ProjectRow::fromRow(const db::Row& row) {
  ProjectRow p;
  p.id = row.int64("id");
  p.userID = row.int64("user_id");
  p.name = row.text("name");
  p.slug = row.text("slug");
  p.description = row.optText("description");
  p.visibility = row.text("visibility");
  p.status = row.int64("status");
  p.auditStatus = row.int64("audit_status");
  p.categoryType = row.int64("category_type");
  p.directoryID = row.int64("directory_id");
  p.directory = row.optText("directory");
  p.createdAt = row.int64("created_at");
  p.updatedAt = row.int64("updated_at");
  return p;
}

// ---- the writer's categories ----

Result<std::vector<OwnCategory>> ownCategories(db::Database& db, int64_t userID) {
  // Counting in a subquery keeps one row per category and gives 0 for a category with no
  // documents, which an inner join would drop. p.id DESC settles the order of categories with the
  // same updated_at.
  std::string sql = fmt::format(
      "SELECT p.*, (SELECT COUNT(*) FROM {} d WHERE d.project_id = p.id) AS doc_count FROM {} p "
      "WHERE p.user_id = ? AND {} AND p.category_type = 1 ORDER BY p.updated_at DESC, p.id DESC",
      tables::documents(db), tables::projects(db), states::projectActive("p"));
  auto rows = db.GetAllPrepared(sql, {userID});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<OwnCategory> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    // doc_count is computed by this query and is not part of ProjectRow, so it is read separately.
    out.push_back({ProjectRow::fromRow(row), row.int64("doc_count")});
  }
  return {std::move(out), {}};
}

Result<std::vector<CategoryChoice>> userCategoryRows(db::Database& db, int64_t userID) {
  // d.status = 1 stands in the join condition, not in WHERE, so a category whose directory is
  // missing or has another status is still listed, with directory and directory_name null. EXISTS,
  // unlike a join on the members table, cannot repeat a category when the user is both owner and
  // member.
  std::string sql = fmt::format(
      "SELECT p.id, p.name, p.slug, p.directory_id, d.path_prefix AS directory, d.name AS directory_name "
      "FROM {} p LEFT JOIN {} d ON d.id = p.directory_id AND d.status = 1 "
      "WHERE {} AND p.category_type = 1 AND (p.user_id = ? OR EXISTS "
      "(SELECT 1 FROM {} m WHERE m.project_id = p.id AND m.user_id = ?)) "
      "ORDER BY d.sort_order ASC, d.id ASC, p.name ASC",
      tables::projects(db), tables::directories(db), states::projectActive("p"), db.table("project_members"));
  // The user id is bound twice: once for the owner test, once for the member test.
  auto rows = db.GetAllPrepared(sql, {userID, userID});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<CategoryChoice> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("id"), row.text("name"), row.text("slug"), row.int64("directory_id"),
                   row.optText("directory"), row.optText("directory_name")});
  }
  return {std::move(out), {}};
}

Result<std::optional<ProjectRow>> ownCategory(db::Database& db, int64_t userID, int64_t id) {
  std::string sql = fmt::format(
      "SELECT p.*, (SELECT d.path_prefix FROM {} d WHERE d.id = p.directory_id LIMIT 1) AS directory FROM {} p "
      "WHERE p.id = ? AND p.user_id = ? AND {} AND p.category_type = 1",
      tables::directories(db), tables::projects(db), states::projectActive("p"));
  auto row = db.GetRowPrepared(sql, {id, userID});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {ProjectRow::fromRow(db::Row(*row.value)), {}};
}

Result<std::optional<std::string>> ownCategorySlug(db::Database& db, int64_t userID, int64_t id) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT slug FROM {} WHERE id = ? AND user_id = ? AND category_type = 1", tables::projects(db)),
      {id, userID});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {db::Row(*row.value).text("slug"), {}};
}

Result<int64_t> countOwnActiveCategories(db::Database& db, int64_t userID) {
  auto v = db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE user_id = ? AND {} AND category_type = 1",
                                         tables::projects(db), states::projectActive("")),
                             {userID});
  // The 0 beside an error is only a filler; test the error before using the count.
  if (!v.ok()) return {0, v.err};
  return {toInt64(v.value), {}};
}

// Category type and visibility are fixed in the SQL, so ten columns take eight bound values. now
// is bound twice, which makes created_at and updated_at equal on a new row. directory_id is not
// named and gets the column's default.
Result<int64_t> insertCategory(db::Transaction& tx, int64_t userID, const CategoryFields& in, int64_t now) {
  return tx.Insert(fmt::format("INSERT INTO {} (user_id, name, slug, description, category_type, visibility, status, "
                               "audit_status, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 'private', ?, ?, ?, ?)",
                               tables::projects(tx)),
                   {userID, in.name, in.slug, in.description, states::kProjectActive, states::kApproved, now, now});
}

// Each edit also sets visibility back to private and the audit status to approved, whatever they
// were. The values are bound by position: updated_at comes before audit_status, and id before the
// user id.
Result<int64_t> updateOwnCategory(db::Database& db, int64_t userID, int64_t id, const CategoryFields& in, int64_t now) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET name = ?, slug = ?, description = ?, visibility = 'private', updated_at = ?, "
                  "audit_status = ? WHERE id = ? AND user_id = ? AND category_type = 1 AND {}",
                  tables::projects(db), states::projectActive("")),
      {in.name, in.slug, in.description, now, states::kApproved, id, userID});
}

// With no condition on the status, a repeated call matches the row again and moves updated_at;
// deleteOwnActiveCategories skips such a row.
Result<int64_t> deleteOwnCategory(db::Database& db, int64_t userID, int64_t id, int64_t now) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ? AND user_id = ? AND category_type = 1",
                  tables::projects(db)),
      {states::kProjectDeleted, now, id, userID});
}

Result<std::vector<Project>> ownActiveCategoriesIn(db::Database& db, int64_t userID, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {{}, {}};
  // args starts with userID because user_id = ? is the first placeholder. idIn receives the same
  // args, so its condition must stay behind that one in the statement.
  db::Args args{userID};
  std::string in = idIn("id", ids, args);
  auto rows =
      db.GetAllPrepared(fmt::format("SELECT id, slug FROM {} WHERE user_id = ? AND {} AND category_type = 1 AND {}",
                                    tables::projects(db), states::projectActive(""), in),
                        args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<Project> out;
  out.reserve(rows.value.size());
  for (const auto& row : rows.value) out.push_back(Project::fromRow(db::Row(row)));
  return {std::move(out), {}};
}

Result<std::vector<int64_t>> deleteOwnActiveCategories(db::Transaction& tx, int64_t userID,
                                                       const std::vector<int64_t>& ids, int64_t now) {
  std::string sql =
      fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ? AND user_id = ? AND {} AND category_type = 1",
                  tables::projects(tx), states::projectActive(""));
  std::vector<int64_t> changed;
  // A repeated id is reported once, since its first update ends the active state the statement
  // asks for. For ids 4, 9, 4, where 9 belongs to another user, the result is just 4.
  for (int64_t id : ids) {
    auto n = tx.Exec(sql, {states::kProjectDeleted, now, id, userID});
    // Updates made for earlier ids are still pending in the transaction although the returned list
    // is empty, so the caller must roll back to undo them.
    if (!n.ok()) return {{}, n.err};
    if (n.value > 0) changed.push_back(id);
  }
  return {std::move(changed), {}};
}

// ---- the projects the writer's documents list names ----

Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(db::Database& db,
                                                                                  const std::set<std::string>& slugs) {
  db::Args args;
  std::string in = db::inList("slug", slugs, args);
  auto found = db.GetAllPrepared(
      fmt::format("SELECT slug, directory_id FROM {} WHERE category_type = 0 AND {} AND {} ORDER BY id ASC",
                  tables::projects(db), states::projectActive(""), in),
      args);
  if (!found.ok()) return {{}, found.err};
  // Pairs keep every project of a slug, in id order. For rows (a, 3) and (a, 8) both are returned,
  // and a caller that wants the first must not let the second overwrite it.
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& m : found.value) {
    db::Row row(m);
    out.emplace_back(row.text("slug"), row.int64("directory_id"));
  }
  return {std::move(out), {}};
}

UserCategoryRow UserCategoryRow::fromRow(const tv::Map& m) {
  db::Row row(m);
  // The values fill the members in the order they are declared. Both ids have the same type, so
  // swapping them would compile without complaint.
  return {row.int64("id"), row.int64("directory_id"), row.text("slug"), row.text("name")};
}

Result<std::vector<UserCategoryRow>> activeUserCategories(db::Database& db, const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs) {
  db::Args args;
  // Both calls share args, so they must run in the order their conditions stand in the statement:
  // directories, then slugs.
  std::string inDirectories = db::inList("directory_id", directoryIDs, args);
  std::string inSlugs = db::inList("slug", slugs, args);
  // The two lists are tested independently, not as pairs. With directories 1 and 2 and slugs a and
  // b, a category b in directory 1 is returned even if the caller only wanted a in 1 and b in 2,
  // so match results on both fields.
  auto found = db.GetAllPrepared(
      fmt::format("SELECT id, slug, name, directory_id FROM {} WHERE category_type = 1 AND {} AND {} AND {} "
                  "ORDER BY id ASC",
                  tables::projects(db), states::projectActive(""), inDirectories, inSlugs),
      args);
  if (!found.ok()) return {{}, found.err};
  std::vector<UserCategoryRow> out;
  out.reserve(found.value.size());
  for (const auto& row : found.value) out.push_back(UserCategoryRow::fromRow(row));
  return {std::move(out), {}};
}

ProjectMeta ProjectMeta::fromRow(const tv::Map& m) {
  db::Row row(m);
  return {row.text("slug"), row.text("name"), row.int64("category_type"), row.int64("directory_id")};
}

Result<std::optional<ProjectMeta>> metaByID(db::Database& db, int64_t projectID) {
  // There is no condition on status, owner or category type, so a document row can still show the
  // slug and name of a project marked deleted.
  auto p = db.GetRowPrepared(
      fmt::format("SELECT id, slug, name, category_type, directory_id FROM {} WHERE id = ?", tables::projects(db)),
      {projectID});
  if (!p.ok()) return {std::nullopt, p.err};
  if (!p.value) return {std::nullopt, {}};
  return {ProjectMeta::fromRow(*p.value), {}};
}

}  // namespace tv::data::projects
