// What readers reach of the projects table: the prefix of a project's
// listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::data::projects {

// slug and directory of the project while it is active; none otherwise.
Result<std::optional<tv::Map>> activePrefixRow(db::Database& db, int64_t id);

}  // namespace tv::data::projects
