// The deletion of a directory's documents (and of a whole project) in one
// transaction, over the data layer's statements. The directory screens
// count a directory's documents with the layer's questions themselves
// (data/documents.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::admin {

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
