// Deletion into the recycle bin and batch moves of the document list.
#include "admin/console.h"
#include "admin/documents.h"
#include "admin/documents_rules.h"
#include "admin/documents_store.h"
#include "admin/flash.h"
#include "base/clock.h"
#include "base/log.h"
#include "config/config.h"
#include "data/projects.h"
#include "docs/document_changes.h"
#include "docs/html_cache.h"
#include "docs/store.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

using pages::jsonResponse;

// The numbers a batch deletion reports, in its failed replies as well as its successful one.
tv::Value counts(int64_t done, int64_t failed) {
  return tv::Value::object({{"success_count", done}, {"fail_count", failed}});
}

// Whether the move's target project is a user category (its documents may
// lie a level deeper); a project that cannot be read counts as a site one,
// the stricter rule.
bool targetIsUserCategory(db::Database& db, int64_t projectID) {
  auto p = data::projects::activeByID(db, projectID);
  return p.ok() && p.value && !site::isSiteProject(*p.value);
}

// "5 documents moved to guide/setup." (and how many failed).
std::string movedNotice(R& r, const BatchOutcome& o, const std::string& targetPath) {
  // The count also goes to countedT, which picks the text, and then fills its first argument; only
  // the partial text takes the failed count.
  const int64_t done = o.doneCount();
  if (o.failed == 0) return i18n::Sprintf(countedT(r, "admin_documents_moved_to", done), {done, targetPath});
  return i18n::Sprintf(countedT(r, "admin_documents_moved_to_partly", done), {done, targetPath, o.failed});
}

}  // namespace

// Deletes one document through the same store call as the batch, with a list of one id, so the
// done count tells whether that document was found.
void adminDocumentDelete(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<int64_t> id;
  if (body) id = readIntMember(*body, "id");
  // One test covers both a body that did not parse and an id that could not be read.
  if (!id) return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (*id < 1) return jsonResponse(w, false, pages::T(r, "admin_documents_invalid_id"));
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto out = softDeleteDocuments(db, {*id}, clock::nowUnix());
  if (!out.ok()) return jsonResponse(w, false, pages::T(r, "admin_documents_delete_failed"));
  if (out.value.doneCount() == 0) return jsonResponse(w, false, pages::T(r, "admin_documents_not_found"));
  // The cached HTML and the trees are dropped only after the deletion succeeded; a refused or
  // failed one leaves them as they were.
  docs::DeleteDocumentHTMLCache(*id);
  docs::invalidateDocumentTrees();
  jsonResponse(w, true, pages::T(r, "admin_documents_deleted_ok"));
}

// Deletes a list of documents and reports how many went and how many failed. A partial result
// still counts as a success, while a batch with nothing done is a failure.
void adminDocumentBatchDelete(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<std::vector<int64_t>> ids;
  if (body) ids = readIDList(*body, "ids");
  // A missing list is a malformed request; an empty one is well formed and gets the hint to select
  // something.
  if (!ids) return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (ids->empty()) return jsonResponse(w, false, pages::T(r, "admin_documents_select_delete"));
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto out = softDeleteDocuments(db, *ids, clock::nowUnix());
  if (!out.ok()) {
    // When the whole call fails, the ids sent all count as failed: three ids give 0 done and 3
    // failed.
    log::info("[AdminDocumentBatchDelete] {}", out.err.message());
    return jsonResponse(w, false, pages::T(r, "admin_documents_delete_failed"),
                        counts(0, static_cast<int64_t>(ids->size())));
  }
  const BatchOutcome& o = out.value;
  // Only the documents reported done lose their cached HTML; those that failed keep it.
  for (int64_t id : o.done) docs::DeleteDocumentHTMLCache(id);
  if (o.doneCount() == 0) {
    return jsonResponse(w, false, pages::T(r, "admin_documents_delete_failed"), counts(0, o.failed));
  }
  // Once for the whole batch, after the last cached page is dropped.
  docs::invalidateDocumentTrees();
  std::string message = o.failed == 0 ? pages::T(r, "admin_documents_deleted_ok")
                                      : i18n::Sprintf(countedT(r, "admin_documents_batch_delete_result", o.doneCount()),
                                                      {o.doneCount(), o.failed});
  jsonResponse(w, true, message, counts(o.doneCount(), o.failed));
}

// Moves the chosen documents below a target directory. The target must name an active project by
// its first segment and pass the depth rule before anything is written. The outcome is told twice:
// in the JSON reply and in the notice kept for the reloaded list.
void adminDocumentBatchMove(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, "Invalid request method.");
  auto u = session::GetCurrentUser(r);
  if (!u) {
    return jsonResponse(w, false, "Your session has expired. Please sign in again.",
                        tv::Value::object({{"require_login", true}}));
  }
  auto cfg = core::GetConfig();
  // Tested before the name is compared, so a missing configuration is reported as such and not as
  // a denial.
  if (!cfg) return jsonResponse(w, false, "System configuration not loaded.");
  if (u->Username != configuredAdminName()) {
    return jsonResponse(w, false, "Permission denied. Only administrators can batch move documents.",
                        tv::Value::object({{"require_login", true}}));
  }
  // Holds the parser's reason, or the text set below when the JSON was readable but a member was
  // not.
  std::string why;
  auto body = decodeJSONObject(r.body, &why);
  std::optional<std::vector<int64_t>> ids;
  std::optional<std::string> target;
  if (body) {
    ids = readIDList(*body, "ids");
    target = readTextMember(*body, "target_directory");
    if (!ids || !target) why = "a field has the wrong type";
  }
  if (!body || !ids || !target) return jsonResponse(w, false, "Failed to parse parameters: " + why);
  if (ids->empty()) return jsonResponse(w, false, pages::T(r, "admin_documents_select_move"));
  if (target->empty()) return jsonResponse(w, false, pages::T(r, "admin_documents_select_target_dir"));
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, "Database not initialized.");

  // "guide/setup" gives "guide"; without a slash, find returns npos and the whole target is the
  // slug.
  const std::string first = target->substr(0, target->find('/'));
  auto project = docs::activeProjectIDBySlug(*db, first);
  // A failed lookup and an unknown project get the same answer.
  if (!project.ok() || !project.value) return jsonResponse(w, false, "Target directory not found: " + first);
  // The normalised form is what the depth rule tests, the move receives and the notice shows; the
  // project was looked up from the text as sent.
  const std::string targetPath = site::normalizeLogicalPath(*target);
  // The editor and the import refuse paths deeper than the rule allows;
  // a move never makes one.
  if (!moveTargetWithinDepth(targetPath, targetIsUserCategory(*db, *project.value))) {
    return jsonResponse(w, false, i18n::Sprintf(pages::T(r, "admin_documents_move_too_deep"), {targetPath}));
  }

  std::vector<std::string> clashes;
  // Slugs that were already taken come back in clashes and go to the log; the reply carries only
  // the counts.
  auto out = moveDocuments(db, *ids, *project.value, targetPath, clock::nowUnix(), &clashes);
  if (!out.ok()) {
    log::info("[AdminDocumentBatchMove] update database failed: {}", out.err.message());
    return jsonResponse(w, false, pages::T(r, "admin_documents_move_failed"),
                        tv::Value::object({{"success_count", 0}, {"fail_count", static_cast<int64_t>(ids->size())}}));
  }
  for (const std::string& slug : clashes) log::info("[AdminDocumentBatchMove] slug already in use: {}", slug);
  const BatchOutcome& o = out.value;
  // With nothing moved, the trees stay and no notice is set, so the reply alone tells of the
  // failure.
  if (o.doneCount() == 0) {
    return jsonResponse(w, false, pages::T(r, "admin_documents_move_failed"),
                        tv::Value::object({{"success_count", 0}, {"fail_count", o.failed}}));
  }
  docs::invalidateDocumentTrees();
  // The list the page reloads says what moved where.
  setAdminFlash(w, movedNotice(r, o, targetPath), o.failed == 0 ? "success" : "warning");
  // A complete move leaves fail_count out of the reply; a partial one, say 4 moved and 1 failed,
  // sends both counts and is still a success.
  if (o.failed == 0) {
    return jsonResponse(w, true, pages::T(r, "admin_documents_moved_ok"),
                        tv::Value::object({{"success_count", o.doneCount()}}));
  }
  jsonResponse(
      w, true,
      i18n::Sprintf(countedT(r, "admin_documents_batch_move_result", o.doneCount()), {o.doneCount(), o.failed}),
      tv::Value::object({{"success_count", o.doneCount()}, {"fail_count", o.failed}}));
}

}  // namespace tv::admin
