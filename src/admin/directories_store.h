// What the directory screens ask of the data layer: the documents a
// directory-map entry or a logical path holds, and the deletion of a
// directory's documents (and of a whole project) in one transaction. The
// active project by slug is the documents side's lookup (docs/store.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::admin {

// The documents (any status) of the project (any status) whose slug is
// slug; 0 when there is no such project.
Result<int64_t> countDocumentsOfProjectSlug(db::Database& db, const std::string& slug);
// The documents (any status) whose logical path is path or lies below it.
Result<int64_t> countDocumentsAtOrBelow(db::Database& db, const std::string& path);

// What a directory deletion did, or which step failed (err says why).
struct DirectoryDeletion {
  enum class Outcome { Deleted, NoneFound, DocumentsFailed, ProjectFailed };
  Outcome outcome = Outcome::Deleted;
  std::vector<int64_t> ids;  // the deleted documents
  Error err;
};
// In one transaction: the documents of the project when wholeProject
// (and then the project itself), else those at or below path. Nothing is
// written when a step fails, nor when no document matched and projectID is
// 0 (NoneFound).
DirectoryDeletion deleteDirectoryDocuments(const db::DatabasePtr& db, const std::string& path, int64_t projectID,
                                           bool wholeProject);

}  // namespace tv::admin
