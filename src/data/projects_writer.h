// The projects table as a writer sees it: their own categories (category
// type 1) with the owner rows of project_members, and the projects the
// rows of their documents list name. Rows the pages show whole stay column
// maps; the rest are typed here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/projects.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::projects {

// ---- the writer's categories ----

// A category as its writer words it.
struct CategoryFields {
  std::string name;
  std::string slug;
  std::string description;
};

// The user's own active categories, newest change first: every column and
// doc_count (its documents in every status).
Result<db::Rows> ownCategories(db::Database& db, int64_t userID);
// The active categories the user owns or is a member of (id, name, slug,
// directory_id, directory: the bound directory's prefix, directory_name),
// in directory order, then by name.
Result<db::Rows> userCategoryRows(db::Database& db, int64_t userID);
// One active category of the user: every column and directory (the bound
// directory's prefix, null when none).
Result<std::optional<tv::Map>> ownCategory(db::Database& db, int64_t userID, int64_t id);
// The slug of a category of the user in any status.
Result<std::optional<std::string>> ownCategorySlug(db::Database& db, int64_t userID, int64_t id);
Result<int64_t> countOwnActiveCategories(db::Database& db, int64_t userID);
// True when a project other than exceptID (0: none) has the slug, whatever
// its owner, kind or status.
Result<bool> slugTaken(db::Database& db, std::string_view slug, int64_t exceptID);
// A new active, approved, private category of the user, inside the
// caller's transaction (which adds its owner row); the new id.
Result<int64_t> insertCategory(db::Transaction& tx, int64_t userID, const CategoryFields& in, int64_t now);
// Rows changed (0 when the category is not the user's active one).
Result<int64_t> updateOwnCategory(db::Database& db, int64_t userID, int64_t id, const CategoryFields& in, int64_t now);
// Marks one category of the user deleted, whatever its status; rows changed.
Result<int64_t> deleteOwnCategory(db::Database& db, int64_t userID, int64_t id, int64_t now);
// The user's active categories among ids (id and slug); none for no ids.
Result<std::vector<Project>> ownActiveCategoriesIn(db::Database& db, int64_t userID, const std::vector<int64_t>& ids);
// Marks each of the ids that is still an active category of the user
// deleted, one statement per id inside the caller's transaction; the ids
// that changed, in the order given.
Result<std::vector<int64_t>> deleteOwnActiveCategories(db::Transaction& tx, int64_t userID,
                                                       const std::vector<int64_t>& ids, int64_t now);

// ---- the projects the writer's documents list names ----

// The directory of each active site project with one of the slugs (not
// empty), by id, so that the first project of a slug comes first.
Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(db::Database& db,
                                                                                  const std::set<std::string>& slugs);

// An active user category (a project of category type 1).
struct UserCategoryRow {
  int64_t id = 0, directoryID = 0;
  std::string slug, name;
  static UserCategoryRow fromRow(const tv::Map& row);
};
// The active user categories in one of the directories with one of the
// slugs (neither list empty), by id.
Result<std::vector<UserCategoryRow>> activeUserCategories(db::Database& db, const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs);

// The columns of a project a document row shows.
struct ProjectMeta {
  std::string slug, name;
  int64_t categoryType = 0, directoryID = 0;
  static ProjectMeta fromRow(const tv::Map& row);
};
// The project with this id in any status; none when missing.
Result<std::optional<ProjectMeta>> metaByID(db::Database& db, int64_t projectID);

}  // namespace tv::data::projects
