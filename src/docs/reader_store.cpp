/*
 * Keeps the rows of likes, favourites and reports, and moves the document counters along with the
 * first two. An insert or delete runs first, and its result decides whether and by how much the
 * counter changes. Yes-or-no and count reads throw when the database fails, while the writes and
 * ownReport hand the error back to the caller. Rules such as one like per reader or one settlement
 * per report rest on unique keys and WHERE conditions, not on an earlier read.
 */
#include "docs/reader_store.h"

#include "base/busy.h"

namespace tv::docs::reader {

namespace {

// Throws on a failed read, so 0 comes only from a read that worked. A count that arrives as text
// or as a double is converted; a value of another type, null included, gives 0.
int64_t countOf(const Result<tv::Value>& v) {
  okOrBusy(v.err, "reader count");
  if (v.value.isInt()) return v.value.asInt();
  if (v.value.isString() || v.value.isDouble()) return tv::toInt64(v.value);
  return 0;
}

// Raises the counter by one.
void raise(const db::DatabasePtr& db, int64_t documentID, data::documents::ReaderCounter c) {
  // The like or favourite row is already stored at this point, so a counter error does not turn
  // the reader's action into a failure.
  tv::ignoreError(data::documents::raiseReaderCounter(*db, documentID, c));
}

// Lowers the counter by n, never below 0.
void lower(const db::DatabasePtr& db, int64_t documentID, data::documents::ReaderCounter c, int64_t n) {
  // A removal that found no row sends no counter statement.
  if (n <= 0) return;
  tv::ignoreError(data::documents::lowerReaderCounter(*db, documentID, c, n));
}

// The liker's own rows: a user's, or a visitor's anonymous ones.
std::string likerWhere(const Liker& who) {
  // The placeholders must stay in the order likerArgs fills them: document first, then visitor or
  // user. The IS NULL test keeps an anonymous liker away from rows that belong to a user.
  return who.anonymous() ? "document_id = ? AND user_id IS NULL AND visitor_id = ?" : "document_id = ? AND user_id = ?";
}
db::Args likerArgs(int64_t documentID, const Liker& who) {
  if (who.anonymous()) return {documentID, who.visitorID};
  return {documentID, who.userID};
}

// An insert that meets the unique key added nothing.
Result<bool> insertOnce(const db::DatabasePtr& db, const std::string& sql, const db::Args& args) {
  // The insert itself is the test for an existing row. Asking first and inserting afterwards would
  // let two simultaneous requests both see no row; here the unique key lets one through and the
  // other gets false without an error.
  auto r = db->InsertPrepared(sql, args);
  if (r.ok()) return {true, {}};
  if (db::IsDuplicateKeyError(r.err)) return {false, {}};
  return {false, r.err};
}

}  // namespace

int64_t likeRows(const db::DatabasePtr& db, int64_t documentID) {
  return countOf(db->GetOnePrepared("SELECT COUNT(*) FROM " + db->table("document_likes") + " WHERE document_id = ?",
                                    {documentID}));
}

int64_t favoriteRows(const db::DatabasePtr& db, int64_t documentID) {
  return countOf(db->GetOnePrepared(
      "SELECT COUNT(*) FROM " + db->table("document_favorites") + " WHERE document_id = ?", {documentID}));
}

bool hasLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who) {
  // Without a user or a visitor id there is nobody to look up, so the answer is no without a
  // query.
  if (who.anonymous() && who.visitorID.empty()) return false;
  auto r = db->GetRowPrepared("SELECT id FROM " + db->table("document_likes") + " WHERE " + likerWhere(who),
                              likerArgs(documentID, who));
  return readOrBusy(std::move(r), "like row").has_value();
}

bool hasFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID) {
  if (userID <= 0) return false;
  auto r =
      db->GetRowPrepared("SELECT id FROM " + db->table("document_favorites") + " WHERE document_id = ? AND user_id = ?",
                         {documentID, userID});
  return readOrBusy(std::move(r), "favourite row").has_value();
}

Result<bool> addLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who, int64_t now) {
  // One of the two columns is filled and the other stays NULL: user 5 stores (5, NULL), an
  // anonymous visitor stores (NULL, its id). likerWhere relies on this split to find the row
  // again.
  tv::Value user = who.anonymous() ? tv::Value() : tv::Value(who.userID);
  tv::Value visitor = who.anonymous() ? tv::Value(who.visitorID) : tv::Value();
  auto added = insertOnce(db,
                          "INSERT INTO " + db->table("document_likes") +
                              " (document_id, user_id, visitor_id, created_at) VALUES (?, ?, ?, ?)",
                          {documentID, user, visitor, now});
  // A repeated like gives false here and leaves the counter alone, so it counts once.
  if (added.ok() && added.value) raise(db, documentID, data::documents::ReaderCounter::Likes);
  return added;
}

Result<bool> addFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID, int64_t now) {
  auto added = insertOnce(
      db, "INSERT INTO " + db->table("document_favorites") + " (document_id, user_id, created_at) VALUES (?, ?, ?)",
      {documentID, userID, now});
  if (added.ok() && added.value) raise(db, documentID, data::documents::ReaderCounter::Favorites);
  return added;
}

Result<int64_t> removeLike(const db::DatabasePtr& db, int64_t documentID, const Liker& who) {
  if (who.anonymous() && who.visitorID.empty()) return {0, {}};
  auto n = db->DeletePrepared("DELETE FROM " + db->table("document_likes") + " WHERE " + likerWhere(who),
                              likerArgs(documentID, who));
  // Lowered by the rows really deleted: a second removal deletes 0 and changes nothing.
  if (n.ok()) lower(db, documentID, data::documents::ReaderCounter::Likes, n.value);
  return n;
}

Result<int64_t> removeFavorite(const db::DatabasePtr& db, int64_t documentID, int64_t userID) {
  auto n =
      db->DeletePrepared("DELETE FROM " + db->table("document_favorites") + " WHERE document_id = ? AND user_id = ?",
                         {documentID, userID});
  if (n.ok()) lower(db, documentID, data::documents::ReaderCounter::Favorites, n.value);
  return n;
}

// Status 0 is what addReport writes and settleReport replaces, so a settled report no longer
// matches.
bool hasPendingReport(const db::DatabasePtr& db, int64_t documentID, int64_t userID) {
  auto r = db->GetRowPrepared(
      "SELECT id FROM " + db->table("document_reports") + " WHERE document_id = ? AND user_id = ? AND status = 0",
      {documentID, userID});
  return readOrBusy(std::move(r), "pending report").has_value();
}

Error addReport(const db::DatabasePtr& db, int64_t documentID, int64_t userID, std::string_view reason,
                std::string_view detail, int64_t now) {
  // Does not look for an earlier pending report; hasPendingReport answers that separately.
  auto r = db->InsertPrepared("INSERT INTO " + db->table("document_reports") +
                                  " (document_id, user_id, reason, detail, status, created_at, updated_at) "
                                  "VALUES (?, ?, ?, ?, 0, ?, ?)",
                              {documentID, userID, std::string(reason), std::string(detail), now, now});
  return r.err;
}

Result<std::optional<tv::Map>> ownReport(const db::DatabasePtr& db, int64_t reportID, int64_t userID) {
  // The user id is part of the condition, so another user's report reads the same as a missing
  // one: no row.
  return db->GetRowPrepared("SELECT id, status FROM " + db->table("document_reports") + " WHERE id = ? AND user_id = ?",
                            {reportID, userID});
}

Result<int64_t> deleteOwnReport(const db::DatabasePtr& db, int64_t reportID, int64_t userID, bool pendingOnly) {
  // With pendingOnly the status is tested inside the DELETE, so a report settled just before it
  // runs is kept and the result is 0.
  return db->DeletePrepared("DELETE FROM " + db->table("document_reports") + " WHERE id = ? AND user_id = ?" +
                                (pendingOnly ? " AND status = 0" : ""),
                            {reportID, userID});
}

Result<int64_t> settleReport(const db::DatabasePtr& db, int64_t reportID, int status, std::string_view note,
                             int64_t handledBy, int64_t now) {
  // The status condition lets the first settlement win. A second one changes 0 rows and leaves the
  // first note and handler in place.
  return db->UpdatePrepared("UPDATE " + db->table("document_reports") +
                                " SET status = ?, admin_note = ?, handled_by = ?, handled_at = ?, updated_at = ? "
                                "WHERE id = ? AND status = 0",
                            {status, std::string(note), handledBy, now, now, reportID});
}

}  // namespace tv::docs::reader
