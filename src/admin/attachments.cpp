#include "admin/attachments.h"

#include "admin/console.h"
#include "admin/flash.h"
#include "attach/attachment_screen.h"
#include "attach/deletion.h"
#include "attach/groups_api.h"
#include "attach/payload.h"
#include "attach/references.h"
#include "attach/thumbnail.h"
#include "attach/user_attachments.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;
using namespace tv::attach;

constexpr std::string_view kListPath = "/admin/attachments";

const AttachmentScreen kConsoleScreen{.path = kListPath,
                                      .keyPrefix = "admin_attachments_",
                                      .logName = "[Admin] attachment",
                                      .userID = std::nullopt,
                                      .groups = false,
                                      .clampPage = true};

// The image gate: plain-text refusals instead of JSON ones.
bool checkAdminOnlyImage(W& w, R& r) {
  auto s = session::GetAdminSession(r);
  if (!s) {
    http::error(w, "Unauthorized", 401);
    return false;
  }
  if (!core::GetConfig()) {
    http::error(w, "Service Unavailable", 503);
    return false;
  }
  if (isConfiguredAdmin(s->Username, s->GID)) return true;
  http::error(w, "Forbidden", 403);
  return false;
}

// The ids of a batch body: the key "ids" in any letter case, integers only.
std::optional<std::vector<int64_t>> batchIDs(const R& r, bool* forget) {
  Value v;
  if (r.bodyFile || !json::parse(r.body, v) || !v.isMap()) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto& [k, val] : v.asMap()) {
    if (str::asciiEqualFold(k, "forget_remote") && val.isBool()) *forget = val.asBool();
    if (!str::asciiEqualFold(k, "ids")) continue;
    if (val.isNull()) continue;
    if (!val.isList()) return std::nullopt;
    for (const auto& e : val.asList()) {
      if (!e.isInt()) return std::nullopt;
      ids.push_back(e.asInt());
    }
  }
  return ids;
}

void deleteIDs(W& w, R& r, const db::DatabasePtr& db, const std::vector<int64_t>& ids, std::string_view okKey,
               std::string_view failKey, bool forget) {
  int64_t ok = 0, failed = 0, remoteFailed = 0;
  for (int64_t id : ids) {
    if (id <= 0) {
      ++failed;
      continue;
    }
    auto res = hardDeleteRecordByIDAdmin(db, id, forget);
    if (res.ok() && res.value) {
      ++ok;
    } else {
      ++failed;
      if (!res.ok() && res.err.is(ErrorKind::Remote)) ++remoteFailed;
    }
  }
  Value counts = Value::object({{"success_count", ok}, {"fail_count", failed}});
  if (remoteFailed > 0) counts["remote_fail_count"] = remoteFailed;
  std::string msg = ok == 0       ? pages::T(r, failKey)
                    : failed == 0 ? pages::T(r, okKey)
                                  : fillCounts(pages::T(r, "admin_attachments_batch_deleted_partial"), ok, failed);
  if (remoteFailed > 0) msg += " " + pages::T(r, "admin_attachments_remote_delete_failed");
  pages::jsonResponse(w, ok > 0, msg, counts);
}

}  // namespace

void adminAttachments(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return pages::jsonFailure(w, "Invalid request method.");
  AttachmentListPage page = buildAttachmentListPage(r, kConsoleScreen, db::GetDB());
  if (page.tableReady) {
    auto [flash, type] = popAdminFlash(w, r);
    if (!flash.empty()) {
      page.flash = flash;
      page.flashType = type.empty() ? "info" : type;
    }
    if (!page.referencesRead) {
      page.flash = pages::T(r, "admin_attachments_refs_unavailable");
      page.flashType = "error";
    }
  }
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_attachments"), "admin-attachments");
  if (Error e = pages::renderPage(w, 200, "admin/attachments.html", std::move(frame),
                                  std::move(page).toValue(kConsoleScreen));
      !e.ok())
    log::info("[Admin] template render error: {}", e.message());
}

void adminAttachmentGet(W& w, R& r) {
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  if (id < 1) return pages::jsonFailure(w, pages::T(r, "admin_attachments_not_found"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  auto row = loadAttachDetailRow(db, id, 0);
  if (!row) return pages::jsonFailure(w, pages::T(r, "admin_attachments_not_found"));
  auto refs = keptReferenceIndex();
  if (!refs.ok()) {
    log::info("[Admin] attachment references not read: {}", refs.err.message());
    return pages::jsonFailure(w, pages::T(r, "admin_attachments_refs_unavailable"));
  }
  row->referenced = refs.value->isReferenced(row->a.attachKey, row->a.filename);
  auto T = [&](std::string_view k) { return pages::T(r, k); };
  pages::jsonResponse(w, true, "",
                      formatAttachDetailRow(db, *row, UploadSettings::current(), requestBaseURL(r), kListPath, T,
                                            "admin_attachments_", false));
}

void adminAttachmentThumb(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "Method Not Allowed", 405);
  if (!checkAdminOnlyImage(w, r)) return;
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  auto db = db::GetDB();
  if (id < 1 || !db || !recordTableReady(db)) return http::error(w, "404 page not found", 404);
  auto row = loadAttachDetailRow(db, id, 0);
  if (!row) return http::error(w, "404 page not found", 404);
  writeThumbnail(w, resolveThumbSource(row->a, UploadSettings::current(), parseLeadingInt(r.queryValue("size"))), 404);
}

void adminAttachmentBatchDelete(W& w, R& r) {
  bool forget = false;
  auto ids = batchIDs(r, &forget);
  if (!ids) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (ids->empty()) return pages::jsonFailure(w, pages::T(r, "admin_attachments_no_selection"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  deleteIDs(w, r, db, *ids, "admin_deleted", "admin_failed", forget);
}

void adminAttachmentDeleteUnreferenced(W& w, R& r) {
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  auto rows = db->GetAllPrepared("SELECT id, attach_key, filename FROM " + db->table("doc_attachments") +
                                 " WHERE status = 1 ORDER BY id DESC");
  if (!rows.ok()) return pages::jsonFailure(w, pages::T(r, "admin_attachments_delete_failed"));
  std::vector<RefCandidate> candidates;
  for (const auto& row : rows.value) {
    Attachment a = Attachment::fromRow(row);
    if (a.id >= 1) candidates.push_back({a.id, a.attachKey, a.filename});
  }
  // Drafts and documents in the recycle bin keep their attachments too.
  auto ids = unreferencedByAnyDocument(db, candidates);
  if (!ids.ok()) return pages::jsonFailure(w, pages::T(r, "admin_attachments_delete_failed"));
  if (ids.value.empty()) return pages::jsonFailure(w, pages::T(r, "admin_attachments_no_unreferenced"));
  deleteIDs(w, r, db, ids.value, "admin_attachments_deleted_unreferenced_ok", "admin_attachments_delete_failed", false);
}

}  // namespace tv::admin
