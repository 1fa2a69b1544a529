// What the search index over published documents reads: the stamp of every
// document with status 1, and the texts of a run of them. The index keeps
// every document with status 1 whatever its review, project or directory
// says; who may see a hit is decided again when it is answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::data::documents {

struct SearchStamp {
  int64_t id = 0;
  int64_t updatedAt = 0;
};

// Every document with status 1 (an index-only read of
// idx_documents_status_audit on MariaDB).
Result<std::vector<SearchStamp>> searchStamps(db::Database& db);

struct SearchText {
  int64_t id = 0;
  int64_t updatedAt = 0;
  std::string title, description, markdown;  // markdown: content_md, else content
};

// The texts of those of ids that still have status 1 (at most a few
// hundred ids a call).
Result<std::vector<SearchText>> searchTexts(db::Database& db, const std::vector<int64_t>& ids);

}  // namespace tv::data::documents
