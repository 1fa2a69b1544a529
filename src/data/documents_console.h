// The console's questions over the documents table: the dashboard's counters
// and recent changes. The console decides what a failure shows; these return
// it.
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

}  // namespace tv::data::documents
