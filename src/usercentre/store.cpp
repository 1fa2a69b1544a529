#include "usercentre/store.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/row.h"

namespace tv::usercentre {

ProjectAccessRow ProjectAccessRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.int64("user_id"), r.text("slug"), r.int64("category_type")};
}

Result<std::optional<ProjectAccessRow>> findActiveProject(db::Database& db, int64_t projectID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT user_id, slug, category_type FROM {} WHERE id = ? AND status = 1", db.table("projects")),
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
      "(SELECT COUNT(*) FROM {0} WHERE user_id = ? AND status = 1 AND category_type = 1) AS project_count, "
      "(SELECT COUNT(*) FROM {1} d INNER JOIN {0} p ON p.id = d.project_id WHERE d.author_id = ?) AS document_count, "
      "(SELECT COUNT(*) FROM {2} WHERE user_id = ?) AS favorite_count, "
      "a.published_count, a.pending_count, a.draft_count, a.rejected_count, "
      "a.view_count, a.like_count, a.received_favorite_count, a.comment_count "
      "FROM (SELECT "
      "COALESCE(SUM(CASE WHEN status = 1 AND audit_status = 1 THEN 1 ELSE 0 END), 0) AS published_count, "
      "COALESCE(SUM(CASE WHEN audit_status = 0 THEN 1 ELSE 0 END), 0) AS pending_count, "
      "COALESCE(SUM(CASE WHEN status = 0 THEN 1 ELSE 0 END), 0) AS draft_count, "
      "COALESCE(SUM(CASE WHEN audit_status = 2 THEN 1 ELSE 0 END), 0) AS rejected_count, "
      "COALESCE(SUM(view_count), 0) AS view_count, "
      "COALESCE(SUM(like_count), 0) AS like_count, "
      "COALESCE(SUM(favorite_count), 0) AS received_favorite_count, "
      "COALESCE(SUM(comment_count), 0) AS comment_count "
      "FROM {1} WHERE author_id = ?) a",
      projects, documents, favorites);
  tv::Value id(userID);
  auto row = db.GetRowPrepared(sql, {id, id, id, id});
  if (!row.ok()) return {DashboardSummary{}, row.err};
  if (!row.value) return {DashboardSummary{}, {}};
  return {DashboardSummary::fromRow(*row.value), {}};
}

}  // namespace tv::usercentre
