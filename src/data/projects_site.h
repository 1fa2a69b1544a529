// The projects table as the public site reads it: the user categories under
// a root directory (active projects with category_type 1 whose directory_id
// is the root), and the statements of the category writes on site projects
// and user categories (each inside the caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::projects {

// ---- user categories under a root ----

// The root's user category with this slug (id, slug, name, directory_id),
// approved or not; none when there is none.
Result<std::optional<tv::Map>> userCategoryBySlug(db::Database& db, int64_t rootID, std::string_view slug);
// The same when readers may list it (approved while auditOn).
Result<std::optional<tv::Map>> listedUserCategoryBySlug(db::Database& db, int64_t rootID, std::string_view slug,
                                                        bool auditOn);
// The root's user categories readers may list (id, slug, name), by name.
Result<db::Rows> listedUserCategories(db::Database& db, int64_t rootID, bool auditOn);
// The root's user categories not approved (id, slug, name), by name.
Result<db::Rows> unapprovedUserCategories(db::Database& db, int64_t rootID);

// ---- the category writes ----

// The ids of the root's user categories (active, as above).
Result<std::vector<int64_t>> userCategoryIDs(db::Transaction& tx, int64_t rootID);
// Whether a project of any kind and state has this slug.
Result<bool> slugTaken(db::Transaction& tx, std::string_view slug);
// The same, the project exceptID left out.
Result<bool> slugTakenByOther(db::Transaction& tx, std::string_view slug, int64_t exceptID);
Result<int64_t> setSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);
// Deletes the project (status 0).
Result<int64_t> markDeleted(db::Transaction& tx, int64_t id, int64_t now);

}  // namespace tv::data::projects
