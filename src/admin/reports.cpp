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
#include "i18n/format.h"
#include "pages/admin_pending_counts.h"
#include "pages/lookup_tables.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

int64_t colInt(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? 0 : tv::toInt64(it->second);
}
std::string colText(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() || it->second.isNull() ? std::string() : it->second.text();
}

void formatReportRows(R& r, db::Rows& rows) {
  for (tv::Map& row : rows) {
    if (int64_t t = colInt(row, "created_at"); t > 0) row["created_at_str"] = localStampMinutes(t);
    if (int64_t t = colInt(row, "handled_at"); t > 0) row["handled_at_str"] = localStampMinutes(t);
    std::string reason = colText(row, "reason");
    std::string_view key = pages::reportReasonKey(reason);
    row["reason_label"] = key.empty() ? reason : pages::T(r, key);
    row["status"] = colInt(row, "status");
  }
}

void bulkAction(W& w, R& r) {
  if (!checkAdminOnly(w, r)) return;
  const std::string action(str::trimSpace(r.formValue("action")));
  const std::string note = cutUTF8(str::trimSpace(r.formValue("admin_note")), kReportNoteMaxBytes);
  std::vector<std::string> raw = r.form().all("ids");
  auto db = db::GetDB();
  if (raw.empty()) {
    return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_no_selection"), "warning");
  }
  if (!db) return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_failed"), "danger");
  std::optional<ReportAction> a;
  if (action == "handle") a = ReportAction::Handle;
  else if (action == "dismiss") a = ReportAction::Dismiss;
  else if (action == "delete") a = ReportAction::Delete;
  if (!a) return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_unknown_action"), "danger");

  std::vector<int64_t> ids;
  for (const std::string& s : raw) {
    if (int64_t id = parseDecimal(str::trimSpace(s)).value_or(0); id > 0) ids.push_back(id);
  }
  auto out = applyReportAction(db, ids, *a, note, actingAdminID(r), clock::nowUnix());
  if (!out.ok()) {
    log::info("[AdminReports] {} failed: {}", action, out.err.message());
    return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_action_failed"), "danger");
  }
  const int64_t done = out.value.doneCount();
  const int64_t failed = static_cast<int64_t>(raw.size()) - done;
  if (done == 0) return redirectAdminFlash(w, r, "/admin/reports", pages::T(r, "admin_reports_action_failed"), "danger");
  std::string message = failed == 0 ? i18n::Sprintf(pages::T(r, "admin_reports_action_done"), {done})
                                    : i18n::Sprintf(pages::T(r, "admin_reports_action_partial"), {done, failed});
  redirectAdminFlash(w, r, "/admin/reports", message, failed == 0 ? "success" : "warning");
}

struct ReportsPage {
  tv::List rows;
  int64_t total = 0, page = 1, pending = 0;
  std::string status, q, flash, flashType;

  std::string pageURL(int64_t n) const {
    std::vector<std::pair<std::string, std::string>> query{{"status", status}, {"page", std::to_string(n)}};
    if (!q.empty()) query.emplace_back("q", q);
    return "/admin/reports?" + encodeSortedQuery(std::move(query));
  }

  tv::Value toValue() && {
    return tv::Value::object({{"Rows", tv::Value(std::move(rows))},
                              {"Total", total},
                              {"Page", page},
                              {"PageSize", kReportsPageSize},
                              {"TotalPages", pageCount(total, kReportsPageSize)},
                              {"QStatus", status},
                              {"QQ", q},
                              {"PendingCount", pending},
                              {"Flash", flash},
                              {"FlashType", flashType},
                              {"PrevURL", page > 1 ? pageURL(page - 1) : std::string()},
                              {"NextURL", page < pageCount(total, kReportsPageSize) ? pageURL(page + 1) : std::string()},
                              {"HeroIcon", "bx-flag"}});
  }
};

}  // namespace

void adminReports(W& w, R& r) {
  if (r.method == "POST") return bulkAction(w, r);
  ReportsPage page;
  page.status = std::string(str::trimSpace(r.queryValue("status")));
  if (page.status.empty()) page.status = "0";
  page.q = std::string(str::trimSpace(r.queryValue("q")));
  page.page = std::max<int64_t>(1, leadingInteger(r.queryValue("page")));
  if (auto db = db::GetDB()) {
    ReportFilter f{page.status, page.q};
    page.total = countReports(*db, f);
    db::Rows rows = listReports(*db, f, page.page);
    formatReportRows(r, rows);
    for (auto& row : rows) page.rows.emplace_back(std::move(row));
  }
  page.pending = pages::countAdminReportPending();
  std::tie(page.flash, page.flashType) = popAdminFlash(w, r);
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_reports"), "admin-reports");
  if (Error e = pages::renderPage(w, 200, "admin/reports.html", std::move(frame), std::move(page).toValue()); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

}  // namespace tv::admin
