/*
 * Connects the console's attachment requests to the shared attachment code, which gets
 * kConsoleScreen to know which screen it works for. The detail, thumbnail and deletion handlers
 * make sure that the database and the record table are there before they look up or delete a
 * record; the list page instead learns from its page model whether the table is ready. Refusals go
 * out as JSON, except for the thumbnail, which answers in plain text.
 */
#include "admin/attachments.h"

#include "admin/console.h"
#include "admin/flash.h"
#include "attach/attachment_screen.h"
#include "attach/payload.h"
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

// No user id is set, so the screen is not bound to one owner's attachments.
const AttachmentScreen kConsoleScreen{.path = kListPath,
                                      .keyPrefix = "admin_attachments_",
                                      .logName = "[Admin] attachment",
                                      .userID = std::nullopt,
                                      .groups = false,
                                      .clampPage = true};

// The image gate: plain-text refusals instead of JSON ones.
bool checkAdminOnlyImage(W& w, R& r) {
  // On false the refusal is already written and the caller must just return. A missing
  // configuration gets its own 503, so that it is not reported as a lack of rights.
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
  // An empty optional means a malformed body, while an empty list means that nothing was selected;
  // the caller answers the two differently.
  if (r.bodyFile || !json::parse(r.body, v) || !v.isMap()) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto& [k, val] : v.asMap()) {
    // Only a JSON boolean counts: the text "true" leaves the flag as the caller set it.
    if (str::asciiEqualFold(k, "forget_remote") && val.isBool()) *forget = val.asBool();
    if (!str::asciiEqualFold(k, "ids")) continue;
    // A null list reads as no selection rather than as a malformed body.
    if (val.isNull()) continue;
    if (!val.isList()) return std::nullopt;
    for (const auto& e : val.asList()) {
      // One wrong element refuses the whole batch: [3, "4"] deletes nothing, not even 3.
      // Duplicates and ids below 1 are passed on as they are.
      if (!e.isInt()) return std::nullopt;
      ids.push_back(e.asInt());
    }
  }
  return ids;
}

}  // namespace

void adminAttachments(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return pages::jsonFailure(w, "Invalid request method.");
  AttachmentListPage page = buildAttachmentListPage(r, kConsoleScreen, db::GetDB());
  // The flash message is taken only when the table is ready; otherwise it is left unread by this
  // request.
  if (page.tableReady) {
    auto [flash, type] = popAdminFlash(w, r);
    if (!flash.empty()) {
      page.flash = flash;
      page.flashType = type.empty() ? "info" : type;
    }
    // This comes after the flash message on purpose of precedence: unread reference data replaces
    // the message and its type.
    if (!page.referencesRead) {
      page.flash = pages::T(r, "admin_attachments_refs_unavailable");
      page.flashType = "error";
    }
  }
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_attachments"), "admin-attachments");
  // The page model is moved from here and must not be read afterwards.
  if (Error e = pages::renderPage(w, 200, "admin/attachments.html", std::move(frame),
                                  std::move(page).toValue(kConsoleScreen));
      !e.ok())
    log::info("[Admin] template render error: {}", e.message());
}

void adminAttachmentGet(W& w, R& r) {
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  if (id < 1) return pages::jsonFailure(w, pages::T(r, "admin_attachments_not_found"));
  auto db = db::GetDB();
  // The null test has to come first, because the table check uses the handle.
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  answerAttachmentDetail(w, r, kConsoleScreen, db, id);
}

void adminAttachmentThumb(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "Method Not Allowed", 405);
  // The gate runs before the id is read, so a caller without rights gets 401 or 403 whether or not
  // the attachment exists.
  if (!checkAdminOnlyImage(w, r)) return;
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  auto db = db::GetDB();
  // A bad id, an absent database or table and an unknown record all end in the same 404.
  if (id < 1 || !db || !recordTableReady(db)) return http::error(w, "404 page not found", 404);
  auto row = loadAttachDetailRow(db, id, 0);
  if (!row) return http::error(w, "404 page not found", 404);
  writeThumbnail(w, resolveThumbSource(row->a, UploadSettings::current(), parseLeadingInt(r.queryValue("size"))), 404);
}

void adminAttachmentBatchDelete(W& w, R& r) {
  // The flag stays false unless the body sets it, so records are not dropped by default when the
  // remote file remains.
  bool forget = false;
  auto ids = batchIDs(r, &forget);
  if (!ids) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (ids->empty()) return pages::jsonFailure(w, pages::T(r, "admin_attachments_no_selection"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  deleteAttachmentsAndAnswer(w, r, kConsoleScreen, db, *ids, "admin_deleted", "admin_failed", forget);
}

// No ids are read here; which attachments go is settled by the shared code.
void adminAttachmentDeleteUnreferenced(W& w, R& r) {
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  deleteUnreferencedAndAnswer(w, r, kConsoleScreen, db);
}

}  // namespace tv::admin
