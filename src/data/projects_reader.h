// What readers reach of the projects table: the site project a public
// directory path names, and the prefix of a project's listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::data::projects {

// The id of the active site project (category_type 0) whose slug is
// exactly slug; none when there is none.
Result<std::optional<int64_t>> activeSiteProjectIDBySlug(db::Database& db, std::string_view slug);
// slug and directory of the project while it is active; none otherwise.
Result<std::optional<tv::Map>> activePrefixRow(db::Database& db, int64_t id);

}  // namespace tv::data::projects
