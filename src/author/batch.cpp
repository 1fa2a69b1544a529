/*
 * Two POST handlers change many documents from one JSON list of ids, by putting them in the
 * recycle bin or by setting their status. Both take the same path: check the signed-in user,
 * decode and bound the body, narrow the ids to those this user may change, write them in one
 * transaction, then answer with counts. Permission is decided before the transaction starts, and
 * each row is looked at again under its lock inside it. Caches are touched only after a successful
 * commit. An id that drops out on the way ends no request; it only shows up in the failure count.
 */
#include "author/batch.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "author/list_rules.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/clock.h"
#include "base/json.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "db/transaction.h"
#include "docs/document_changes.h"
#include "docs/html_cache.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// A decoded batch body: its ids in order.
struct Batch {
  // Kept whole beside the ids because the status handler reads its status value from it after the
  // common checks.
  tv::Value body;
  std::vector<int64_t> ids;
};

// Method, body and database checks; false after answering.
bool admit(W& w, R& r, const db::DatabasePtr& db, Batch& b) {
  // The comma operator sends the reply first and then makes the return value false, so a caller
  // that gets false must return without writing anything more.
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method")), false;
  if (!json::parse(r.body, b.body) || !b.body.isMap() || !b.body.get("ids").isList())
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request")), false;
  for (const auto& v : b.body.get("ids").asList()) b.ids.push_back(toInt64(v));
  // The limit applies to the list as sent, before repeated or non-positive ids are removed, so it
  // bounds both the query and the transaction that follow.
  if (b.ids.empty() || b.ids.size() > kMaxBatchIDs)
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request")), false;
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized")), false;
  return true;
}

// The documents among ids that are not in the recycle bin and that allowed
// accepts, each once, in the order of ids.
std::vector<int64_t> permitted(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                               const std::function<bool(const data::documents::LiveDocumentOwner&)>& allowed) {
  std::vector<int64_t> positive;
  for (int64_t id : ids)
    if (id > 0) positive.push_back(id);
  if (positive.empty()) return {};
  // A failed lookup gives an empty list, the same as having no permitted document, and the batch
  // then reports zero successes.
  auto rows = data::documents::liveOwnerRowsByIDs(*db, positive);
  if (!rows.ok()) return {};
  std::set<int64_t> ok;
  for (const auto& row : rows.value)
    if (allowed(row)) ok.insert(row.id);
  // Walking the request's ids again, instead of the rows, keeps the caller's order whatever order
  // the database returned. For ids 7, 0, 3, 7 with 3 and 7 allowed, the result is 7, 3.
  std::vector<int64_t> out;
  std::set<int64_t> seen;
  for (int64_t id : ids)
    if (ok.count(id) && seen.insert(id).second) out.push_back(id);
  return out;
}

// What a batch writes on each of its rows: into the recycle bin, or a
// status and review state.
struct BatchWrite {
  bool recycle = false;
  int64_t status = 0, audit = 0;
  int64_t now = 0;
};

// Writes each id in one transaction, only on rows still not in the recycle
// bin; the ids whose row was there to change.
Result<std::vector<int64_t>> updateEach(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                        const BatchWrite& write) {
  std::vector<int64_t> changed;
  // With nothing permitted no transaction is opened, and the empty result is a success with zero
  // changes.
  if (ids.empty()) return {changed, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  for (int64_t id : ids) {
    // The row is locked first, so a row whose values happen to be the same
    // already still counts as changed.
    auto live = data::documents::lockLive(tx.value, id);
    if (!live.ok()) return {{}, live.err};
    // The row may have gone to the recycle bin since the permission check; it is passed over
    // without failing the rest of the batch.
    if (!live.value) continue;
    auto n = write.recycle ? data::documents::moveToRecycleBin(tx.value, id, write.now)
                           : data::documents::setLiveState(tx.value, id, write.status, write.audit, write.now);
    if (!n.ok()) return {{}, n.err};
    changed.push_back(id);
  }
  // The ids are handed back only once the commit has succeeded. Any earlier error returns an empty
  // list with the error, so the handlers count no success and leave the caches alone.
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return {changed, {}};
}

// The total is the number of ids as sent, so repeated, refused and already binned ones all count
// as failures. With 5 ids sent and 3 rows changed, success_count is 3 and fail_count is 2. The
// partial text takes both numbers, the full one only the successes, and the last one none.
void reply(W& w, R& r, int64_t total, int64_t successes, const char* all, const char* partial, const char* none) {
  int64_t failures = total - successes;
  tv::Value data = tv::Value::object({{"success_count", successes}, {"fail_count", failures}});
  switch (batchOutcome(successes, failures)) {
    case BatchOutcome::All: return pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, all), {successes}), data);
    case BatchOutcome::Partial:
      return pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, partial), {successes, failures}), data);
    case BatchOutcome::None: return pages::jsonResponse(w, false, pages::T(r, none), data);
  }
}

}  // namespace

void userDocumentBatchDelete(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  auto db = db::GetDB();
  Batch b;
  if (!admit(w, r, db, b)) return;
  auto ids = permitted(db, b.ids, [&](const data::documents::LiveDocumentOwner& doc) {
    return userCanDeleteDocument(db, *user, doc.authorID);
  });
  // In the order of BatchWrite's fields: recycle is true, so the two zeros for status and audit
  // are never read.
  auto changed = updateEach(db, ids, {true, 0, 0, clock::nowUnix()});
  int64_t successes = 0;
  if (changed.ok()) {
    successes = static_cast<int64_t>(changed.value.size());
    // Each changed document loses its own cached HTML, while the trees are invalidated once for
    // the whole batch, and only if some row changed.
    for (int64_t id : changed.value) docs::DeleteDocumentHTMLCache(id);
    if (successes > 0) docs::invalidateDocumentTrees();
  }
  reply(w, r, static_cast<int64_t>(b.ids.size()), successes, "user_doc_batch_deleted", "user_doc_batch_deleted_partial",
        "user_doc_batch_delete_failed");
}

void userDocumentBatchStatus(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  auto db = db::GetDB();
  Batch b;
  if (!admit(w, r, db, b)) return;
  const tv::Value& st = b.body.get("status");
  namespace states = data::states;
  // The status must be a JSON integer equal to one of the two known states; anything else is
  // refused before a document is looked up.
  if (!st.isInt() || (st.asInt() != states::kDraft && st.asInt() != states::kPublished))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  int64_t status = st.asInt();
  int64_t audit = states::kApproved;
  // Only publishing by a user whose documents need an audit becomes pending. A switch to draft is
  // stored as approved for everyone.
  if (status == states::kPublished && userRequiresDocumentAudit(db, *user)) audit = states::kPending;
  auto ids = permitted(db, b.ids, [&](const data::documents::LiveDocumentOwner& doc) {
    return userCanEditDocument(db, *user, doc.authorID);
  });
  auto changed = updateEach(db, ids, {false, status, audit, clock::nowUnix()});
  int64_t successes = 0;
  if (changed.ok()) {
    successes = static_cast<int64_t>(changed.value.size());
    if (successes > 0) docs::invalidateDocumentTrees();
  }
  reply(w, r, static_cast<int64_t>(b.ids.size()), successes, "user_doc_batch_status_updated",
        "user_doc_batch_status_partial", "user_doc_batch_status_failed");
}

}  // namespace tv::author
