// The console's questions over the directories table: the dashboard's
// count of categories.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "db/database.h"

namespace tv::data::directories {

// The root directories (parent_id 0 or NULL), whatever their status.
Result<int64_t> countRoots(db::Database& db);
// Every directory row, whatever its place or status.
Result<int64_t> countEveryRow(db::Database& db);

}  // namespace tv::data::directories
