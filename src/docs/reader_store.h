// The reader actions: the document counters, views, likes, favourites,
// reports and the full-text search. The statements over the tables of
// likes, favourites and reports are written once here (table names from
// the handle's prefix); those that read or change documents are the data
// layer's (data/documents.h).
//
// Counters follow the rows: a like or favourite raises its counter only
// when a row was inserted, and a removal lowers it by the rows removed
// (never below 0), so a counter never falls below the real number of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "site/reader_visibility.h"

namespace tv::docs::reader {

// Who likes: a signed-in user (userID > 0) or an anonymous visitor (its
// random id).
struct Liker {
  int64_t userID = 0;
  std::string visitorID;
  bool anonymous() const { return userID <= 0; }
};

// ---- counters ----

// Reads of this store that answer a plain value (a count, a yes or no, a
// list) throw tv::ServerBusy when the read fails: a failure is never told
// as "none". The counters themselves are the data layer's
// (data::documents::readerCounter).

// ---- likes and favourites ----

// Rows of the document (with or without a user for likes).
int64_t likeRows(const db::DatabasePtr& db, int64_t documentID);
int64_t favoriteRows(const db::DatabasePtr& db, int64_t documentID);
// Whether the liker's (user's) row exists.
bool hasLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who);
bool hasFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID);
// Inserts the row; true when a row was added, false when one was there
// already (the unique key). The counter follows an added row.
Result<bool> addLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who, int64_t now);
Result<bool> addFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID, int64_t now);
// Deletes the liker's rows; the number removed. The counter is lowered by it.
Result<int64_t> removeLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who);
Result<int64_t> removeFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID);

// ---- reports ----

bool hasPendingReport(const db::DatabasePtr& db, int64_t documentID, int64_t userID);
Error addReport(const db::DatabasePtr& db, int64_t documentID, int64_t userID, std::string_view reason,
                std::string_view detail, int64_t now);

// The user centre's lists and the report with its document's author are
// the data layer's (data::documents::userReportList, reportAndAuthor).
// One report of this reporter: id, status.
Result<std::optional<tv::Map>> ownReport(const db::DatabasePtr& db, int64_t reportID, int64_t userID);
// Deletes the reporter's report (any status when pendingOnly is false); the
// number of rows deleted.
Result<int64_t> deleteOwnReport(const db::DatabasePtr& db, int64_t reportID, int64_t userID, bool pendingOnly);
// Marks a pending report handled (1) or dismissed (2); the rows changed.
Result<int64_t> settleReport(const db::DatabasePtr& db, int64_t reportID, int status, std::string_view note,
                             int64_t handledBy, int64_t now);

}  // namespace tv::docs::reader
