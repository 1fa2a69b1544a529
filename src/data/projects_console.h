// The console's questions over the projects table: the project a
// directory-map entry names, whatever its status, and the deletion of a
// whole project with its directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::projects {

// The id of the project (any status) whose slug is slug; none when there
// is no such project.
Result<std::optional<int64_t>> idBySlugAnyStatus(db::Database& db, const std::string& slug);
// Deletes the project, whatever its state, inside the caller's transaction.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id);

}  // namespace tv::data::projects
