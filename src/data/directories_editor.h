// The directories table as the editor reads it to offer a document's
// directory: a directory's row and the first root of a project or a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::data::directories {

// Every column of the active directory; none when missing or inactive.
Result<std::optional<tv::Map>> activeWholeRow(db::Database& db, int64_t id);
// The first active root directory (by id) linked to the project.
Result<std::optional<int64_t>> firstActiveRootOfProject(db::Database& db, int64_t projectID);
// The first active root directory (by id) whose slug or path prefix is slug.
Result<std::optional<int64_t>> firstActiveRootBySlug(db::Database& db, std::string_view slug);

}  // namespace tv::data::directories
