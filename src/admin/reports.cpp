// Reader reports of documents: the filterable list and the bulk handling,
// dismissal or deletion of selected reports. The handling administrator is
// the user of the admin session that passed the console's gate.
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
#include "i18n/format.h"
#include "pages/admin_pending_counts.h"
#include "pages/lookup_tables.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

// The page model of a report of the list.
tv::Map reportModel(R& r, const data::documents::ReportRow& report) {
  tv::Map row{{"id", report.id},
              {"document_id", report.documentID},
              {"user_id", report.userID},
              {"reason", report.reason},
              {"detail", report.detail},
              {"status", report.status},
              {"admin_note", report.adminNote},
              {"handled_by", report.handledBy},
              {"handled_at", report.handledAt},
              {"created_at", report.createdAt},
              {"document_title", report.documentTitle},
              {"short_id", report.shortID},
              {"slug", report.slug},
              {"username", report.username},
              {"handled_by_name", report.handledByName}};
  // The formatted times exist only for times above 0, so a report with handled_at 0 has no
  // handled_at_str.
  if (report.createdAt > 0) row["created_at_str"] = localStampMinutes(report.createdAt);
  if (report.handledAt > 0) row["handled_at_str"] = localStampMinutes(report.handledAt);
  // A reason without a translation key is shown as it is stored, so an unknown value still appears
  // in the list.
  std::string_view key = pages::reportReasonKey(report.reason);
  row["reason_label"] = key.empty() ? report.reason : pages::T(r, key);
  return row;
}

// Once the administrator check has passed, every outcome is a redirect to the list with a flash
// message, so reloading the page does not send the form again.
void bulkAction(W& w, R& r) {
  if (!checkAdminOnly(w, r)) return;
  const std::string action(str::trimSpace(r.formValue("action")));
  // Trimmed before it is cut, so surrounding blanks do not use up the byte limit.
  const std::string note = cutUTF8(str::trimSpace(r.formValue("admin_note")), kReportNoteMaxBytes);
  std::vector<std::string> raw = r.form().all("ids");
  auto db = db::GetDB();
  if (raw.empty()) {
    return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_no_selection"), "warning");
  }
  if (!db) return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_failed"), "danger");
  // Stays unset for any other word, and the request then ends before a report is touched.
  std::optional<ReportAction> a;
  if (action == "handle") a = ReportAction::Handle;
  else if (action == "dismiss") a = ReportAction::Dismiss;
  else if (action == "delete") a = ReportAction::Delete;
  if (!a) return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_unknown_action"), "danger");

  std::vector<int64_t> ids;
  for (const std::string& s : raw) {
    // Text that is no number becomes 0 and is dropped together with 0 and negative ids. Such
    // entries are not passed on, but they still count as failed below.
    if (int64_t id = parseDecimal(str::trimSpace(s)).value_or(0); id > 0) ids.push_back(id);
  }
  auto out = applyReportAction(db, ids, *a, note, actingAdminID(r), clock::nowUnix());
  if (!out.ok()) {
    log::info("[AdminReports] {} failed: {}", action, out.err.message());
    return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_action_failed"), "danger");
  }
  const int64_t done = out.value.doneCount();
  // Measured against what was submitted, not against the ids that could be read: five entries, one
  // of them "abc", with three reports done give 2 failed.
  const int64_t failed = static_cast<int64_t>(raw.size()) - done;
  // No error was returned, but nothing changed either, so this is shown as a failure and not as a
  // partial success.
  if (done == 0)
    return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_action_failed"), "danger");
  // Three done out of three gives the plain text in a success flash; three out of five gives the
  // partial text with 3 and 2 in a warning.
  std::string message = failed == 0 ? i18n::Sprintf(countedT(r, "admin_reports_action_done", done), {done})
                                    : i18n::Sprintf(countedT(r, "admin_reports_action_partial", done), {done, failed});
  redirectAdminFlash(w, r, "/admin/reports", message, failed == 0 ? "success" : "warning");
}

}  // namespace

// A POST is the bulk form and is handed over whole; any other method shows the list.
void adminReports(W& w, R& r) {
  if (r.method == "POST") return bulkAction(w, r);
  StatusListQuery query = statusListQuery(r.queryValue("status"), r.queryValue("q"), r.queryValue("page"));
  tv::List list;
  int64_t total = 0;
  Error failed;
  if (auto db = db::GetDB()) {
    const data::documents::ReportListFilter f{statusFilter(query.status), query.q};
    // The total is needed first, because the window, and with it the offset of the rows, depends
    // on it. The same filter serves both queries, so the count and the rows describe one
    // selection.
    auto counted = data::documents::countReports(*db, f);
    failed = counted.err;
    total = counted.value;
    const pages::ListPage window = pages::listPage(query.page, kReportsPageSize, total);
    // Written back into the query because statusListFields gets it below and must describe the
    // page that was really read.
    query.page = window.page;
    // Skipped after a failed count; the empty result leaves the list empty, and the line after it
    // keeps the first error.
    auto rows = failed.ok() ? data::documents::reportsPage(*db, f, kReportsPageSize, window.offset())
                            : Result<std::vector<data::documents::ReportRow>>{};
    if (failed.ok()) failed = rows.err;
    for (const auto& report : rows.value) list.emplace_back(reportModel(r, report));
  }
  // Counted without the filter, so the number does not depend on the status or search text chosen.
  const int64_t pending = pages::countAdminReportPending();
  auto [flash, flashType] = popAdminFlash(w, r);
  // A list that was not read says so, never "nothing matches".
  if (!failed.ok()) {
    log::info("[Admin] reports list: {}", failed.message());
    // Replaces a message waiting from an earlier bulk action: the failed list matters more to the
    // reader at this point.
    flash = pages::T(r, "admin.docs.list_failed");
    flashType = "danger";
  }
  // The flash texts are moved away here, so the override above has to come first.
  tv::Map data = statusListFields("/admin/reports", query, total, kReportsPageSize, pending, std::move(flash),
                                  std::move(flashType));
  // Lets the template tell a failed read from a list that is really empty; Rows is empty in both
  // cases.
  data["ListFailed"] = !failed.ok();
  data["Rows"] = tv::Value(std::move(list));
  data["HeroIcon"] = "bx-flag";
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_reports"), "admin-reports");
  if (Error e = pages::renderPage(w, 200, "admin/reports.html", std::move(frame), tv::Value(std::move(data)));
      !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

}  // namespace tv::admin
