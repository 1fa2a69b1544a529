// All SQL of the user centre: project access, the dashboard counters, the
// account row of the self-service API and the favourites list. Table names
// come from the handle's prefix; every value is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "data/projects.h"

namespace tv::db {
class Database;
}

namespace tv::usercentre {

// A project_members row for (project, user) exists.
Result<bool> isProjectMember(db::Database& db, int64_t projectID, int64_t userID);

// The dashboard's counters of one user, in one statement.
struct DashboardSummary {
  int64_t ProjectCount = 0;    // own active projects (category_type 1)
  int64_t DocumentCount = 0;   // own documents in an existing project, any status
  int64_t PublishedCount = 0;  // status 1 and audit_status 1
  int64_t PendingCount = 0;    // audit_status 0, recycle bin included
  int64_t DraftCount = 0;      // status 0
  int64_t RejectedCount = 0;   // audit_status 2
  int64_t FavoriteCount = 0;   // favourites the user made
  int64_t ViewCount = 0;       // sums over the user's documents
  int64_t LikeCount = 0;
  int64_t ReceivedFavoriteCount = 0;
  int64_t CommentCount = 0;
  tv::Value toValue() const;
};
Result<DashboardSummary> loadDashboardSummary(db::Database& db, int64_t userID);

// ---- the account row of the self-service API ----

// The stored password hash and session expiry of a user; none without a row.
struct PasswordRow {
  std::string password;
  int64_t tokenExpireAt = 0;
  static PasswordRow fromRow(const tv::Map& m);
};
Result<std::optional<PasswordRow>> readPassword(db::Database& db, int64_t userID);
// Replaces the password hash and the session in one statement: the new
// token's hash and expiry take the place of the old, which ends every other
// session of the user. The value is the number of rows changed.
Result<int64_t> updatePasswordAndSession(db::Database& db, int64_t userID, std::string_view passwordHash,
                                         std::string_view tokenHash, int64_t tokenExpireAt);

// The columns a profile value may already be taken in.
enum class ProfileColumn { Username, Email, Nickname };
// Another user (userid different) holds the value in the column.
Result<bool> takenByOther(db::Database& db, ProfileColumn column, std::string_view value, int64_t userID);

struct NicknameRow {
  std::string nickname;
  int64_t nicknameUpdatedAt = 0;
  static NicknameRow fromRow(const tv::Map& m);
};
Result<std::optional<NicknameRow>> readNickname(db::Database& db, int64_t userID);
// Sets user name, e-mail, nickname and updated_at = now; with
// nicknameChanged also nickname_updated_at = now.
Result<int64_t> updateProfile(db::Database& db, int64_t userID, std::string_view username, std::string_view email,
                              std::string_view nickname, bool nicknameChanged, int64_t now);

// ---- favourites ----

// One favourite with its document, the document's project and the
// project's directory (both may be missing).
struct FavoriteRow {
  int64_t id = 0;
  int64_t createdAt = 0;
  int64_t documentID = 0;
  int64_t projectID = 0;
  std::string title, slug, description;
  int64_t viewCount = 0, likeCount = 0, favoriteCount = 0;
  bool hasProject = false;
  bool projectActive = false;
  std::string projectName, projectSlug;
  int64_t projectCategoryType = 0, projectDirectoryID = 0;
  std::string directoryPathPrefix, directoryName;
  // Readers may see the document now (the one visibility rule).
  bool readable = false;
  static FavoriteRow of(const data::documents::Favorite& f);
};
// The user's favourites of existing documents (any document status), newest
// first, each marked whether readers may see it now, in one statement.
Result<std::vector<FavoriteRow>> listFavorites(db::Database& db, int64_t userID);

}  // namespace tv::usercentre
