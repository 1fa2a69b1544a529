#include "data/directories_console.h"

#include "data/tables.h"

namespace tv::data::directories {

namespace {

Result<int64_t> consoleDirectoryCountOf(Result<tv::Value>&& n) {
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

}  // namespace

Result<int64_t> countRoots(db::Database& db) {
  return consoleDirectoryCountOf(db.GetOnePrepared(
      "SELECT COUNT(*) FROM " + tables::directories(db) + " WHERE parent_id = 0 OR parent_id IS NULL", {}));
}

Result<int64_t> countEveryRow(db::Database& db) {
  return consoleDirectoryCountOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::directories(db), {}));
}

}  // namespace tv::data::directories
