// The SQL of the read-only JSON API that no other part shares: the
// categories of one level of a project's tree. The documents it lists are
// read through the data layer (data/documents.h), under the reader rule the
// caller read, so one request reads it once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::docs {

// How many documents the latest list holds.
inline constexpr int kLatestDocuments = 10;

// One level of a project's category tree: parentID 0 is the top (rows whose
// parent is NULL): the active categories (id, name) in their order. The
// level's documents are the data layer's (data::documents::visibleInCategory).
Result<std::vector<tv::Map>> treeCategoryRows(db::Database& db, int64_t projectID, int64_t parentID);

}  // namespace tv::docs
