// The console's questions over the documents table: the dashboard's counters
// and recent changes and the documents of the directory screens. The console
// decides what a failure shows; these return it. A function taking a
// db::Transaction& sends one statement for one document inside the caller's
// transaction and returns the rows it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::documents {

// ---- the dashboard ----

// Every document, whatever its state.
Result<int64_t> countEveryState(db::Database& db);
// Published and approved.
Result<int64_t> countPublishedApproved(db::Database& db);
// Pending review, the recycle bin included.
Result<int64_t> countPendingWithRecycled(db::Database& db);
// Drafts / rejected ones, the recycle bin included.
Result<int64_t> countDrafts(db::Database& db);
Result<int64_t> countRejected(db::Database& db);
// The views / likes of every document.
Result<int64_t> sumViews(db::Database& db);
Result<int64_t> sumLikes(db::Database& db);
// id, project_id, title, slug, status, audit_status, view_count and
// updated_at of the limit documents updated last.
Result<db::Rows> recentlyUpdated(db::Database& db, int64_t limit);

// ---- the directory screens ----

// The documents (any status) of the project (any status).
Result<int64_t> countAnyStateInProject(db::Database& db, int64_t projectID);
// The documents (any status) whose slug is path or matches belowPattern
// (a LIKE pattern with "!" as its escape character), counted or their ids.
Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path, const std::string& belowPattern);
Result<std::vector<int64_t>> idsAtOrBelowPath(db::Transaction& tx, const std::string& path,
                                              const std::string& belowPattern);
Result<std::vector<int64_t>> idsInProject(db::Transaction& tx, int64_t projectID);
// Deletes the document, whatever its state.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id);

}  // namespace tv::data::documents
