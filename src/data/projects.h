// The projects table: site projects (category_type 0, one per public
// directory) and writers' categories (category_type 1). Every statement
// that names the table outside the document store's joins is here.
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
#include "db/database.h"
#include "db/executor.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::data {

// The project columns callers read; a lookup fills the ones it selects.
struct Project {
  int64_t id = 0;
  int64_t userID = 0;
  int64_t directoryID = 0;
  int64_t categoryType = 0;  // 0 a site project, 1 a writer's category
  std::string slug;
  static Project fromRow(const db::Row& row);
};

// Which projects a lookup by slug may find.
enum class ProjectKind {
  Any,   // every project
  Site,  // site projects only (category_type 0)
};

namespace projects {

// The active project (status 1) whose slug is exactly slug (id and
// directory_id); none when there is none.
Result<std::optional<Project>> activeBySlug(db::Database& db, std::string_view slug,
                                            ProjectKind kind = ProjectKind::Any);
// The active project with this id (id, user_id, slug, directory_id,
// category_type).
Result<std::optional<Project>> activeByID(db::Database& db, int64_t id);
// The name of the active writer's category (category_type 1) with this slug.
Result<std::optional<std::string>> activeCategoryNameBySlug(db::Database& db, std::string_view slug);

// A public project (owner 1) named and slugged slug, made on demand by the
// writing side; its id.
Result<int64_t> insertOnDemand(db::Database& db, std::string_view slug, int64_t now);

// id, name, slug, description, visibility and directory_id of the active
// projects, the default project (by either of its names) left out.
struct ListedProject {
  int64_t id = 0;
  std::string name, slug;
  std::optional<std::string> description;  // none for NULL
  std::string visibility;
  int64_t directoryID = 0;
};
Result<std::vector<ListedProject>> listed(db::Database& db);

// ---- site projects ----

// The id of the active site project with this id; none when it is not one.
Result<std::optional<int64_t>> activeSiteProjectID(db::Database& db, int64_t id);
// The id of the active site project that names this directory as its own.
Result<std::optional<int64_t>> activeSiteProjectOfDirectory(db::Database& db, int64_t directoryID);
// The id of the active site project the active directory links to, as the
// database holds the link now.
Result<std::optional<int64_t>> activeSiteProjectLinkedFrom(db::Database& db, int64_t directoryID);
// The first active site project with this slug, inside a transaction
// (locked for update on MySQL).
Result<std::optional<int64_t>> activeSiteProjectBySlugLocked(db::Transaction& tx, std::string_view slug);
// A new live public site project (category_type 0, approved); its id.
Result<int64_t> insertSiteProject(db::Transaction& tx, int64_t owner, std::string_view name, std::string_view slug,
                                  std::string_view description, int64_t now);
// The kind of the active project with this id; none when it is not active.
Result<std::optional<int64_t>> activeCategoryType(db::Database& db, int64_t id);

}  // namespace projects
}  // namespace tv::data

// ----------------------------------------------------------------------
// What readers reach of the projects table: the prefix of a project's
// listing.
namespace tv::data::projects {

// slug and directory of the project while it is active (the two columns'
// text, "" when not text); none otherwise.
struct ProjectPrefix {
  std::string slug, directory;
  static ProjectPrefix fromRow(const db::Row& row);
};
Result<std::optional<ProjectPrefix>> activePrefix(db::Database& db, int64_t id);

}  // namespace tv::data::projects

// ----------------------------------------------------------------------
// The projects table as the public site reads it: the user categories under
// a root directory (active projects with category_type 1 whose directory_id
// is the root), and the statements of the category writes on site projects
// and user categories (each inside the caller's transaction; whether a slug
// is taken also on its own, for a writer's save of their category).
namespace tv::data::projects {

// ---- user categories under a root ----

// A user category as the site reads it: id, slug ("" when not text), name
// (none when not text) and, where the lookup selects it, directory_id.
struct SiteUserCategory {
  int64_t id = 0;
  std::string slug;
  std::optional<std::string> name;
  std::optional<int64_t> directoryID;
  static SiteUserCategory fromRow(const db::Row& row);
};

// The root's user category with this slug (with its directory), approved
// or not; none when there is none.
Result<std::optional<SiteUserCategory>> userCategoryBySlug(db::Database& db, int64_t rootID, std::string_view slug);
// The same when readers may list it (approved while auditOn).
Result<std::optional<SiteUserCategory>> listedUserCategoryBySlug(db::Database& db, int64_t rootID,
                                                                 std::string_view slug, bool auditOn);
// The root's user categories readers may list (id, slug, name), by name.
Result<std::vector<SiteUserCategory>> listedSiteUserCategories(db::Database& db, int64_t rootID, bool auditOn);
// The root's user categories not approved (id, slug, name), by name.
Result<std::vector<SiteUserCategory>> unapprovedSiteUserCategories(db::Database& db, int64_t rootID);

// ---- the category writes ----

// The ids of the root's user categories (active, as above).
Result<std::vector<int64_t>> userCategoryIDs(db::Transaction& tx, int64_t rootID);
// Whether a project of any kind and state has this slug.
Result<bool> slugTaken(db::Transaction& tx, std::string_view slug);
// The same, the project exceptID (0: none) left out; on its own or inside
// the caller's transaction.
Result<bool> slugTakenByOther(db::Executor on, std::string_view slug, int64_t exceptID);
Result<int64_t> setSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);
// Deletes the project (status 0).
Result<int64_t> markDeleted(db::Transaction& tx, int64_t id, int64_t now);

}  // namespace tv::data::projects

// ----------------------------------------------------------------------
// The project side of the links between Markdown files: the slug that
// stands for a project's prefix when no public directory gives one.
namespace tv::data::projects {

// The slug of the active project with this id ("" when it holds no text);
// none when there is no such project.
Result<std::optional<std::string>> activeSlugByID(db::Database& db, int64_t id);

}  // namespace tv::data::projects

// ----------------------------------------------------------------------
// The projects table as a writer sees it: their own categories (category
// type 1) with the owner rows of project_members, and the projects the
// rows of their documents list name.
namespace tv::data::projects {

// Every column of a project row (what "SELECT *" reads), typed.
struct ProjectRow {
  int64_t id = 0, userID = 0;
  std::string name, slug;
  std::optional<std::string> description;  // none for NULL
  std::string visibility;
  int64_t status = 0, auditStatus = 0;
  int64_t categoryType = 0;  // 0 a site project, 1 a writer's category
  int64_t directoryID = 0;
  // The stored column; a read that also selects the bound directory's
  // prefix under this name says which one it holds (none for NULL).
  std::optional<std::string> directory;
  int64_t createdAt = 0, updatedAt = 0;
  static ProjectRow fromRow(const db::Row& row);
};

// ---- the writer's categories ----

// A category as its writer words it.
struct CategoryFields {
  std::string name;
  std::string slug;
  std::string description;
};

// One of the user's own categories with docCount, its documents in every
// status.
struct OwnCategory {
  ProjectRow project;
  int64_t docCount = 0;
};
// The user's own active categories, newest change first.
Result<std::vector<OwnCategory>> ownCategories(db::Database& db, int64_t userID);
// An active category the user owns or is a member of, with its bound
// directory (none of the three without an active one).
struct CategoryChoice {
  int64_t id = 0;
  std::string name, slug;
  int64_t directoryID = 0;
  std::optional<std::string> directory, directoryName;  // the directory's prefix and name
};
// The user's categories, in directory order, then by name.
Result<std::vector<CategoryChoice>> userCategoryRows(db::Database& db, int64_t userID);
// One active category of the user; its directory is the bound directory's
// prefix (none when none).
Result<std::optional<ProjectRow>> ownCategory(db::Database& db, int64_t userID, int64_t id);
// The slug of a category of the user in any status.
Result<std::optional<std::string>> ownCategorySlug(db::Database& db, int64_t userID, int64_t id);
Result<int64_t> countOwnActiveCategories(db::Database& db, int64_t userID);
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

// ----------------------------------------------------------------------
// The projects table as the writing side reads it for a save, an import, a
// batch and a move: the project a document goes into, its name, and the
// import targets' rows in one statement.
namespace tv::data::projects {

// Every column of the active project; none when missing or inactive.
Result<std::optional<ProjectRow>> activeWholeRow(db::Database& db, int64_t id);
// Every column of the project, any status.
Result<std::optional<ProjectRow>> wholeRowAnyStatus(db::Database& db, int64_t id);
// Every column of the projects with the ids ids[from, to), in one statement.
Result<std::vector<ProjectRow>> wholeRowsByIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from,
                                               size_t to);
// The project's name; "" when missing (or not text).
Result<std::string> nameByID(db::Database& db, int64_t id);

// A project row with whether an active directory links to it (which makes
// it a site project whatever its category_type says).
struct LinkedProjectRow {
  ProjectRow project;
  bool directoryLinked = false;
};
// The projects with these ids (at least one), in one statement.
Result<std::vector<LinkedProjectRow>> wholeRowsWithDirectoryLinkByIDs(db::Database& db,
                                                                      const std::vector<int64_t>& ids);

}  // namespace tv::data::projects

// ----------------------------------------------------------------------
// The console's questions over the projects table: the project a
// directory-map entry names, whatever its status, and the deletion of a
// whole project with its directory.
namespace tv::data::projects {

// The id of the project (any status) whose slug is slug; none when there
// is no such project.
Result<std::optional<int64_t>> idBySlugAnyStatus(db::Database& db, const std::string& slug);
// Deletes the project, whatever its state, inside the caller's transaction.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id);

}  // namespace tv::data::projects
