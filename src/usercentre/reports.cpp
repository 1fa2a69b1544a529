/*
 * Serves the user centre's report list and the actions that cancel, handle or dismiss reports,
 * entered through the table in reportActions. An action checks the HTTP method, then its input,
 * then the database, and answers in JSON through answer or, for counted messages, countedTf.
 * Cancelling works on the caller's own reports, while settling goes through handleableReport,
 * which ties the right to the document's author or the administrator. The handlers dereference
 * gatedUser without a test, so they must run behind the user centre's gate.
 */
#include "usercentre/reports.h"

#include <string>
#include <vector>

#include "base/busy.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "data/documents.h"
#include "db/database.h"
#include "db/row.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/reader_rules.h"
#include "docs/reader_store.h"
#include "docs/reports.h"
#include "http/request.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "usercentre/permissions.h"
#include "usercentre/shell.h"

namespace tv::usercentre {

namespace {

using W = http::ResponseWriter;
using R = http::Request;
namespace rd = docs::reader;

// A message that counts reports: the key's "_one" form for one report.
std::string countedTf(R& r, const std::string& key, int64_t n) {
  // For "user.report.cancelled_count" and n = 1 this tries "user.report.cancelled_count_one". A
  // text that is empty or equal to the key counts as missing, and the general key is used instead.
  const std::string one = key + "_one";
  std::string k = key;
  if (n == 1) {
    std::string t = pages::T(r, one);
    if (!t.empty() && t != one) k = one;
  }
  return pages::Tf(r, k, {{"count", std::to_string(n)}});
}

// The most ids one batch takes.
constexpr size_t kMaxBatch = 200;

void answer(W& w, R& r, bool ok, std::string_view key, const tv::Value& data = tv::Value()) {
  pages::jsonResponse(w, ok, pages::T(r, key), data);
}

// The form fields of an URL-encoded or multipart body, then the query.
std::string formField(R& r, std::string_view key) {
  // A multipart body has to be parsed before its fields can be read. The header is lower-cased
  // first, so "Multipart/Form-Data" matches too. A parse error is ignored and the field is looked
  // up in whatever is there.
  if (str::hasPrefix(str::asciiLower(r.header.get("Content-Type")), "multipart/form-data"))
    tv::ignoreError(r.parseMultipartForm());
  return r.formValue(key);
}

// The body as a JSON object; none when it is not one.
std::optional<tv::Value> jsonBody(const R& r) {
  tv::Value v;
  // Valid JSON that is not an object, such as [1, 2], is refused as well, so callers can read
  // members by name.
  if (!json::parse(r.body, v) || !v.isMap()) return std::nullopt;
  return v;
}

// The positive ids of the body's "ids" list, in order; none when the body
// or the list is unreadable.
std::optional<std::vector<int64_t>> idsOf(const std::optional<tv::Value>& body) {
  if (!body) return std::nullopt;
  const tv::Value& ids = body->get("ids");
  if (!ids.isList()) return std::nullopt;
  // Zero and negative ids are dropped but duplicates stay: [3, 0, -2, 3] gives [3, 3]. The batch
  // limit is therefore checked against the list after this filter, repeated ids included.
  std::vector<int64_t> out;
  for (const tv::Value& v : ids.asList())
    if (int64_t id = tv::toInt64(v); id > 0) out.push_back(id);
  return out;
}

// 1 for "handle", 2 for "dismiss", 0 for anything else (trimmed).
int settleStatus(std::string_view action) {
  // Case matters: " handle " gives 1, "Handle" gives 0. As 0 is also the status of a pending
  // report, callers must refuse it before settling anything.
  std::string_view a = str::trimSpace(action);
  return a == "handle" ? 1 : a == "dismiss" ? 2 : 0;
}
// Expects 1 or 2 from settleStatus; whatever is not 1 reads as dismissed.
std::string_view settledKey(int status) { return status == 1 ? "user.report.handled" : "user.report.dismissed"; }

// The report when the caller may handle it: the author of its document
// (which must still exist) or the administrator.
std::optional<data::documents::ReportWithAuthor> handleableReport(const db::DatabasePtr& db,
                                                                  const session::UserInfo& user, int64_t id) {
  // A missing report and one on somebody else's document both come back as none, so the caller
  // cannot tell the user which it was.
  auto report = readOrBusy(data::documents::reportAndAuthor(*db, id), "report");
  if (!report) return std::nullopt;
  if (report->authorID != user.UserID && !isAdminUser(&user)) return std::nullopt;
  return report;
}

// The note as stored: trimmed, at most 500 bytes on a character boundary.
std::string noteOf(std::string_view note) { return rd::cutUTF8(str::trimSpace(note), rd::kReportNoteMaxBytes); }

template <typename T>
tv::Value valueOr(const std::optional<T>& v) {
  // An absent column becomes a null value, so the page can tell it from an empty text or a 0.
  return v ? tv::Value(*v) : tv::Value();
}

// One row of the list as the page's script reads it.
tv::Map reportRow(const db::DatabasePtr& db, const data::documents::UserReport& u) {
  tv::Map row{{"id", u.id},
              {"document_id", u.documentID},
              {"user_id", u.userID},
              {"reason", u.reason},
              {"detail", valueOr(u.detail)},
              {"status", u.status},
              {"admin_note", valueOr(u.adminNote)},
              {"created_at", u.createdAt},
              {"handled_at", u.handledAt},
              {"handled_by", u.handledBy},
              {"document_title", valueOr(u.documentTitle)},
              {"slug", valueOr(u.slug)},
              {"author_id", valueOr(u.authorID)},
              {"reporter_name", valueOr(u.reporterName)}};
  // The link's fields go into a map of their own because project_id is needed to build the URL but
  // is not part of the row. The URL is copied only if one was attached.
  if (u.documentRowID) {
    row["short_id"] = docs::EncodeID(u.documentID);
    tv::Map link{{"id", u.documentID}, {"slug", valueOr(u.slug)}, {"project_id", valueOr(u.projectID)}};
    docs::attachDocumentPublicURL(db, &link);
    auto url = link.find("url");
    if (url != link.end()) row["document_url"] = url->second;
  } else {
    // Without a document row these keys are set to null, short_id included, and document_url is
    // left out. document_id keeps the reported id.
    for (const char* key : {"document_title", "short_id", "slug", "author_id"}) row[key] = tv::Value();
  }
  return row;
}

// Renders the page without loading any report; the rows are served separately by userReportsData.
void userReports(W& w, R& r) {
  pages::TemplateData frame = userBaseData(r, pages::T(r, "user.page.reports"), "user-reports");
  tv::ignoreError(renderUserPage(w, std::move(frame), "user/reports.html", tv::Value::object({{"Item", "reports"}})));
}

void userReportsData(W& w, R& r) {
  if (r.method != "GET") return answer(w, r, false, "user.api.invalid_method");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(w, r, false, "user.api.system_busy");
  session::UserInfoPtr user = gatedUser(r);
  std::string tab(str::trimSpace(r.queryValue("tab")));
  std::string status(str::trimSpace(r.queryValue("status")));
  // Page numbers below 1 become 1, so page=-4 starts at the first page.
  int64_t page = std::max<int64_t>(1, parseLeadingInt(str::trimSpace(r.queryValue("page"))));
  // Only the exact tab "received" sets the second field; a blank or different tab leaves it false.
  data::documents::UserReportFilter filter{user->UserID, tab == "received", std::nullopt};
  // A blank status or "-1" leaves the filter unset, so reports of every status are listed; "0"
  // selects the pending ones.
  if (!status.empty() && status != "-1") filter.status = parseLeadingInt(status);

  // The count comes first because listPage needs the total to settle the page. Its result replaces
  // the requested page, so the offset and the page number in the answer agree.
  int64_t total = readOrBusy(data::documents::countUserReports(*db, filter), "count reports");
  const pages::ListPage window = pages::listPage(page, rd::kReportPageSize, total);
  page = window.page;
  auto reports =
      readOrBusy(data::documents::userReportList(*db, filter, rd::kReportPageSize, window.offset()), "list reports");
  std::vector<tv::Map> rows;
  rows.reserve(reports.size());
  for (const data::documents::UserReport& u : reports) rows.push_back(reportRow(db, u));
  // Formatting has to come before the loop below, which moves the maps out of rows.
  docs::formatReportRows(r, rows);
  // Stays null when there are no rows, so the page receives null and not an empty list.
  tv::Value list;
  if (!rows.empty()) {
    tv::List l;
    for (tv::Map& row : rows) l.push_back(tv::Value(std::move(row)));
    list = tv::Value(std::move(l));
  }
  answer(w, r, true, "user.report.loaded",
         tv::Value::object({{"rows", std::move(list)},
                            {"total", total},
                            {"page", page},
                            {"page_size", rd::kReportPageSize},
                            {"tab", tab.empty() ? std::string("mine") : tab}}));
}

void userReportCancel(W& w, R& r) {
  if (r.method != "POST") return answer(w, r, false, "user.api.invalid_method");
  // A form or query id wins; the JSON body is read only when that gives no positive id.
  int64_t id = parseLeadingInt(str::trimSpace(formField(r, "id")));
  if (id < 1) {
    if (auto body = jsonBody(r)) id = tv::toInt64(body->get("id"));
  }
  if (id < 1) return answer(w, r, false, "user.report.invalid_request");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(w, r, false, "user.api.system_busy");
  int64_t userID = gatedUser(r)->UserID;
  // Looking the report up by both id and user keeps the action to the caller's own reports. A
  // failed lookup gets the same answer as a missing report.
  auto report = rd::ownReport(db, id, userID);
  if (!report.ok() || !report.value) return answer(w, r, false, "user.report.not_found");
  // Status 0 is pending. Reading it first separates "not found" from "already settled", which the
  // delete's count alone could not do.
  if (db::Row(*report.value).int64("status") != 0) return answer(w, r, false, "user.report.cancel_only_pending");
  auto removed = rd::deleteOwnReport(db, id, userID, true);
  if (!removed.ok()) return answer(w, r, false, "user.report.failed");
  // Handled meanwhile: the pending-only delete found nothing.
  if (removed.value < 1) return answer(w, r, false, "user.report.cancel_only_pending");
  answer(w, r, true, "user.report.cancelled", tv::Value::object({{"count", removed.value}}));
}

void userReportBatchCancel(W& w, R& r) {
  if (r.method != "POST") return answer(w, r, false, "user.api.invalid_method");
  auto ids = idsOf(jsonBody(r));
  // A list holding nothing but zero or negative ids is empty by now and counts as no selection.
  if (!ids || ids->empty()) return answer(w, r, false, "user.report.no_selection");
  if (ids->size() > kMaxBatch) return answer(w, r, false, "user.report.too_many");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(w, r, false, "user.api.system_busy");
  int64_t userID = gatedUser(r)->UserID;
  // Each id is deleted on its own, and one that fails or is no longer pending adds nothing without
  // stopping the rest. For ids [4, 4, 9] with 4 pending and 9 already handled, the deletes give 1,
  // 0 and 0, so the count is 1.
  int64_t changed = 0;
  for (int64_t id : *ids) {
    auto removed = rd::deleteOwnReport(db, id, userID, true);
    if (removed.ok()) changed += removed.value;
  }
  tv::Value data = tv::Value::object({{"count", changed}});
  if (changed == 0) return answer(w, r, false, "user.report.nothing_cancelled", data);
  pages::jsonResponse(w, true, countedTf(r, "user.report.cancelled_count", changed), data);
}

void userReportHandle(W& w, R& r) {
  if (r.method != "POST") return answer(w, r, false, "user.api.invalid_method");
  int64_t id = 0;
  std::string action, note;
  // Once the body is a JSON object, all three values come from it; a member missing there is not
  // looked for in the form.
  if (auto body = jsonBody(r)) {
    id = tv::toInt64(body->get("id"));
    action = body->get("action").text();
    note = body->get("note").text();
  } else {
    id = parseLeadingInt(str::trimSpace(formField(r, "id")));
    action = formField(r, "action");
    note = formField(r, "note");
  }
  int status = settleStatus(action);
  if (id < 1 || status == 0) return answer(w, r, false, "user.report.invalid_request");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(w, r, false, "user.api.system_busy");
  session::UserInfoPtr user = gatedUser(r);
  auto report = handleableReport(db, *user, id);
  if (!report) return answer(w, r, false, "user.report.not_found");
  // This test gives the plain answer for a settled report. The count of settleReport is checked
  // again below, since the status may change between the read and the update.
  if (report->status != 0) return answer(w, r, false, "user.report.handle_only_pending");
  auto changed = rd::settleReport(db, id, status, noteOf(note), user->UserID, clock::nowUnix());
  if (!changed.ok()) return answer(w, r, false, "user.report.failed");
  if (changed.value < 1) return answer(w, r, false, "user.report.handle_only_pending");
  answer(w, r, true, settledKey(status), tv::Value::object({{"count", changed.value}}));
}

void userReportBatchHandle(W& w, R& r) {
  if (r.method != "POST") return answer(w, r, false, "user.api.invalid_method");
  // The body is kept because action and note are read from it later. A list from idsOf proves that
  // it holds a value, so body may be dereferenced after the next test.
  std::optional<tv::Value> body = jsonBody(r);
  auto ids = idsOf(body);
  if (!ids || ids->empty()) return answer(w, r, false, "user.report.no_selection");
  if (ids->size() > kMaxBatch) return answer(w, r, false, "user.report.too_many");
  int status = settleStatus(body->get("action").text());
  if (status == 0) return answer(w, r, false, "user.report.invalid_request");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(w, r, false, "user.api.system_busy");
  session::UserInfoPtr user = gatedUser(r);
  // The note and the time are taken once, so all reports settled by this request carry the same
  // ones.
  std::string note = noteOf(body->get("note").text());
  int64_t now = clock::nowUnix();
  int64_t changed = 0;
  for (int64_t id : *ids) {
    auto report = handleableReport(db, *user, id);
    // Reports the caller may not handle are passed over silently, as are settled ones. With ids
    // [5, 5, 8], 5 pending and 8 on another author's document, the first 5 is settled, the second
    // is no longer pending and 8 is skipped: the count is 1.
    if (!report || report->status != 0) continue;
    auto n = rd::settleReport(db, id, status, note, user->UserID, now);
    if (n.ok()) changed += n.value;
  }
  tv::Value data = tv::Value::object({{"count", changed}});
  // Nothing changed is reported as a failure, yet the count of 0 is still sent along.
  if (changed == 0) return answer(w, r, false, "user.report.nothing_handled", data);
  std::string key = status == 1 ? "user.report.handled_count" : "user.report.dismissed_count";
  pages::jsonResponse(w, true, countedTf(r, key, changed), data);
}

}  // namespace

// The table does not limit the HTTP method; the handlers that return JSON test it themselves.
std::vector<pages::UserAction> reportActions() {
  return {
      {"reports", userReports},
      {"reports-data", userReportsData},
      {"report_cancel", userReportCancel},
      {"report_batch_cancel", userReportBatchCancel},
      {"report_handle", userReportHandle},
      {"report_batch_handle", userReportBatchHandle},
  };
}

}  // namespace tv::usercentre
