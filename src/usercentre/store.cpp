/*
 * Reads and writes the user centre's database rows and turns them into plain structs. Account and
 * membership queries are written here, while the dashboard counters and the favourites come from
 * the shared document queries and are only reshaped. Results carry an error beside the value, so a
 * caller has to look at the error before it trusts a false, an empty optional or an empty list.
 * Both updates of the users table also drop the kept sessions, since those may hold the old data.
 */
#include "usercentre/store.h"

#include <fmt/format.h>

#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "db/row.h"
#include "session/session.h"
#include "site/reader_visibility.h"

namespace tv::usercentre {

Result<bool> isProjectMember(db::Database& db, int64_t projectID, int64_t userID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND user_id = ?", db.table("project_members")),
      {tv::Value(projectID), tv::Value(userID)});
  // On a failed query the value is false as well; only the error tells "not a member" from "could
  // not ask".
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

// The keys are the names a template looks up, so renaming one here means changing the templates
// that read it.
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
  auto c = data::documents::authorSummary(db, userID);
  if (!c.ok()) return {DashboardSummary{}, c.err};
  const data::documents::AuthorSummary& v = c.value;
  // Filled by position: the values must stand in the order in which DashboardSummary declares its
  // fields. All are integers, so two swapped ones would compile and show wrong counters.
  return {{v.projects, v.documents, v.published, v.pending, v.drafts, v.rejected, v.favoritesGiven, v.views, v.likes,
           v.favoritesReceived, v.comments},
          {}};
}

PasswordRow PasswordRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.text("password"), r.int64("token_expire_at")};
}

Result<std::optional<PasswordRow>> readPassword(db::Database& db, int64_t userID) {
  auto row = db.GetRowPrepared(
      fmt::format("SELECT password, token_expire_at FROM {} WHERE userid = ?", db.table("users")), {tv::Value(userID)});
  if (!row.ok()) return {std::nullopt, row.err};
  // No row is not an error: the optional stays empty and the error is clear, so callers have three
  // outcomes to tell apart.
  if (!row.value) return {std::nullopt, {}};
  return {PasswordRow::fromRow(*row.value), {}};
}

Result<int64_t> updatePasswordAndSession(db::Database& db, int64_t userID, std::string_view passwordHash,
                                         std::string_view tokenHash, int64_t tokenExpireAt) {
  // The old token ends with the old password.
  struct DropAfter {
    // The destructor runs after the return expression, so the sessions are dropped once the UPDATE
    // has finished, and also when it failed. Dropping them earlier would let another request keep
    // the old row again before the change.
    ~DropAfter() { session::dropKeptSessions(); }
  } drop;
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET password = ?, login_token = ?, token_expire_at = ? WHERE userid = ?",
                  db.table("users")),
      {tv::Value(std::string(passwordHash)), tv::Value(std::string(tokenHash)), tv::Value(tokenExpireAt),
       tv::Value(userID)});
}

Result<bool> takenByOther(db::Database& db, ProfileColumn column, std::string_view value, int64_t userID) {
  // A column name cannot be bound as a parameter, so it is picked from fixed words by the enum;
  // the caller's text enters the statement only as a bound value.
  const char* name = column == ProfileColumn::Username ? "username"
                     : column == ProfileColumn::Email  ? "email"
                                                       : "nickname";
  auto row =
      db.GetRowPrepared(fmt::format("SELECT userid FROM {} WHERE {} = ? AND userid <> ?", db.table("users"), name),
                        {tv::Value(std::string(value)), tv::Value(userID)});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

NicknameRow NicknameRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.text("nickname"), r.int64("nickname_updated_at")};
}

Result<std::optional<NicknameRow>> readNickname(db::Database& db, int64_t userID) {
  auto row =
      db.GetRowPrepared(fmt::format("SELECT nickname, nickname_updated_at FROM {} WHERE userid = ?", db.table("users")),
                        {tv::Value(userID)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {NicknameRow::fromRow(*row.value), {}};
}

Result<int64_t> updateProfile(db::Database& db, int64_t userID, std::string_view username, std::string_view email,
                              std::string_view nickname, bool nicknameChanged, int64_t now) {
  // The arguments follow the order of the placeholders. With a new nickname they are username,
  // email, nickname, now, now, userID; without one, a single now. A column added to the text needs
  // its argument at the same place.
  db::Args args{tv::Value(std::string(username)), tv::Value(std::string(email)), tv::Value(std::string(nickname))};
  std::string set = "username = ?, email = ?, nickname = ?, ";
  if (nicknameChanged) {
    // Written only for a real change: this time starts the nickname window, and saving just an
    // e-mail must not start it again.
    set += "nickname_updated_at = ?, ";
    args.push_back(tv::Value(now));
  }
  set += "updated_at = ?";
  args.push_back(tv::Value(now));
  args.push_back(tv::Value(userID));
  // The user menu shows the names.
  struct DropAfter {
    // Runs after the UPDATE has returned, so a session loaded afterwards reads the new names.
    ~DropAfter() { session::dropKeptSessions(); }
  } drop;
  return db.UpdatePrepared(fmt::format("UPDATE {} SET {} WHERE userid = ?", db.table("users"), set), args);
}

// Flattens the optional columns of the project and directory: a missing text becomes empty and a
// missing number 0. hasProject keeps the difference between a missing project and one with empty
// fields.
FavoriteRow FavoriteRow::of(const data::documents::Favorite& d) {
  FavoriteRow f;
  f.id = d.id;
  f.createdAt = d.createdAt;
  f.documentID = d.documentID;
  f.projectID = d.projectID;
  f.title = d.title;
  f.slug = d.slug;
  f.description = d.description.value_or("");
  f.viewCount = d.viewCount;
  f.likeCount = d.likeCount;
  f.favoriteCount = d.favoriteCount;
  f.hasProject = d.projectRowID.has_value();
  // Only status 1 counts as active; a missing project or status gives false.
  f.projectActive = f.hasProject && d.projectStatus.value_or(0) == 1;
  f.projectName = d.projectName.value_or("");
  f.projectSlug = d.projectSlug.value_or("");
  f.projectCategoryType = d.categoryType.value_or(0);
  f.projectDirectoryID = d.directoryID.value_or(0);
  f.directoryPathPrefix = d.directoryPath.value_or("");
  f.directoryName = d.directoryName.value_or("");
  f.readable = d.readable;
  return f;
}

Result<std::vector<FavoriteRow>> listFavorites(db::Database& db, int64_t userID) {
  auto rows = data::documents::favorites(db, site::readerRule(db::GetDB()), userID);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<FavoriteRow> out;
  out.reserve(rows.value.size());
  for (const auto& f : rows.value) out.push_back(FavoriteRow::of(f));
  return {std::move(out), {}};
}

}  // namespace tv::usercentre
