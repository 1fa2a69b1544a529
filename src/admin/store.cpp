#include "admin/store.h"

#include "data/document_states.h"
#include "db/database.h"

namespace tv::admin {

namespace {

const tv::Value& col(const tv::Map& row, std::string_view key) {
  static const tv::Value kNull;
  auto it = row.find(key);
  return it == row.end() ? kNull : it->second;
}

Result<std::optional<accounts::LoginRow>> loginRowWhere(db::Database& db, std::string_view column,
                                                        std::string_view value) {
  auto found = db.GetRowPrepared("SELECT userid, username, password, email, gid, status FROM " +
                                     db::GetTableName("users") + " WHERE " + std::string(column) + " = ?",
                                 {std::string(value)});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {accounts::LoginRow::fromRow(*found.value), {}};
}

// The single value of a counting query, or fallback when it fails.
int64_t count(db::Database& db, const std::string& sql, const db::Args& args, int64_t fallback, bool* ok = nullptr) {
  auto v = db.GetOnePrepared(sql, args);
  if (ok) *ok = v.ok();
  if (!v.ok() || v.value.isNull()) return fallback;
  return tv::toInt64(v.value);
}

}  // namespace

Result<std::optional<accounts::LoginRow>> findConsoleAccount(db::Database& db, std::string_view login) {
  auto byName = loginRowWhere(db, "username", login);
  if (!byName.ok() || byName.value) return byName;
  return loginRowWhere(db, "email", login);
}

DashboardCounts loadDashboardCounts(db::Database* db) {
  DashboardCounts c;
  if (!db) return c;
  const std::string users = db::GetTableName("users");
  const std::string docs = db::GetTableName("documents");
  const std::string dirs = db::GetTableName("directories");
  c.users = count(*db, "SELECT COUNT(*) FROM " + users, {}, 0);
  c.documents = count(*db, "SELECT COUNT(*) FROM " + docs, {}, 0);
  namespace states = data::states;
  c.published = count(*db, "SELECT COUNT(*) FROM " + docs + " WHERE " + states::published("", true), {}, 0);
  c.pending = count(*db, "SELECT COUNT(*) FROM " + docs + " WHERE " + states::pending(""), {}, 0);
  c.drafts = count(*db, "SELECT COUNT(*) FROM " + docs + " WHERE " + states::draft(""), {}, 0);
  c.rejected = count(*db, "SELECT COUNT(*) FROM " + docs + " WHERE " + states::rejected(""), {}, 0);
  c.views = count(*db, "SELECT COALESCE(SUM(view_count),0) FROM " + docs, {}, 0);
  c.likes = count(*db, "SELECT COALESCE(SUM(like_count),0) FROM " + docs, {}, 0);
  bool ok = false;
  c.categories = count(*db, "SELECT COUNT(*) FROM " + dirs + " WHERE parent_id = 0 OR parent_id IS NULL", {}, 0, &ok);
  if (!ok) c.categories = count(*db, "SELECT COUNT(*) FROM " + dirs, {}, 0);
  return c;
}

RecentDocument RecentDocument::fromRow(const tv::Map& row) {
  RecentDocument d;
  d.id = tv::toInt64(col(row, "id"));
  d.projectID = tv::toInt64(col(row, "project_id"));
  d.status = tv::toInt64(col(row, "status"));
  d.auditStatus = tv::toInt64(col(row, "audit_status"));
  d.viewCount = tv::toInt64(col(row, "view_count"));
  d.updatedAt = tv::toInt64(col(row, "updated_at"));
  const tv::Value& title = col(row, "title");
  d.title = title.isNull() ? "Untitled" : title.text();
  d.slug = col(row, "slug").text();
  d.row = row;
  return d;
}

std::vector<RecentDocument> loadRecentDocuments(db::Database* db, int limit) {
  std::vector<RecentDocument> out;
  if (!db || limit <= 0) return out;
  auto rows =
      db->GetAllPrepared("SELECT id, project_id, title, slug, status, audit_status, view_count, updated_at FROM " +
                             db::GetTableName("documents") + " ORDER BY updated_at DESC LIMIT ?",
                         {static_cast<int64_t>(limit)});
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) out.push_back(RecentDocument::fromRow(row));
  return out;
}

}  // namespace tv::admin
