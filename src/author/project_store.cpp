#include "author/project_store.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "data/document_states.h"
#include "db/transaction.h"
#include "site/directories.h"

namespace tv::author {

namespace {

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

Result<std::vector<tv::Map>> listOwnCategories(const db::DatabasePtr& db, int64_t userID) {
  if (!db) return {{}, Error::make("database not initialized")};
  std::string sql = fmt::format(
      "SELECT p.*, (SELECT COUNT(*) FROM {} d WHERE d.project_id = p.id) AS doc_count FROM {} p "
      "WHERE p.user_id = ? AND {} AND p.category_type = 1 ORDER BY p.updated_at DESC, p.id DESC",
      db->table("documents"), db->table("projects"), data::states::projectActive("p"));
  return db->GetAllPrepared(sql, {userID});
}

std::vector<tv::Map> listUserCategories(const db::DatabasePtr& db, int64_t userID) {
  if (!db || userID <= 0) return {};
  std::string sql = fmt::format(
      "SELECT p.id, p.name, p.slug, p.directory_id, d.path_prefix AS directory, d.name AS directory_name "
      "FROM {} p LEFT JOIN {} d ON d.id = p.directory_id AND d.status = 1 "
      "WHERE {} AND p.category_type = 1 AND (p.user_id = ? OR EXISTS "
      "(SELECT 1 FROM {} m WHERE m.project_id = p.id AND m.user_id = ?)) "
      "ORDER BY d.sort_order ASC, d.id ASC, p.name ASC",
      db->table("projects"), db->table("directories"), data::states::projectActive("p"), db->table("project_members"));
  auto rows = db->GetAllPrepared(sql, {userID, userID});
  if (!rows.ok()) return {};
  for (auto& row : rows.value) {
    std::string name(str::trimSpace(site::rowText(row, "directory_name")));
    row["directory_label"] = name.empty() ? site::rowText(row, "directory") : site::rowText(row, "directory_name");
  }
  return std::move(rows.value);
}

Result<std::optional<tv::Map>> getOwnCategory(const db::DatabasePtr& db, int64_t userID, int64_t id) {
  std::string sql = fmt::format(
      "SELECT p.*, (SELECT d.path_prefix FROM {} d WHERE d.id = p.directory_id LIMIT 1) AS directory FROM {} p "
      "WHERE p.id = ? AND p.user_id = ? AND {} AND p.category_type = 1",
      db->table("directories"), db->table("projects"), data::states::projectActive("p"));
  return db->GetRowPrepared(sql, {id, userID});
}

Result<std::optional<std::string>> ownCategorySlug(const db::DatabasePtr& db, int64_t userID, int64_t id) {
  auto row = db->GetRowPrepared(
      fmt::format("SELECT slug FROM {} WHERE id = ? AND user_id = ? AND category_type = 1", db->table("projects")),
      {id, userID});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {site::rowText(*row.value, "slug"), {}};
}

Result<int64_t> countOwnActiveCategories(const db::DatabasePtr& db, int64_t userID) {
  auto v = db->GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE user_id = ? AND {} AND category_type = 1",
                                          db->table("projects"), data::states::projectActive("")),
                              {userID});
  if (!v.ok()) return {0, v.err};
  return {toInt64(v.value), {}};
}

Result<bool> projectSlugTaken(const db::DatabasePtr& db, const std::string& slug, int64_t exceptID) {
  auto row = db->GetRowPrepared(fmt::format("SELECT id FROM {} WHERE slug = ? AND id <> ?", db->table("projects")),
                                {slug, exceptID});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

Result<int64_t> createCategory(const db::DatabasePtr& db, int64_t userID, const CategoryInput& in, int64_t now) {
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {0, tx.err};
  auto id = tx.value.Insert(
      fmt::format("INSERT INTO {} (user_id, name, slug, description, category_type, visibility, status, "
                  "audit_status, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 'private', ?, ?, ?, ?)",
                  tx.value.table("projects")),
      {userID, in.name, in.slug, in.description, data::states::kProjectActive, data::states::kApproved, now, now});
  if (!id.ok()) return {0, id.err};
  auto member =
      tx.value.Exec(fmt::format("INSERT INTO {} (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                                tx.value.table("project_members")),
                    {id.value, userID, now});
  if (!member.ok()) return {0, member.err};
  if (Error e = tx.value.Commit(); !e.ok()) return {0, e};
  return {id.value, {}};
}

Result<int64_t> updateCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, const CategoryInput& in,
                               int64_t now) {
  return db->UpdatePrepared(
      fmt::format("UPDATE {} SET name = ?, slug = ?, description = ?, visibility = 'private', updated_at = ?, "
                  "audit_status = ? WHERE id = ? AND user_id = ? AND category_type = 1 AND {}",
                  db->table("projects"), data::states::projectActive("")),
      {in.name, in.slug, in.description, now, data::states::kApproved, id, userID});
}

Result<int64_t> deleteCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, int64_t now) {
  return db->UpdatePrepared(
      fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ? AND user_id = ? AND category_type = 1",
                  db->table("projects")),
      {data::states::kProjectDeleted, now, id, userID});
}

Result<std::vector<tv::Map>> ownActiveCategoriesIn(const db::DatabasePtr& db, int64_t userID,
                                                   const std::vector<int64_t>& ids) {
  if (ids.empty()) return {{}, {}};
  db::Args args{userID};
  for (int64_t id : ids) args.emplace_back(id);
  return db->GetAllPrepared(
      fmt::format("SELECT id, slug FROM {} WHERE user_id = ? AND {} AND category_type = 1 AND id IN ({})",
                  db->table("projects"), data::states::projectActive(""), placeholders(ids.size())),
      args);
}

Result<std::vector<int64_t>> deleteCategories(const db::DatabasePtr& db, int64_t userID,
                                              const std::vector<int64_t>& ids, int64_t now) {
  std::vector<int64_t> changed;
  if (ids.empty()) return {changed, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  std::string sql =
      fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ? AND user_id = ? AND {} AND category_type = 1",
                  tx.value.table("projects"), data::states::projectActive(""));
  for (int64_t id : ids) {
    auto n = tx.value.Exec(sql, {data::states::kProjectDeleted, now, id, userID});
    if (!n.ok()) return {{}, n.err};
    if (n.value > 0) changed.push_back(id);
  }
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return {changed, {}};
}

}  // namespace tv::author
