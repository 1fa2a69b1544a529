// The projects table as the writing side reads it for a save, an import, a
// batch and a move: the project a document goes into, its name, and the
// import targets' rows in one statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::data::projects {

// Every column of the active project; none when missing or inactive.
Result<std::optional<tv::Map>> activeWholeRow(db::Database& db, int64_t id);
// Every column of the project, any status.
Result<std::optional<tv::Map>> wholeRowAnyStatus(db::Database& db, int64_t id);
// The project's name; "" when missing (or not text).
Result<std::string> nameByID(db::Database& db, int64_t id);

// A project row with whether an active directory links to it (which makes
// it a site project whatever its category_type says).
struct LinkedProjectRow {
  tv::Map row;  // every column of the project
  bool directoryLinked = false;
};
// The projects with these ids (at least one), in one statement.
Result<std::vector<LinkedProjectRow>> wholeRowsWithDirectoryLinkByIDs(db::Database& db,
                                                                      const std::vector<int64_t>& ids);

}  // namespace tv::data::projects
