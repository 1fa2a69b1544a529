// User categories: projects with category_type 1 that users keep for their
// own documents, and their owner rows in project_members. The statements
// over projects are the data layer's (data/projects_writer.h); the owner
// row and the transactions are here. Rows the pages show whole are column
// maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/projects.h"
#include "db/database.h"

namespace tv::author {

// A category as a user writes it (name, slug, description).
using CategoryInput = data::projects::CategoryFields;

// The user's own active categories, newest change first, each with
// doc_count (its documents in every status).
Result<std::vector<tv::Map>> listOwnCategories(const db::DatabasePtr& db, int64_t userID);
// The active categories the user owns or is a member of, with directory
// (the bound directory's prefix) and directory_name, in directory order,
// then by name.
std::vector<tv::Map> listUserCategories(const db::DatabasePtr& db, int64_t userID);
// One active category of the user with directory (the bound directory's
// prefix, null when none).
Result<std::optional<tv::Map>> getOwnCategory(const db::DatabasePtr& db, int64_t userID, int64_t id);
// The slug of a category of the user in any status.
Result<std::optional<std::string>> ownCategorySlug(const db::DatabasePtr& db, int64_t userID, int64_t id);
Result<int64_t> countOwnActiveCategories(const db::DatabasePtr& db, int64_t userID);
// True when a project other than exceptID (0: none) has the slug, whatever
// its owner, kind or status.
Result<bool> projectSlugTaken(const db::DatabasePtr& db, const std::string& slug, int64_t exceptID);
// The category and its owner row in one transaction; the new id.
Result<int64_t> createCategory(const db::DatabasePtr& db, int64_t userID, const CategoryInput& in, int64_t now);
// Rows changed (0 when the category is not the user's active one).
Result<int64_t> updateCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, const CategoryInput& in,
                               int64_t now);
// Marks one category of the user deleted; rows changed.
Result<int64_t> deleteCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, int64_t now);
// The user's active categories among ids (id and slug).
Result<std::vector<data::Project>> ownActiveCategoriesIn(const db::DatabasePtr& db, int64_t userID,
                                                         const std::vector<int64_t>& ids);
// Marks each still-active category of the user deleted, in one
// transaction; the ids that changed.
Result<std::vector<int64_t>> deleteCategories(const db::DatabasePtr& db, int64_t userID,
                                              const std::vector<int64_t>& ids, int64_t now);

}  // namespace tv::author
