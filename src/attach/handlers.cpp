/*
 * Serves the upload settings, the local upload, the list and the deletion of a user's attachments,
 * with JSON replies apart from a plain 405. Handlers check the session first and leave at the
 * first refusal, whose reply is already written by then. The upload goes from checks on the form
 * and the file name to an MD5 of the bytes, a path built from that hash, the file on disk, and
 * only then the record. Since equal content shares one file, both writing and cleaning up must
 * allow for other records that use it. Settings are read once per upload or listing, so one
 * request works with a single set of limits and rules.
 */
#include "attach/handlers.h"

#include <sys/mman.h>

#include <string>

#include "attach/deletion.h"
#include "attach/extension_rules.h"
#include "attach/groups.h"
#include "attach/local_store.h"
#include "attach/payload.h"
#include "attach/store.h"
#include "attach/upload_settings.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/documents.h"
#include "db/database.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "security/permission.h"
#include "session/session.h"
#include "usercentre/permissions.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr size_t kDeleteBodyMax = 16384;

// The status goes out after the header and before the body. Callers return straight after this,
// since the reply is complete.
void methodNotAllowed(W& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(405);
  w.write("method");
}

int64_t formInt(R& r, std::string_view key) { return tv::toInt64(tv::Value(str::trimSpace(r.formValue(key)))); }
int64_t queryInt(R& r, std::string_view key) { return tv::toInt64(tv::Value(str::trimSpace(r.queryValue(key)))); }

// The signed-in user allowed to create documents, or the refusal written.
session::UserInfoPtr requireUploader(W& w, R& r, db::DatabasePtr* db) {
  auto user = session::GetCurrentUser(r);
  if (!user) {
    pages::jsonFailure(w, pages::T(r, "user_login_required"));
    return nullptr;
  }
  *db = db::GetDB();
  // The handle is stored in the caller's variable before this test, so it may be null after a
  // refusal. Callers may use it only when the returned user is not null.
  if (!*db) {
    pages::jsonResponse(w, false, "Database not initialized.");
    return nullptr;
  }
  if (!security::GroupHasPermission(db->get(), user->GID, "document:create")) {
    pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
    return nullptr;
  }
  return user;
}

// The bytes of an uploaded part: in memory, or its spilled file mapped.
class PartBytes {
 public:
  explicit PartBytes(const http::FormFile& f) {
    if (!f.file) {
      // The view borrows the form's own buffer, so the form file must outlive this object. No
      // mapping exists in this case and the destructor has nothing to release.
      view_ = f.data;
      ok_ = true;
      return;
    }
    // mmap refuses a length of zero, so an empty spilled file is reported as readable with an
    // empty view instead of as a failure.
    if (f.size == 0) {
      ok_ = true;
      return;
    }
    void* p = ::mmap(nullptr, f.size, PROT_READ, MAP_PRIVATE, f.file->fd(), 0);
    // A failed mapping leaves ok_ false and map_ null: the caller must test ok() before it trusts
    // the view, and the destructor skips munmap.
    if (p == MAP_FAILED) return;
    map_ = p;
    size_ = f.size;
    view_ = std::string_view(static_cast<const char*>(p), f.size);
    ok_ = true;
  }
  ~PartBytes() {
    if (map_) ::munmap(map_, size_);
  }
  // A copy would unmap the same region a second time and leave the other object's view dangling.
  PartBytes(const PartBytes&) = delete;
  PartBytes& operator=(const PartBytes&) = delete;
  bool ok() const { return ok_; }
  std::string_view view() const { return view_; }

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string_view view_;
  bool ok_ = false;
};

// The reply of a stored local upload.
tv::Map uploadPayload(const LocalPaths& paths, const std::string& filename, int64_t size, bool isImage, bool isVideo,
                      const std::string& kind, int64_t groupID) {
  // The key depends on the content alone, so two uploads of the same bytes get the same key even
  // under different file names.
  const std::string key = std::string(kLocalKeyPrefix) + paths.md5;
  const std::string gateway = gatewayPath(key);
  const std::string& pub = paths.publicPath;
  const int64_t now = clock::nowUnix();
  // Images are linked by their public path throughout. Other files get the gateway path as
  // doc_link_url and as download_url, and download_url falls back to the public path when the
  // gateway path is empty.
  return tv::Map{{"id", key},
                 {"filename", filename},
                 {"size_bytes", size},
                 {"size_human", formatBytesHuman(size)},
                 {"external_link", pub},
                 {"embed_url", pub},
                 {"image_url", pub},
                 {"direct_link", pub},
                 {"thumb_url", isImage ? pub : ""},
                 {"open_url", pub},
                 {"file_url", pub},
                 {"doc_link_url", isImage ? "" : gateway},
                 {"download_url", isImage ? pub : (gateway.empty() ? pub : gateway)},
                 {"is_image", isImage},
                 {"is_video", isVideo},
                 {"remote_file_id", paths.md5},
                 {"kind", kind},
                 {"driver", std::string(kDriverLocal)},
                 {"group_id", groupID},
                 {"created_at", now},
                 {"updated_at", now}};
}

}  // namespace

// The test for "no document" comes first, so an upload without one passes even with a null
// database handle.
bool mayBindToDocument(const db::DatabasePtr& db, const session::UserInfo& user, int64_t documentID) {
  if (documentID <= 0) return true;
  if (!db) return false;
  auto owner = data::documents::ownerOf(*db, documentID);
  // A failed lookup and a document without an owner both count as "may not edit", so an unknown
  // document_id is refused like a foreign one.
  return owner.ok() && owner.value && usercentre::userCanEditDocumentOf(db.get(), &user, owner.value->authorID);
}

// With a file limit of 10 MiB (10485760 bytes) this gives 11534336, which is 1 MiB more.
size_t uploadBodyLimit() { return static_cast<size_t>(UploadSettings::current().maxBytes()) + kUploadBodyOverhead; }

void HandleAPIUserAttachConfig(W& w, R& r) {
  if (!session::GetCurrentUser(r)) return pages::jsonFailure(w, pages::T(r, "user_login_required"));
  pages::jsonResponse(w, true, "", tv::Value(UploadSettings::current().configPayload()));
}

void HandleAPIUserAttachUpload(W& w, R& r) {
  db::DatabasePtr db;
  auto user = requireUploader(w, r, &db);
  if (!user) return;
  // The disk check writes its own reply, hence the bare return. It runs before the form is parsed.
  if (pages::refuseWhenDiskNearlyFull(w, r)) return;
  const UploadSettings settings = UploadSettings::current();
  if (settings.driver != kDriverLocal) return pages::jsonFailure(w, pages::T(r, "user_attach_driver_mismatch"));
  const int64_t limit = settings.maxBytes();
  // The overhead lets a file of exactly the limit through together with its form fields. The
  // file's own size is compared with the bare limit further down.
  if (!r.parseMultipartForm(static_cast<size_t>(limit) + kUploadBodyOverhead).ok())
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::string kind = str::toLower(str::trimSpace(r.formValue("kind")));
  // An unknown or missing kind is treated as a plain attachment, not refused, so the extension
  // rules for attachments apply to it.
  if (!isAttachKind(kind)) kind = std::string(kKindAttachment);
  // Nothing is stored for a document the uploader may not edit.
  const int64_t documentID = formInt(r, "document_id");
  if (!mayBindToDocument(db, *user, documentID)) return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  const http::FormFile* part = r.formFile("file");
  if (!part) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  if (part->size > static_cast<uint64_t>(limit)) return pages::jsonFailure(w, pages::T(r, "user_brolac_file_too_big"));
  if (part->size == 0) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  PartBytes bytes(*part);
  // The hash and the stored file must cover the whole part, so a view of another length than the
  // declared size ends the upload here.
  if (!bytes.ok() || bytes.view().size() != part->size)
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));

  const std::string filename = safeOriginalFilename(part->filename);
  const std::string ext = fileExtension(filename);
  const bool isImage = settings.isImageFilename(filename, part->contentType);
  // The kind "video" is enough by itself, whatever the file name. For the kind "image" the name
  // and content type must agree, or the upload is refused.
  const bool isVideo = kind == kKindVideo || settings.isVideoFilename(filename);
  if (kind == kKindImage && !isImage) return pages::jsonFailure(w, pages::T(r, "user_brolac_image_only"));
  if (!settings.extensionAllowed(ext, kind)) return pages::jsonFailure(w, pages::T(r, "user_attach_ext_not_allowed"));
  const std::string md5 = crypto::md5Hex(bytes.view());
  const std::string root = localAttachRoot();
  auto paths = buildLocalAttachPaths(root, md5, ext, &settings.extensionsFor(kind), clock::nowUnix());
  if (!paths.ok()) return pages::jsonFailure(w, pages::T(r, "user_attach_ext_not_allowed"));
  // Content is stored once: a copy kept in an earlier day's folder is used
  // again instead of a second copy in today's.
  const std::string storedExt = paths.value.diskPath.substr(paths.value.diskPath.rfind('.'));
  // The search uses the extension of the built path, not the one the user sent. Without a hit the
  // path in today's folder stays. This must come before the write and before the payload, since
  // both use the final path.
  if (LocalPaths existing; findLocalAttachCopy(root, md5, storedExt, &existing)) paths.value = std::move(existing);
  if (Error e = writeLocalAttachFile(paths.value.diskPath, bytes.view()); !e.ok()) {
    log::info("[attach/upload] uid={} write failed: {}", user->UserID, e.message());
    return pages::jsonFailure(w, pages::T(r, "user_brolac_upload_failed"));
  }

  // group_id goes into the payload, while document_id and project_id are passed to saveRecord as
  // arguments of their own.
  tv::Map payload = uploadPayload(paths.value, filename, static_cast<int64_t>(part->size), isImage, isVideo, kind,
                                  formInt(r, "group_id"));
  if (Error e = saveRecord(db, user->UserID, documentID, formInt(r, "project_id"), kDriverLocal, payload); !e.ok()) {
    log::info("[attach/store] uid={} err={}", user->UserID, e.message());
    // The file goes with its record: no copy stays that no record names.
    if (Error d = removeUnrecordedLocalContent(db, md5); !d.ok())
      log::info("[attach/upload] uid={} unrecorded file kept: {}", user->UserID, d.message());
    return pages::jsonFailure(w, pages::T(r, "user_attach_record_failed"));
  }
  // A deletion of the last record of the same content may have taken the
  // file away between the write and the record: write it again then.
  if (Error e = writeLocalAttachFile(paths.value.diskPath, bytes.view()); !e.ok()) {
    log::info("[attach/upload] uid={} rewrite failed: {}", user->UserID, e.message());
    return pages::jsonFailure(w, pages::T(r, "user_brolac_upload_failed"));
  }
  // Links become absolute only after the record is saved, so the host name of this request is not
  // part of the payload handed to saveRecord.
  absolutePayloadURLs(requestBaseURL(r), payload, settings);
  pages::jsonResponse(w, true, "", tv::Value(std::move(payload)));
}

// Being signed in is enough here: unlike upload and deletion, the list does not ask for the
// "document:create" permission.
void HandleAPIUserAttachList(W& w, R& r) {
  if (r.method != "GET") return methodNotAllowed(w);
  auto user = session::GetCurrentUser(r);
  if (!user) return pages::jsonFailure(w, pages::T(r, "user_login_required"));
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database not initialized.");
  std::string scope = str::toLower(str::trimSpace(r.queryValue("scope")));
  if (scope.empty()) scope = "all";
  auto rows = listRecords(db, user->UserID, queryInt(r, "document_id"), queryInt(r, "project_id"), scope,
                          queryInt(r, "group_id"));
  if (!rows.ok()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  const UploadSettings settings = UploadSettings::current();
  const auto names = loadGroupNames(db, user->UserID);
  const std::string base = requestBaseURL(r);
  tv::List items;
  for (const Attachment& a : rows.value) {
    tv::Map p = recordPayload(a, &names, settings);
    // Without a known base the links stay as recordPayload made them.
    if (!base.empty()) absolutePayloadURLs(base, p, settings);
    items.emplace_back(std::move(p));
  }
  tv::List groups;
  // A failure to load the groups does not fail the request: the items are still sent, with an
  // empty group list.
  if (auto g = listAttachGroups(*db, user->UserID); g.ok())
    for (const AttachGroup& grp : g.value) groups.push_back(grp.toValue());
  pages::jsonResponse(
      w, true, "",
      tv::Value::object({{"items", tv::Value(std::move(items))}, {"groups", tv::Value(std::move(groups))}}));
}

void HandleAPIUserAttachDelete(W& w, R& r) {
  if (r.method != "POST") return methodNotAllowed(w);
  db::DatabasePtr db;
  auto user = requireUploader(w, r, &db);
  if (!user) return;
  // A body the server has put into a file is refused along with one above 16384 bytes, because
  // only the in-memory body is parsed below.
  if (r.bodyFile || r.body.size() > kDeleteBodyMax) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  tv::Value body;
  if (!json::parse(r.body, body) || !body.isMap()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  const tv::Value& keyValue = body.get("attach_key");
  // A key that is not a JSON string counts as missing, so a number such as 12 is refused and not
  // converted.
  std::string key = keyValue.isString() ? std::string(str::trimSpace(keyValue.asString())) : "";
  if (key.empty()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // Only positive JSON numbers count: 7 stays 7, while -3, the text "7" and a missing field all
  // become 0.
  auto intOf = [&](const char* k) {
    const tv::Value& v = body.get(k);
    int64_t n = v.isNumber() ? tv::toInt64(v) : 0;
    return n > 0 ? n : 0;
  };
  auto deleted = hardDeleteRecordByKey(db, user->UserID, key, intOf("document_id"), intOf("project_id"));
  if (!deleted.ok()) {
    log::info("[attach/delete] uid={} key={} err={}", user->UserID, key, deleted.err.message());
    return pages::jsonFailure(w, pages::T(r, "user_attach_delete_failed"));
  }
  // The call succeeded but reported nothing deleted, which is answered as an invalid request. Only
  // real errors are logged above.
  if (!deleted.value) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  pages::jsonResponse(w, true, "");
}

}  // namespace tv::attach
