// The projects table: site projects (category_type 0, one per public
// directory) and writers' categories (category_type 1). Every statement
// that names the table outside the document store's joins is here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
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
// category_type), as a row and typed.
Result<std::optional<tv::Map>> activeRowByID(db::Database& db, int64_t id);
Result<std::optional<Project>> activeByID(db::Database& db, int64_t id);
// The name of the active writer's category (category_type 1) with this slug.
Result<std::optional<std::string>> activeCategoryNameBySlug(db::Database& db, std::string_view slug);

// A public project (owner 1) named and slugged slug, made on demand by the
// writing side; its id.
Result<int64_t> insertOnDemand(db::Database& db, std::string_view slug, int64_t now);

// id, name, slug, description, visibility and directory_id of the active
// projects, the default project (by either of its names) left out.
Result<db::Rows> listed(db::Database& db);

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

// Every column of the projects with the ids ids[from, to), in one statement.
Result<std::vector<tv::Map>> wholeRowsByIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from, size_t to);

}  // namespace projects
}  // namespace tv::data
