/*
 * Serves the signed-in user's attachment page and its JSON, thumbnail and deletion requests. Each
 * handler checks the method, finds the user through gatedUser, checks the database and its record
 * table, and then hands over to the shared screen or thumbnail code. The user's id travels in the
 * AttachmentScreen, or straight into the row query for thumbnails, and is what limits the work to
 * that user's files. It must therefore come from the session user and not from request fields.
 */
#include "attach/user_attachments.h"

#include "attach/attachment_screen.h"
#include "attach/groups.h"
#include "attach/groups_api.h"
#include "attach/imagehost_body.h"
#include "attach/payload.h"
#include "attach/thumbnail.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "usercentre/shell.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr std::string_view kUserListPath = "/user/attachments";

// The user centre's screen over one user's files.
AttachmentScreen userScreen(int64_t userID) {
  return {.path = kUserListPath,
          .keyPrefix = "user_attachments_",
          .logName = "[UserAttachments]",
          .userID = userID,
          .groups = true,
          .clampPage = false};
}

}  // namespace

void userAttachmentsPage(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    // Set in this branch alone, because the normal reply of this handler is an HTML page and not
    // JSON.
    w.header().set("Content-Type", "application/json");
    return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  }
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  // The shared loaders read user id 0 as "every uploader", so it must not be paired with a live
  // database. The null database passed below goes with it.
  const AttachmentScreen screen = userScreen(user ? user->UserID : 0);
  // Without a user the page says the table is not ready, as without one.
  AttachmentListPage page = buildAttachmentListPage(r, screen, user ? db : nullptr);
  auto frame = usercentre::userBaseData(r, pages::T(r, "user_page_attachments"), "user-attachments");
  if (Error e =
          usercentre::renderUserPage(w, std::move(frame), "user/attachments.html", std::move(page).toValue(screen));
      !e.ok())
    log::info("[UserAttachments] render: {}", e.message());
}

void userAttachmentGet(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "GET") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  // The user must be tested before userScreen reads UserID from the pointer.
  if (id < 1 || !user) return pages::jsonFailure(w, pages::T(r, "user_attachments_not_found"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  answerAttachmentDetail(w, r, userScreen(user->UserID), db, id);
}

void userAttachmentThumb(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "Method Not Allowed", 405);
  auto user = usercentre::gatedUser(r);
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  auto db = db::GetDB();
  // The same 404 as for a row that isn't found, so another user's id looks just like an unknown
  // one.
  if (id <= 0 || !user || !db || !recordTableReady(db)) return http::error(w, "404 page not found", 404);
  auto row = loadAttachDetailRow(db, id, user->UserID);
  if (!row) return http::error(w, "404 page not found", 404);
  int64_t size = parseLeadingInt(r.queryValue("size"));
  // A local record whose file is missing answers 502 on this route. A size that is absent or not a
  // number reads as 0, which selects the default size.
  writeThumbnail(w, resolveThumbSource(row->a, UploadSettings::current(), size), 502);
}

void userAttachmentBatchDelete(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto body = readJSONObject(r, 1 << 20);
  std::vector<int64_t> ids;
  bool forget = false;
  // The order matters: body is tested before it is dereferenced. A missing user gets the same
  // message as a malformed request.
  if (!user || !body || !intListField(*body, "ids", ids))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // Only a JSON boolean counts. The string "true" or the number 1 leaves forget at false, as does
  // an absent field.
  if (const Value& f = body->get("forget_remote"); f.isBool()) forget = f.asBool();
  // A well-formed but empty list has its own message, apart from the invalid-request reply above.
  if (ids.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_selection"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  deleteAttachmentsAndAnswer(w, r, userScreen(user->UserID), db, ids, "user_attachments_deleted_ok",
                             "user_attachments_delete_failed", forget);
}

void userAttachmentDeleteUnreferenced(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  // A missing user shares the database message here, and the test comes before UserID is read
  // below.
  if (!user || !db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  deleteUnreferencedAndAnswer(w, r, userScreen(user->UserID), db);
}

}  // namespace tv::attach
