/*
 * Reads the active categories at one level of a project's tree with one prepared query.
 */
#include "docs/read_api_store.h"

#include <string>

namespace tv::docs {

Result<std::vector<tv::Map>> treeCategoryRows(db::Database& db, int64_t projectID, int64_t parentID) {
  // The parent condition and its arguments (parent, project).
  const std::string parent = parentID == 0 ? "parent_id IS NULL" : "parent_id = ?";
  db::Args args;
  // IS NULL takes no argument, so parent 0 in project 3 binds only {3}, while parent 7 binds {7,
  // 3}.
  if (parentID != 0) args.emplace_back(parentID);
  args.emplace_back(projectID);
  return db.GetAllPrepared("SELECT id, name FROM " + db.table("document_categories") + " WHERE " + parent +
                               " AND project_id = ? AND status = 1 ORDER BY sort_order ASC, id ASC",
                           args);
}

}  // namespace tv::docs
