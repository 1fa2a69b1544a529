/*
 * Relays large uploads to the image host in three requests: init opens a task there, chunk passes
 * on one piece, and merge joins the pieces and records the file. The tasks opened by init are
 * remembered per user in a map behind one mutex, and chunk and merge refuse a task that the user's
 * own init did not put there. A file the host already has can finish within init, with no chunk or
 * merge. The handlers share the same opening checks of method, writer permission and image host
 * settings, and a check that fails has already written the reply.
 */
#include "attach/chunk.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "attach/chunk_payload.h"
#include "attach/extension_rules.h"
#include "attach/handlers.h"
#include "attach/imagehost.h"
#include "attach/imagehost_body.h"
#include "attach/upload_settings.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "usercentre/permissions.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// Caps the JSON bodies of init and merge at 16 KiB; the chunk request is a form and has its own
// limit.
constexpr size_t kBodyLimit = 16384;

// A missing configuration counts as debug off.
bool debugOn() {
  auto c = core::GetConfig();
  return c && c->app.debug;
}

// On false the 405 reply is already written, so the caller must only return.
bool methodIsPost(W& w, R& r) {
  if (r.method == "POST") return true;
  http::error(w, "method", 405);
  return false;
}

// The driver must be the image host and the service configured.
std::optional<ImageHostConfig> imageHostPreamble(W& w, R& r) {
  // Both refusals write their reply, so a caller that gets nullopt just returns. The configuration
  // goes out by value, which lets a handler finish with the one it began with even if the settings
  // change.
  UploadSettings s = UploadSettings::current();
  if (!s.imageHostSelected()) {
    pages::jsonFailure(w, pages::T(r, "user_attach_driver_mismatch"));
    return std::nullopt;
  }
  if (!s.imageHost) {
    pages::jsonFailure(w, pages::T(r, "user_brolac_not_configured"));
    return std::nullopt;
  }
  return s.imageHost;
}

// ---- remembered tasks ----

struct TaskRecord {
  std::set<std::string> values;  // every text and number of the init data
  // Unix seconds, compared with kTaskLifetime, which is 86400.
  int64_t createdAt = 0;
};

// How long an unmerged task is kept, and how many one user may hold.
constexpr int64_t kTaskLifetime = 24 * 3600;
constexpr size_t kTasksPerUser = 64;

// Guards gTasks. The functions of chunk_tasks take it themselves; dropExpiredLocked expects it to
// be held already.
std::mutex gTaskMu;
// Keyed by user first, so that one user's tasks lie side by side and can be walked as a range. The
// map lives in this process only: after a restart, unmerged tasks are unknown and have to begin
// again with init.
std::map<std::pair<int64_t, std::string>, TaskRecord> gTasks;

// Flattens nested data into a set of texts, so that issuedURL finds an address wherever the
// service placed it in its reply. A map with task_id "a1" and a list of "u1" and "u2" yields a1,
// u1 and u2.
void collectValues(const Value& v, std::set<std::string>& out) {
  switch (v.type()) {
    case Value::Type::String: out.insert(v.asString()); break;
    case Value::Type::Int:
    case Value::Type::Double: out.insert(v.text()); break;
    case Value::Type::List:
      for (const auto& e : v.asList()) collectValues(e, out);
      break;
    case Value::Type::Map:
      // Only the values are kept; the field names are dropped.
      for (const auto& [k, e] : v.asMap()) collectValues(e, out);
      break;
    // Booleans and nulls leave nothing behind.
    default: break;
  }
}

// The caller must hold gTaskMu. A task exactly as old as the lifetime stays, which matches the
// comparison in owns.
void dropExpiredLocked(int64_t now) {
  for (auto it = gTasks.begin(); it != gTasks.end();) {
    if (now - it->second.createdAt > kTaskLifetime) it = gTasks.erase(it);
    else ++it;
  }
}

}  // namespace

namespace chunk_tasks {

// Ignores a call without a user or a task id. Remembering the same pair again replaces its values
// and its time.
void remember(int64_t userID, const std::string& taskID, const Value& data) {
  if (userID <= 0 || taskID.empty()) return;
  TaskRecord rec;
  rec.createdAt = clock::nowUnix();
  collectValues(data, rec.values);
  // Taken only after the values are collected, so other requests do not wait for that walk.
  std::lock_guard lk(gTaskMu);
  dropExpiredLocked(rec.createdAt);
  // At the cap the user's oldest task makes room.
  size_t held = 0;
  auto oldest = gTasks.end();
  // Starts at the user's first task and stops at the first one of another user, so the count and
  // the oldest task are this user's alone.
  for (auto it = gTasks.lower_bound({userID, ""}); it != gTasks.end() && it->first.first == userID; ++it) {
    ++held;
    if (oldest == gTasks.end() || it->second.createdAt < oldest->second.createdAt) oldest = it;
  }
  // Runs before the insert, so a user who holds 64 tasks loses one and ends with 64 again.
  if (held >= kTasksPerUser && oldest != gTasks.end()) gTasks.erase(oldest);
  gTasks[{userID, taskID}] = std::move(rec);
}

// Checks the age itself, because expired tasks are removed only when a new one is remembered and
// may still lie in the map.
bool owns(int64_t userID, const std::string& taskID) {
  std::lock_guard lk(gTaskMu);
  auto it = gTasks.find({userID, taskID});
  return it != gTasks.end() && clock::nowUnix() - it->second.createdAt <= kTaskLifetime;
}

// Compares the whole address, character for character, with the values of the init reply. It does
// not look at the age; the chunk handler asks owns first.
bool issuedURL(int64_t userID, const std::string& taskID, const std::string& uploadURL) {
  std::lock_guard lk(gTaskMu);
  auto it = gTasks.find({userID, taskID});
  return it != gTasks.end() && it->second.values.count(uploadURL) > 0;
}

// Forgetting a task that is not there does nothing.
void forget(int64_t userID, const std::string& taskID) {
  std::lock_guard lk(gTaskMu);
  gTasks.erase({userID, taskID});
}

}  // namespace chunk_tasks

// Returns the user only when there is a login, a database and the right to create documents,
// checked in that order because the last check needs the other two. On null the reply is already
// written.
session::UserInfoPtr requireAttachWriter(W& w, R& r) {
  auto user = session::GetCurrentUser(r);
  if (!user) {
    pages::jsonFailure(w, pages::T(r, "user_login_required"));
    return nullptr;
  }
  auto db = db::GetDB();
  if (!db) {
    pages::jsonResponse(w, false, "Database not initialized.");
    return nullptr;
  }
  if (!usercentre::userCanCreateDocument(db.get(), user.get())) {
    pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
    return nullptr;
  }
  return user;
}

// The largest file, 1 MiB for the rest of the form and another 16 KiB, which puts it 16 KiB above
// what the chunk handler's form parser accepts. With a file limit of 10485760 bytes this gives
// 11550720.
size_t brolacChunkBodyLimit() {
  UploadSettings s = UploadSettings::current();
  int64_t limit = s.imageHost ? s.imageHost->maxBytes : kDefaultMaxFileBytes;
  // A negative limit is raised to 0 first; cast directly to size_t it would become a huge number.
  return static_cast<size_t>(std::max<int64_t>(limit, 0)) + (1 << 20) + 16384;
}

// Checks everything it can locally before the service is called, then either records an instantly
// finished file or remembers the new task and passes the service's data to the client.
void HandleAPIUserBrolacInit(W& w, R& r) {
  if (!methodIsPost(w, r)) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  if (pages::refuseWhenDiskNearlyFull(w, r)) return;
  auto cfg = imageHostPreamble(w, r);
  if (!cfg) return;
  auto body = readJSONObject(r, kBodyLimit);
  std::string filename, hash, kindIn, contentType;
  int64_t size = 0, documentID = 0, projectID = 0, groupID = 0;
  // One field that cannot be read refuses the whole request before anything is sent to the
  // service.
  if (!body || !textField(*body, "filename", filename) || !intField(*body, "size_bytes", size) ||
      !textField(*body, "hash", hash) || !textField(*body, "kind", kindIn) ||
      !textField(*body, "content_type", contentType) || !intField(*body, "document_id", documentID) ||
      !intField(*body, "project_id", projectID) || !intField(*body, "group_id", groupID))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string kind = str::toLower(str::trimSpace(kindIn));
  if (!isAttachKind(kind)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // Nothing goes to the service for a document the uploader may not edit.
  if (!mayBindToDocument(db::GetDB(), *user, documentID))
    return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  // This is the size the client declares, as no bytes have arrived yet; the chunk handler measures
  // the real ones.
  if (size <= 0 || size > cfg->maxBytes) return pages::jsonFailure(w, pages::T(r, "user_brolac_file_too_big"));
  std::string name = safeOriginalFilename(filename);
  // A name that safeOriginalFilename turns into download.bin is refused as an invalid request.
  if (name == "download.bin") return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  UploadSettings settings = UploadSettings::current();
  // The extension is taken from the cleaned name, the same one the service is given below.
  if (!settings.extensionAllowed(fileExtension(name), kind))
    return pages::jsonFailure(w, pages::T(r, "user_attach_ext_not_allowed"));

  imagehost::Client client(cfg->baseURL, cfg->apiKey);
  auto init = client.initUpload(name, size, std::string(str::trimSpace(hash)), cfg->folderID);
  if (!init.ok()) {
    if (debugOn()) log::info("[brolac/init] uid={} err={}", user->UserID, init.err.message());
    // The service's own error text goes to the client, untranslated.
    return pages::jsonResponse(w, false, init.err.message());
  }
  const Map* data = init.value.dataMap();
  if (data) {
    auto inst = data->find("instant_upload");
    // Only a real boolean true counts; a text or a number in this field does not.
    bool instant = inst != data->end() && inst->second.isBool() && inst->second.asBool();
    imagehost::FileResult file = imagehost::parseMergeResult(data);
    // Without a link there is nothing to finish with, so the reply falls through to the ordinary
    // task below.
    if (instant && !file.externalLink.empty()) {
      auto payload = buildImageHostPayload(settings, *cfg, kind, contentType, file);
      if (!payload.ok()) return pages::jsonFailure(w, pages::T(r, "user_brolac_upload_failed"));
      return finishImageHostUpload(w, r, *user, groupID, documentID, projectID, std::move(payload.value));
    }
  }
  Map reply = data ? *data : Map{};
  std::string taskID = imagehost::mapStr(data, {"task_id"});
  // Done before the reply goes out, because the client's next chunk is checked against it. The
  // kind is added afterwards and so is not among the remembered values.
  if (!taskID.empty()) chunk_tasks::remember(user->UserID, taskID, Value(reply));
  reply["kind"] = kind;
  pages::jsonResponse(w, true, "", Value(std::move(reply)));
}

// Passes on one piece, either to an address the service issued at init or through the service's
// own interface. The remembered task is left as it is, so a piece that failed can be sent again.
void HandleAPIUserBrolacChunk(W& w, R& r) {
  if (!methodIsPost(w, r)) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto cfg = imageHostPreamble(w, r);
  if (!cfg) return;
  const size_t limit = static_cast<size_t>(std::max<int64_t>(cfg->maxBytes, 0));
  // The extra 1 MiB leaves room for the other fields and the form's separators; the piece itself
  // is measured against the plain limit below.
  if (Error e = r.parseMultipartForm(limit + (1 << 20)); !e.ok())
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string taskID(str::trimSpace(r.formValue("task_id")));
  std::string indexText(str::trimSpace(r.formValue("chunk_index")));
  const http::FormFile* part = r.formFile("chunk");
  if (taskID.empty() || indexText.empty() || !part) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string bytes = part->contents();
  if (bytes.size() > limit) return pages::jsonFailure(w, pages::T(r, "user_brolac_file_too_big"));
  // Used by the service's interface and in the log lines; an upload to an issued address does not
  // send it.
  const int64_t index = parseLeadingInt(indexText);
  // Only a task this user's own init created is relayed.
  if (!chunk_tasks::owns(user->UserID, taskID)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string uploadURL(str::trimSpace(r.formValue("upload_url")));
  if (!uploadURL.empty()) {
    // Both tests must pass, otherwise the client could choose where this server sends the bytes.
    if (!chunk_tasks::issuedURL(user->UserID, taskID, uploadURL) || !imagehost::presignedURLAccepted(uploadURL))
      return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
    if (Error e = imagehost::putChunkToPresignedURL(uploadURL, bytes); !e.ok()) {
      if (debugOn())
        log::info("[brolac/chunk] uid={} task={} idx={} r2 err={}", user->UserID, taskID, index, e.message());
      return pages::jsonResponse(w, false, e.message());
    }
  } else {
    imagehost::Client client(cfg->baseURL, cfg->apiKey);
    if (Error e = client.uploadChunk(taskID, index, bytes); !e.ok()) {
      if (debugOn()) log::info("[brolac/chunk] uid={} task={} idx={} err={}", user->UserID, taskID, index, e.message());
      return pages::jsonResponse(w, false, e.message());
    }
  }
  pages::jsonResponse(w, true, "", Value::object({{"ok", true}}));
}

// Joins the pieces at the service, then builds the record from the link it returns. The task is
// forgotten only after both have worked.
void HandleAPIUserBrolacMerge(W& w, R& r) {
  if (!methodIsPost(w, r)) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  if (pages::refuseWhenDiskNearlyFull(w, r)) return;
  auto cfg = imageHostPreamble(w, r);
  if (!cfg) return;
  auto body = readJSONObject(r, kBodyLimit);
  std::string taskIn, kindIn;
  int64_t documentID = 0, projectID = 0, groupID = 0;
  if (!body || !textField(*body, "task_id", taskIn) || !textField(*body, "kind", kindIn) ||
      !intField(*body, "document_id", documentID) || !intField(*body, "project_id", projectID) ||
      !intField(*body, "group_id", groupID))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string taskID(str::trimSpace(taskIn));
  std::string kind = str::toLower(str::trimSpace(kindIn));
  if (taskID.empty() || !isAttachKind(kind)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // A task that has expired, or was pushed out by the user's newer ones, is refused here even if
  // the service still has it.
  if (!chunk_tasks::owns(user->UserID, taskID)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // The merge records the file: not for a document the uploader may not edit.
  if (!mayBindToDocument(db::GetDB(), *user, documentID))
    return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  imagehost::Client client(cfg->baseURL, cfg->apiKey);
  auto merged = client.mergeUpload(taskID);
  // The task stays remembered, so the client can ask for the merge again while it lasts.
  if (!merged.ok()) {
    if (debugOn()) log::info("[brolac/merge] uid={} task={} err={}", user->UserID, taskID, merged.err.message());
    return pages::jsonResponse(w, false, merged.err.message());
  }
  imagehost::FileResult file = imagehost::parseMergeResult(merged.value.dataMap());
  if (file.externalLink.empty()) return pages::jsonFailure(w, pages::T(r, "user_brolac_merge_failed"));
  UploadSettings settings = UploadSettings::current();
  // The merge request carries no content type, so an empty one is passed, where init passes the
  // client's.
  auto payload = buildImageHostPayload(settings, *cfg, kind, "", file);
  if (!payload.ok()) {
    // A refused payload gets the message that only images are taken; another error gets the
    // general upload failure.
    return pages::jsonFailure(
        w, pages::T(r, payload.err.is(ErrorKind::Refused) ? "user_brolac_image_only" : "user_brolac_upload_failed"));
  }
  // From here on a second merge of the same task is turned away by owns, so the file is not
  // recorded twice by a later repeat.
  chunk_tasks::forget(user->UserID, taskID);
  finishImageHostUpload(w, r, *user, groupID, documentID, projectID, std::move(payload.value));
}

}  // namespace tv::attach
