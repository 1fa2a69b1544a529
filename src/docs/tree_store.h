// What the tree builder reads: the rows a project's listing is made of, and
// the project row its site prefix comes from (the statements are the data
// layer's).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "site/reader_visibility.h"

namespace tv::docs {

// id, title and slug of every document of the project readers may see
// under the rule, in one statement.
Result<std::vector<tv::Map>> readerVisibleTreeRows(const db::DatabasePtr& db, int64_t projectID,
                                                   const site::ReaderRule& rule);
// slug and directory of the project when it is active; none otherwise.
Result<std::optional<tv::Map>> activeProjectPrefixRow(const db::DatabasePtr& db, int64_t projectID);

}  // namespace tv::docs
