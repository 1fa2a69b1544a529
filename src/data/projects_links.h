// The project side of the links between Markdown files: the slug that
// stands for a project's prefix when no public directory gives one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/database.h"

namespace tv::data::projects {

// The slug of the active project with this id ("" when it holds no text);
// none when there is no such project.
Result<std::optional<std::string>> activeSlugByID(db::Database& db, int64_t id);

}  // namespace tv::data::projects
