// The documents table as the public site reads it: the documents of a user
// category readers may see, the counts of a public category, and the logical
// paths the category renames rewrite (inside the caller's transaction).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::documents {

// The documents of a project, in every state.
Result<int64_t> countAllInProject(db::Database& db, int64_t projectID);
Result<int64_t> countAllInProject(db::Transaction& tx, int64_t projectID);
// The documents, in every state, of the active user categories of a root.
Result<int64_t> countAllInUserCategoriesOf(db::Database& db, int64_t rootID);
Result<int64_t> countAllInUserCategoriesOf(db::Transaction& tx, int64_t rootID);

// A document's id and its logical path (slug, "" unless text).
struct DocumentPath {
  int64_t id = 0;
  std::string slug;
};
// Every document of a project, in every state.
Result<std::vector<DocumentPath>> pathsInProject(db::Transaction& tx, int64_t projectID);
// Moves the document to another logical path.
Result<int64_t> setLogicalPath(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);

}  // namespace tv::data::documents
