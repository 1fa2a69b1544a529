// All SQL of the user centre: project access, the dashboard counters, the
// account row of the self-service API and the favourites list. Table names
// come from the handle's prefix; every value is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value.h"

namespace tv::db {
class Database;
}

namespace tv::usercentre {

// The columns of an active project that decide who may work in it.
struct ProjectAccessRow {
  int64_t userID = 0;
  std::string slug;
  int64_t categoryType = 0;
  static ProjectAccessRow fromRow(const tv::Map& m);
};
// The project with this id and status 1, or none.
Result<std::optional<ProjectAccessRow>> findActiveProject(db::Database& db, int64_t projectID);
// A project_members row for (project, user) exists.
Result<bool> isProjectMember(db::Database& db, int64_t projectID, int64_t userID);

// The dashboard's counters of one user, in one statement.
struct DashboardSummary {
  int64_t ProjectCount = 0;           // own active projects (category_type 1)
  int64_t DocumentCount = 0;          // own documents in an existing project, any status
  int64_t PublishedCount = 0;         // status 1 and audit_status 1
  int64_t PendingCount = 0;           // audit_status 0, recycle bin included
  int64_t DraftCount = 0;             // status 0
  int64_t RejectedCount = 0;          // audit_status 2
  int64_t FavoriteCount = 0;          // favourites the user made
  int64_t ViewCount = 0;              // sums over the user's documents
  int64_t LikeCount = 0;
  int64_t ReceivedFavoriteCount = 0;
  int64_t CommentCount = 0;
  static DashboardSummary fromRow(const tv::Map& m);
  tv::Value toValue() const;
};
Result<DashboardSummary> loadDashboardSummary(db::Database& db, int64_t userID);

}  // namespace tv::usercentre
