#include "attach/user_attachments.h"

#include "attach/attachment_screen.h"
#include "attach/deletion.h"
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

const AttachmentScreen kUserScreen{.path = kUserListPath,
                                   .keyPrefix = "user_attachments_",
                                   .logName = "[UserAttachments]",
                                   .userID = std::nullopt,
                                   .groups = true,
                                   .clampPage = false};

// Deletes the ids one by one and answers with the counts; a failed remote
// delete keeps its record and is named in the message.
void deleteIDs(W& w, R& r, const db::DatabasePtr& db, int64_t userID, const std::vector<int64_t>& ids,
               std::string_view okKey, bool forgetRemote) {
  int64_t ok = 0, failed = 0, remoteFailed = 0;
  for (int64_t id : ids) {
    if (id <= 0) {
      ++failed;
      continue;
    }
    auto res = hardDeleteRecordByID(db, userID, id, forgetRemote);
    if (res.ok() && res.value) {
      ++ok;
    } else {
      ++failed;
      if (!res.ok() && res.err.is(ErrorKind::Remote)) ++remoteFailed;
    }
  }
  Value counts = Value::object({{"success_count", ok}, {"fail_count", failed}});
  if (remoteFailed > 0) counts["remote_fail_count"] = remoteFailed;
  std::string msg;
  if (ok == 0) {
    msg = pages::T(r, "user_attachments_delete_failed");
  } else {
    msg = failed == 0 ? pages::T(r, okKey)
                      : fillCounts(pages::T(r, "user_attachments_batch_deleted_partial"), ok, failed);
  }
  if (remoteFailed > 0) msg += " " + pages::T(r, "user_attachments_remote_delete_failed");
  pages::jsonResponse(w, ok > 0, msg, counts);
}

}  // namespace

void userAttachmentsPage(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().set("Content-Type", "application/json");
    return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  }
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  AttachmentScreen screen = kUserScreen;
  if (user) screen.userID = user->UserID;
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
  if (id < 1 || !user) return pages::jsonFailure(w, pages::T(r, "user_attachments_not_found"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  auto row = loadAttachDetailRow(db, id, user->UserID);
  if (!row) return pages::jsonFailure(w, pages::T(r, "user_attachments_not_found"));
  auto refs = keptReferenceIndex();
  if (!refs.ok()) {
    log::info("[UserAttachments] references not read: {}", refs.err.message());
    return pages::jsonFailure(w, pages::T(r, "user_attachments_refs_unavailable"));
  }
  row->referenced = refs.value->isReferenced(row->a.attachKey, row->a.filename);
  UploadSettings s = UploadSettings::current();
  auto T = [&](std::string_view k) { return pages::T(r, k); };
  pages::jsonResponse(
      w, true, "", formatAttachDetailRow(db, *row, s, requestBaseURL(r), kUserListPath, T, "user_attachments_", true));
}

void userAttachmentThumb(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "Method Not Allowed", 405);
  auto user = usercentre::gatedUser(r);
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  auto db = db::GetDB();
  if (id <= 0 || !user || !db || !recordTableReady(db)) return http::error(w, "404 page not found", 404);
  auto row = loadAttachDetailRow(db, id, user->UserID);
  if (!row) return http::error(w, "404 page not found", 404);
  int64_t size = parseLeadingInt(r.queryValue("size"));
  writeThumbnail(w, resolveThumbSource(row->a, UploadSettings::current(), size), 502);
}

void userAttachmentBatchDelete(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto body = readJSONObject(r, 1 << 20);
  std::vector<int64_t> ids;
  bool forget = false;
  if (!user || !body || !intListField(*body, "ids", ids))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  if (const Value& f = body->get("forget_remote"); f.isBool()) forget = f.asBool();
  if (ids.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_selection"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  deleteIDs(w, r, db, user->UserID, ids, "user_attachments_deleted_ok", forget);
}

void userAttachmentDeleteUnreferenced(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  if (!user || !db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  auto rows = db->GetAllPrepared("SELECT id, attach_key, filename FROM " + db->table("doc_attachments") +
                                     " WHERE user_id = ? AND status = 1 ORDER BY id DESC",
                                 {Value(user->UserID)});
  if (!rows.ok()) return pages::jsonFailure(w, pages::T(r, "user_attachments_delete_failed"));
  std::vector<RefCandidate> candidates;
  for (const auto& row : rows.value) {
    Attachment a = Attachment::fromRow(row);
    if (a.id >= 1) candidates.push_back({a.id, a.attachKey, a.filename});
  }
  // An attachment any document names stays, whoever's project holds it and
  // whatever its status; without the documents nothing counts as unreferenced.
  auto ids = unreferencedByAnyDocument(db, candidates);
  if (!ids.ok()) return pages::jsonFailure(w, pages::T(r, "user_attachments_delete_failed"));
  if (ids.value.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_unreferenced"));
  deleteIDs(w, r, db, user->UserID, ids.value, "user_attachments_deleted_unreferenced_ok", false);
}

}  // namespace tv::attach
