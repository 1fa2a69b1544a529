/*
 * Takes a document report through a chain of checks that runs from route, ID, session and database
 * to the document and, last, the body; the first one that fails answers with its own translated
 * message and ends the request. The report is stored only after the last check. Formatting listed
 * reports looks reasons up in the same label table that decides which reasons are accepted, so the
 * two agree on what a known reason is.
 */
#include "docs/reports.h"

#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/database.h"
#include "db/row.h"
#include "docs/publicid.h"
#include "docs/reader_rules.h"
#include "docs/reader_store.h"
#include "docs/visibility.h"
#include "http/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/session.h"

namespace tv::docs {

namespace {

struct ReportBody {
  std::string reason, detail;
};

// A JSON object whose reason and detail are texts (or absent); otherwise
// the form fields of the body (URL-encoded) and the query, body first.
ReportBody readReportBody(http::Request& r) {
  tv::Value v;
  if (json::parse(r.body, v) && v.isMap()) {
    const tv::Value& reason = v.get("reason");
    const tv::Value& detail = v.get("detail");
    // A field of another type, such as a number as reason, drops the whole JSON reading, not just
    // that field: both texts then come from the form values.
    bool texts = (reason.isNull() || reason.isString()) && (detail.isNull() || detail.isString());
    if (texts) return {reason.text(), detail.text()};
  }
  return {r.formValue("reason"), r.formValue("detail")};
}

}  // namespace

void APIDocumentReportHandler(http::ResponseWriter& w, http::Request& r) {
  auto answer = [&](bool ok, std::string_view key) { pages::jsonResponse(w, ok, pages::T(r, key)); };
  // "/api/documents/42/report" splits into four segments with the ID at index 2; the size test
  // below must stay ahead of the indexing.
  std::vector<std::string> seg = str::split(str::trim(r.path, "/"), "/");
  if (r.method != "POST" || seg.size() < 4 || seg[0] != "api" || seg[1] != "documents" || seg[3] != "report")
    return answer(false, "docs.action.error_generic");
  auto id = ParseID(seg[2]);
  if (!id.ok() || id.value < 1) return answer(false, "docs.report.no_document");
  session::UserInfoPtr user = session::GetCurrentUser(r);
  if (!user || user->UserID < 1) return answer(false, "docs.report.login_required");
  db::DatabasePtr db = db::GetDB();
  if (!db) return answer(false, "docs.action.error_generic");

  // A draft or a document readers may not see answers as a missing one.
  std::optional<data::documents::DocumentOwner> doc = readableDocumentOwner(db, id.value);
  if (!doc) return answer(false, "docs.report.no_document");
  if (doc->authorID == user->UserID) return answer(false, "docs.report.own_document");

  ReportBody body = readReportBody(r);
  // Normalised first, since the label lookup is the test of validity: a reason without a label key
  // is refused, and the normalised form is what gets stored.
  std::string reason = reader::normalizeReportReason(body.reason);
  if (reader::reportReasonLabelKey(reason).empty()) return answer(false, "docs.report.reason_required");
  // Cleaned before it is cut, so the byte limit applies to the text that is stored.
  std::string detail = reader::cutUTF8(reader::sanitizePlainText(body.detail), reader::kReportDetailMaxBytes);
  if (reader::hasPendingReport(db, id.value, user->UserID)) return answer(false, "docs.report.already_pending");
  Error err = reader::addReport(db, id.value, user->UserID, reason, detail, clock::nowUnix());
  if (!err.ok()) return answer(false, "docs.action.error_generic");
  answer(true, "docs.report.success");
}

void formatReportRows(http::Request& r, std::vector<tv::Map>& rows) {
  for (tv::Map& row : rows) {
    // Everything needed from the row is read before the first write to it below, as those writes
    // add keys and replace status.
    db::Row typed(row);
    std::string created = reader::reportTimeText(typed.int64("created_at"));
    std::string handled = reader::reportTimeText(typed.int64("handled_at"));
    auto it = row.find("reason");
    // A missing or non-text reason counts as empty.
    std::string reason = it != row.end() && it->second.isString() ? it->second.asString() : std::string();
    std::string_view labelKey = reader::reportReasonLabelKey(reason);
    int64_t status = typed.int64("status");
    if (!created.empty()) row["created_at_str"] = created;
    if (!handled.empty()) row["handled_at_str"] = handled;
    row["reason_label"] = labelKey.empty() ? reason : pages::T(r, labelKey);
    row["status"] = status;
  }
}

}  // namespace tv::docs
