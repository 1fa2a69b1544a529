/*
 * Counts rows of the directories table for the console, without looking at status or visibility.
 */
#include "data/directories.h"

#include "data/id_lists.h"
#include "data/tables.h"

namespace tv::data::directories {

Result<int64_t> countRoots(db::Database& db) {
  // NULL needs its own test because parent_id = 0 is not true for it.
  return countOf(db.GetOnePrepared(
      "SELECT COUNT(*) FROM " + tables::directories(db) + " WHERE parent_id = 0 OR parent_id IS NULL", {}));
}

Result<int64_t> countEveryRow(db::Database& db) {
  return countOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::directories(db), {}));
}

}  // namespace tv::data::directories
