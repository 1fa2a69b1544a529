#include "usercentre/store.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/row.h"
#include "session/session.h"
#include "site/document_states.h"
#include "site/reader_visibility.h"

namespace tv::usercentre {

ProjectAccessRow ProjectAccessRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.int64("user_id"), r.text("slug"), r.int64("category_type")};
}

Result<std::optional<ProjectAccessRow>> findActiveProject(db::Database& db, int64_t projectID) {
  auto row = db.GetRowPrepared(fmt::format("SELECT user_id, slug, category_type FROM {} WHERE id = ? AND {}",
                                           db.table("projects"), site::states::projectActive("")),
                               {tv::Value(projectID)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {ProjectAccessRow::fromRow(*row.value), {}};
}

Result<bool> isProjectMember(db::Database& db, int64_t projectID, int64_t userID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND user_id = ?", db.table("project_members")),
      {tv::Value(projectID), tv::Value(userID)});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

DashboardSummary DashboardSummary::fromRow(const tv::Map& m) {
  db::Row r(m);
  DashboardSummary s;
  s.ProjectCount = r.int64("project_count");
  s.DocumentCount = r.int64("document_count");
  s.PublishedCount = r.int64("published_count");
  s.PendingCount = r.int64("pending_count");
  s.DraftCount = r.int64("draft_count");
  s.RejectedCount = r.int64("rejected_count");
  s.FavoriteCount = r.int64("favorite_count");
  s.ViewCount = r.int64("view_count");
  s.LikeCount = r.int64("like_count");
  s.ReceivedFavoriteCount = r.int64("received_favorite_count");
  s.CommentCount = r.int64("comment_count");
  return s;
}

tv::Value DashboardSummary::toValue() const {
  tv::Map m;
  m["ProjectCount"] = tv::Value(ProjectCount);
  m["DocumentCount"] = tv::Value(DocumentCount);
  m["PublishedCount"] = tv::Value(PublishedCount);
  m["PendingCount"] = tv::Value(PendingCount);
  m["DraftCount"] = tv::Value(DraftCount);
  m["RejectedCount"] = tv::Value(RejectedCount);
  m["FavoriteCount"] = tv::Value(FavoriteCount);
  m["ViewCount"] = tv::Value(ViewCount);
  m["LikeCount"] = tv::Value(LikeCount);
  m["ReceivedFavoriteCount"] = tv::Value(ReceivedFavoriteCount);
  m["CommentCount"] = tv::Value(CommentCount);
  return tv::Value(std::move(m));
}

Result<DashboardSummary> loadDashboardSummary(db::Database& db, int64_t userID) {
  // One round trip: the per-author aggregate over documents, and the three
  // counts of other tables as scalar subqueries beside it.
  const std::string projects = db.table("projects"), documents = db.table("documents"),
                    favorites = db.table("document_favorites");
  std::string sql = fmt::format(
      "SELECT "
      "(SELECT COUNT(*) FROM {0} WHERE user_id = ? AND {7} AND category_type = 1) AS project_count, "
      "(SELECT COUNT(*) FROM {1} d INNER JOIN {0} p ON p.id = d.project_id WHERE d.author_id = ?) AS document_count, "
      "(SELECT COUNT(*) FROM {2} WHERE user_id = ?) AS favorite_count, "
      "a.published_count, a.pending_count, a.draft_count, a.rejected_count, "
      "a.view_count, a.like_count, a.received_favorite_count, a.comment_count "
      "FROM (SELECT "
      "COALESCE(SUM(CASE WHEN {3} THEN 1 ELSE 0 END), 0) AS published_count, "
      "COALESCE(SUM(CASE WHEN {4} THEN 1 ELSE 0 END), 0) AS pending_count, "
      "COALESCE(SUM(CASE WHEN {5} THEN 1 ELSE 0 END), 0) AS draft_count, "
      "COALESCE(SUM(CASE WHEN {6} THEN 1 ELSE 0 END), 0) AS rejected_count, "
      "COALESCE(SUM(view_count), 0) AS view_count, "
      "COALESCE(SUM(like_count), 0) AS like_count, "
      "COALESCE(SUM(favorite_count), 0) AS received_favorite_count, "
      "COALESCE(SUM(comment_count), 0) AS comment_count "
      "FROM {1} WHERE author_id = ?) a",
      projects, documents, favorites, site::states::published("", true), site::states::pending(""),
      site::states::draft(""), site::states::rejected(""), site::states::projectActive(""));
  tv::Value id(userID);
  auto row = db.GetRowPrepared(sql, {id, id, id, id});
  if (!row.ok()) return {DashboardSummary{}, row.err};
  if (!row.value) return {DashboardSummary{}, {}};
  return {DashboardSummary::fromRow(*row.value), {}};
}

Result<bool> siteHasDocuments(db::Database& db) {
  auto v = db.GetOnePrepared(
      fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", db.table("documents"), site::states::notRecycled("")));
  if (!v.ok()) return {false, v.err};
  return {!v.value.isNull(), {}};
}

PasswordRow PasswordRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.text("password"), r.int64("token_expire_at")};
}

Result<std::optional<PasswordRow>> readPassword(db::Database& db, int64_t userID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT password, token_expire_at FROM {} WHERE userid = ?", db.table("users")),
      {tv::Value(userID)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {PasswordRow::fromRow(*row.value), {}};
}

Result<int64_t> updatePasswordAndSession(db::Database& db, int64_t userID, std::string_view passwordHash,
                                         std::string_view tokenHash, int64_t tokenExpireAt) {
  // The old token ends with the old password.
  struct DropAfter {
    ~DropAfter() { session::dropKeptSessions(); }
  } drop;
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET password = ?, login_token = ?, token_expire_at = ? WHERE userid = ?",
                  db.table("users")),
      {tv::Value(std::string(passwordHash)), tv::Value(std::string(tokenHash)), tv::Value(tokenExpireAt),
       tv::Value(userID)});
}

Result<bool> takenByOther(db::Database& db, ProfileColumn column, std::string_view value, int64_t userID) {
  const char* name = column == ProfileColumn::Username ? "username"
                     : column == ProfileColumn::Email  ? "email"
                                                       : "nickname";
  auto row = db.GetRowPrepared(
      fmt::format("SELECT userid FROM {} WHERE {} = ? AND userid <> ?", db.table("users"), name),
      {tv::Value(std::string(value)), tv::Value(userID)});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

NicknameRow NicknameRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.text("nickname"), r.int64("nickname_updated_at")};
}

Result<std::optional<NicknameRow>> readNickname(db::Database& db, int64_t userID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT nickname, nickname_updated_at FROM {} WHERE userid = ?", db.table("users")),
      {tv::Value(userID)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {NicknameRow::fromRow(*row.value), {}};
}

Result<int64_t> updateProfile(db::Database& db, int64_t userID, std::string_view username, std::string_view email,
                              std::string_view nickname, bool nicknameChanged, int64_t now) {
  db::Args args{tv::Value(std::string(username)), tv::Value(std::string(email)), tv::Value(std::string(nickname))};
  std::string set = "username = ?, email = ?, nickname = ?, ";
  if (nicknameChanged) {
    set += "nickname_updated_at = ?, ";
    args.push_back(tv::Value(now));
  }
  set += "updated_at = ?";
  args.push_back(tv::Value(now));
  args.push_back(tv::Value(userID));
  // The user menu shows the names.
  struct DropAfter {
    ~DropAfter() { session::dropKeptSessions(); }
  } drop;
  return db.UpdatePrepared(fmt::format("UPDATE {} SET {} WHERE userid = ?", db.table("users"), set), args);
}

FavoriteRow FavoriteRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  FavoriteRow f;
  f.id = r.int64("id");
  f.createdAt = r.int64("created_at");
  f.documentID = r.int64("document_id");
  f.projectID = r.int64("project_id");
  f.title = r.text("title");
  f.slug = r.text("slug");
  f.description = r.text("description");
  f.viewCount = r.int64("view_count");
  f.likeCount = r.int64("like_count");
  f.favoriteCount = r.int64("favorite_count");
  f.hasProject = !r.isNull("p_id");
  f.projectActive = f.hasProject && r.int64("p_status") == 1;
  f.projectName = r.text("project_name");
  f.projectSlug = r.text("project_slug");
  f.projectCategoryType = r.int64("category_type");
  f.projectDirectoryID = r.int64("directory_id");
  f.directoryPathPrefix = r.text("path_prefix");
  f.directoryName = r.text("directory_name");
  f.readable = r.int64("readable") == 1;
  return f;
}

Result<std::vector<FavoriteRow>> listFavorites(db::Database& db, int64_t userID) {
  site::SQLCondition visible = site::readerVisibleSQL(site::readerRule(db::GetDB()));
  std::string sql = fmt::format(
      "SELECT f.id, f.created_at, f.document_id, d.project_id, d.title, d.slug, d.description, d.view_count, "
      "d.like_count, d.favorite_count, p.id AS p_id, p.status AS p_status, p.name AS project_name, "
      "p.slug AS project_slug, p.category_type, p.directory_id, dir.path_prefix, dir.name AS directory_name, "
      "CASE WHEN {} THEN 1 ELSE 0 END AS readable "
      "FROM {} f INNER JOIN {} d ON d.id = f.document_id "
      "LEFT JOIN {} p ON p.id = d.project_id "
      "LEFT JOIN {} dir ON dir.id = p.directory_id "
      "WHERE f.user_id = ? ORDER BY f.created_at DESC, f.id DESC",
      visible.sql, db.table("document_favorites"), db.table("documents"), db.table("projects"),
      db.table("directories"));
  db::Args args = visible.args;
  args.emplace_back(userID);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<FavoriteRow> out;
  out.reserve(rows.value.size());
  for (const auto& m : rows.value) out.push_back(FavoriteRow::fromRow(m));
  return {std::move(out), {}};
}

}  // namespace tv::usercentre
