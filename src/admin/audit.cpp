// The review queue: pending documents by audit state, the detail page with
// approve and reject, bulk decisions from the list and the JSON decisions.
// The deciding administrator is the user of the admin session that passed
// the console's gate.
#include "admin/console.h"
#include "admin/documents.h"
#include "admin/documents_rules.h"
#include "admin/documents_store.h"
#include "admin/flash.h"
#include "admin/users_rules.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/documents.h"
#include "docs/document_changes.h"
#include "docs/document_url.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/directories.h"

namespace tv::admin {

namespace {

using pages::jsonResponse;

// Decides the documents, then tells the authors and recounts the
// directories of the approved ones.
Result<BatchOutcome> decide(const std::vector<int64_t>& ids, bool approve, std::string_view reason, R& r) {
  auto db = db::GetDB();
  if (!db) return {{}, errorf("database not initialized")};
  // The decision records who made it, taken from the request and not from a posted field.
  AuditDecision d{approve, std::string(reason), actingAdminID(r)};
  auto out = decideDocuments(db, ids, d, clock::nowUnix());
  // After a failure the function returns before any follow-up, so no author notice is logged and
  // no directory is recounted.
  if (!out.ok()) {
    log::info("[AdminAudit] decision failed: {}", out.err.message());
    return out;
  }
  // Only documents that were actually decided are followed up; ids that failed are not in this
  // list.
  for (int64_t id : out.value.done) {
    // A failed lookup reads as no author and no directory.
    if (auto author = data::documents::authorOf(*db, id); author.ok() && author.value.value_or(0) > 0) {
      log::info("[UserPanel] notify user={} type={} title={}", *author.value,
                approve ? "audit_approved" : "audit_rejected", approve ? "Document approved" : "Document rejected");
    }
    // A rejection leaves the directory's statistics as they are. For an approval, the directory is
    // found through the document's project, and documents sharing a directory cause one refresh
    // each.
    if (approve) {
      auto dir = data::documents::directoryOfProjectOf(*db, id);
      if (dir.ok() && dir.value.value_or(0) > 0) site::refreshDirectoryStats(*dir.value);
    }
  }
  // Done once after the loop, for approvals and rejections alike, and left out when no document
  // was decided.
  if (out.value.doneCount() > 0) docs::invalidateDocumentTrees();
  return out;
}

bool decideOne(int64_t id, bool approve, std::string_view reason, R& r) {
  // An impossible id, or a rejection without a reason, is turned down before the database is
  // touched. Callers that want to name the missing reason must test for it themselves.
  if (id < 1 || (!approve && reason.empty())) return false;
  auto out = decide({id}, approve, reason, r);
  // An error-free run is not enough: if the one document was not decided, the count is 0 and the
  // result is false.
  return out.ok() && out.value.doneCount() == 1;
}

// The page model of a document of the queue.
tv::Map reviewModel(const data::documents::ReviewQueueRow& d) {
  // Shared by the list and the detail page, so a key renamed here changes both templates' data.
  // The detail page adds the content fields itself.
  tv::Map row{{"id", d.id},
              {"short_id", d.shortID},
              {"project_id", d.projectID},
              {"title", d.title},
              {"slug", d.slug},
              {"status", d.status},
              {"audit_status", d.auditStatus},
              {"reject_reason", d.rejectReason},
              {"author_id", d.authorID},
              {"author_name", d.authorName},
              {"created_at", d.createdAt},
              {"updated_at", d.updatedAt},
              {"published_at", d.publishedAt},
              {"project_name", d.projectName},
              {"project_slug", d.projectSlug},
              {"submitter", d.submitter}};
  // The text key is left out when the time is 0, so that an unset time is not shown as a date.
  if (d.updatedAt > 0) row["updated_at_str"] = localStamp(d.updatedAt);
  return row;
}

std::string detailURL(int64_t id) { return "/admin/audit-detail?id=" + std::to_string(id); }

void bulkDecision(W& w, R& r) {
  const std::string action(str::trimSpace(r.formValue("action")));
  std::vector<std::string> raw = r.form().all("ids");
  // An empty selection is answered first, before the action is looked at, and nothing is counted
  // as failed.
  if (raw.empty()) return redirectAdminFlash(w, r, "/admin/audit", pages::T(r, "admin_audit_select_first"), "warning");
  std::vector<int64_t> ids;
  int64_t failed = 0;
  for (const std::string& s : raw) {
    // With "5", "x" and "0" posted, ids becomes {5} and failed becomes 2, so unusable entries
    // still show up in the final tally.
    int64_t id = parseDecimal(str::trimSpace(s)).value_or(0);
    if (id > 0) ids.push_back(id);
    else ++failed;
  }
  const bool approve = action == "bulk_approve";
  // An unknown action decides nothing and reports the whole selection as failed: three ticked
  // documents give 0 done and 3 failed.
  if (!approve && action != "bulk_reject")
    return redirectAuditBulkFlash(w, r, "/admin/audit", 0, static_cast<int64_t>(raw.size()));
  std::string reason(str::trimSpace(r.formValue("reject_reason")));
  // A bulk rejection may come without a reason and then gets the default text, whereas the detail
  // page insists on one.
  if (reason.empty()) reason = kDefaultRejectReason;
  int64_t done = 0;
  if (!ids.empty()) {
    auto out = decide(ids, approve, reason, r);
    if (out.ok()) {
      done = out.value.doneCount();
      // Adds to the entries already counted as unreadable, so the two kinds of failure are
      // reported as one number.
      failed += out.value.failed;
    } else {
      // When the batch as a whole fails, each readable id counts as failed.
      failed += static_cast<int64_t>(ids.size());
    }
  }
  redirectAuditBulkFlash(w, r, "/admin/audit", done, failed);
}

}  // namespace

void adminAudit(W& w, R& r) {
  if (r.method == "POST") return bulkDecision(w, r);
  // The queue holds documents only, so a request for the projects type is sent to the plain list.
  if (str::trimSpace(r.queryValue("type")) == "projects") return http::redirect(w, r, "/admin/audit", 302);
  StatusListQuery query = statusListQuery(r.queryValue("status"), r.queryValue("q"), r.queryValue("page"));
  tv::List rows;
  int64_t total = 0, pending = 0;
  // Keeps the first error of the three reads below; later ones do not overwrite it.
  Error failed;
  if (auto db = db::GetDB()) {
    const data::documents::ReviewFilter f{statusFilter(query.status), query.q};
    auto counted = data::documents::countReviewQueue(*db, f);
    failed = counted.err;
    total = counted.value;
    // The total must be known before the window can be computed. The page number is then taken
    // back from the window, so the paging fields and the rows fetched agree.
    const pages::ListPage window = pages::listPage(query.page, kAuditPageSize, total);
    query.page = window.page;
    // If the count failed, the page is not queried; an empty result stands in and the loop below
    // adds no rows.
    auto listed = failed.ok() ? data::documents::reviewQueuePage(*db, f, kAuditPageSize, window.offset())
                              : Result<std::vector<data::documents::ReviewQueueRow>>{};
    if (failed.ok()) failed = listed.err;
    for (const auto& d : listed.value) {
      tv::Map row = reviewModel(d);
      docs::attachDocumentPublicURL(db, &row);
      rows.emplace_back(std::move(row));
    }
    // This count does not use the filter, so the pending figure stays the same whatever status or
    // search text is chosen.
    auto all = data::documents::countPendingWithRecycled(*db);
    if (failed.ok()) failed = all.err;
    pending = all.value;
  }
  auto [flash, flashType] = popAdminFlash(w, r);
  // A queue that was not read says so, never "nothing pending".
  if (!failed.ok()) {
    log::info("[Admin] review queue: {}", failed.message());
    // Replaces the flash message that was just taken, because a failed read matters more than the
    // outcome of an earlier action.
    flash = pages::T(r, "admin.docs.list_failed");
    flashType = "danger";
  }
  tv::Map data =
      statusListFields("/admin/audit", query, total, kAuditPageSize, pending, std::move(flash), std::move(flashType));
  // Lets the template tell a failed read from a queue that is really empty.
  data["ListFailed"] = !failed.ok();
  data["Rows"] = tv::Value(std::move(rows));
  data["ProjectPendingCount"] = 0;
  data["AuditType"] = "documents";
  data["HeroIcon"] = "bx-check-shield";
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_audit"), "admin-audit");
  if (Error e = pages::renderPage(w, 200, "admin/audit.html", std::move(frame), tv::Value(std::move(data))); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminAuditDetail(W& w, R& r) {
  const int64_t id = leadingInteger(r.queryValue("id"));
  if (id <= 0) return http::redirect(w, r, "/admin/audit", 302);
  auto db = db::GetDB();
  if (!db) return http::redirect(w, r, "/admin/audit", 302);
  auto found = data::documents::forReview(*db, id);
  // A failed lookup and an unknown document both lead back to the queue. This also precedes the
  // POST handling, so no decision is taken on a document that could not be loaded.
  if (!found.ok() || !found.value) return http::redirect(w, r, "/admin/audit", 302);
  // Refers into found, which has to stay alive and unchanged until the page data is built.
  const data::documents::ReviewDocument& reviewed = *found.value;
  tv::Map doc = reviewModel(reviewed);
  doc["content"] = reviewed.content;
  doc["content_md"] = reviewed.contentMD;
  doc["description"] = reviewed.description;
  doc["audited_at"] = reviewed.auditedAt;
  docs::attachDocumentPublicURL(db, &doc);

  // Approve and reject both end in a redirect. Any other action falls through and simply shows the
  // page again.
  if (r.method == "POST") {
    const std::string action(str::trimSpace(r.formValue("action")));
    if (action == "approve") {
      if (decideOne(id, true, "", r)) {
        return redirectAdminFlash(w, r, "/admin/audit", pages::T(r, "admin_audit_flash_approved"), "success");
      }
      // A failure returns to the same document rather than to the queue, so the administrator can
      // try again.
      return redirectAdminFlash(w, r, detailURL(id), pages::T(r, "admin_audit_flash_approve_failed"), "danger");
    }
    if (action == "reject") {
      std::string reason(str::trimSpace(r.formValue("reject_reason")));
      // Checked here although decideOne also refuses an empty reason, because its plain false
      // could not be told from a failed decision.
      if (reason.empty()) {
        return redirectAdminFlash(w, r, detailURL(id), pages::T(r, "admin_audit_flash_reject_reason_required"),
                                  "warning");
      }
      if (decideOne(id, false, reason, r)) {
        return redirectAdminFlash(w, r, "/admin/audit", pages::T(r, "admin_audit_flash_rejected"), "success");
      }
      return redirectAdminFlash(w, r, detailURL(id), pages::T(r, "admin_audit_flash_reject_failed"), "danger");
    }
  }
  // The times come from the loaded record, and a text form is added only for those above 0. A
  // document that was never audited thus has no audited_at_str.
  const std::pair<const char*, int64_t> stamps[] = {{"created_at", reviewed.createdAt},
                                                    {"updated_at", reviewed.updatedAt},
                                                    {"audited_at", reviewed.auditedAt},
                                                    {"published_at", reviewed.publishedAt}};
  for (const auto& [k, t] : stamps)
    if (t > 0) doc[std::string(k) + "_str"] = localStamp(t);
  // Taken only once the page is going to be shown, so the redirects above leave a waiting message
  // untouched.
  auto [flash, flashType] = popAdminFlash(w, r);
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_audit_detail"), "admin-audit");
  tv::Value data = tv::Value::object({{"Document", tv::Value(std::move(doc))},
                                      {"Flash", flash},
                                      {"FlashType", flashType},
                                      {"HeroIcon", "bx-check-shield"}});
  if (Error e = pages::renderPage(w, 200, "admin/audit_detail.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminAuditAPI(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, "Invalid method.");
  auto body = decodeJSONObject(r.body);
  std::optional<int64_t> id;
  std::optional<std::string> action, reason;
  if (body) {
    id = readIntMember(*body, "id");
    action = readTextMember(*body, "action");
    reason = readTextMember(*body, "reason");
  }
  // All three members must be readable, even the reason of an approval, which is not used
  // afterwards.
  if (!body || !id || !action || !reason) return jsonResponse(w, false, "Invalid parameters.");
  bool ok;
  if (*action == "approve") ok = decideOne(*id, true, "", r);
  else if (*action == "reject") ok = decideOne(*id, false, *reason, r);
  else return jsonResponse(w, false, "Unknown action.");
  jsonResponse(w, ok, ok ? "Success." : "Operation failed.");
}

}  // namespace tv::admin
