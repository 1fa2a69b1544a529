/*
 * Answers the JSON requests that list, create, rename, delete and fill attachment groups. Each
 * handler checks the method, then the user, then the body, and only then the database, so a
 * refused request changes nothing. The list needs just a logged-in user; the changing handlers go
 * through requireAttachWriter. The SQL is left to the functions of groups.h, which always get the
 * current user's id and never one from the body. Their errors are turned into translated messages,
 * without the database's own text.
 */
#include "attach/groups_api.h"

#include "attach/chunk.h"
#include "attach/groups.h"
#include "attach/handlers.h"
#include "attach/imagehost_body.h"
#include "base/clock.h"
#include "base/strings.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The batch limit is larger because that body carries a whole list of keys.
constexpr size_t kBodyLimit = 16384;
constexpr size_t kBatchBodyLimit = 65536;

// On a mismatch the 405 reply is already written, so the caller must return without writing
// another.
bool methodIs(W& w, R& r, std::string_view m) {
  if (r.method == m) return true;
  http::error(w, "method", 405);
  return false;
}

// The condition is never true, so no row is counted; the statement still fails when the table is
// missing, and that is all being asked.
bool docAttachmentsReady(db::Database& db) {
  auto r = db.GetOnePrepared("SELECT COUNT(*) FROM " + db.table("doc_attachments") + " WHERE 1 = 0");
  return r.ok();
}

}  // namespace

// Replaces the first "%d" with the first count and the next with the second. The translated text
// is never used as a format string, so a translation with one placeholder, none, or a stray "%"
// does no harm. "%d done, %d failed" with 3 and 2 gives "3 done, 2 failed".
std::string fillCounts(std::string text, int64_t first, int64_t second) {
  for (int64_t n : {first, second}) {
    auto at = text.find("%d");
    if (at == std::string::npos) break;
    text.replace(at, 2, std::to_string(n));
  }
  return text;
}

void HandleAPIUserAttachGroups(W& w, R& r) {
  if (!methodIs(w, r, "GET")) return;
  auto user = session::GetCurrentUser(r);
  if (!user) return pages::jsonFailure(w, pages::T(r, "user_login_required"));
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database not initialized.");
  // A missing table gives an empty list rather than an error, so the client then sees success with
  // no groups; only a failed query reaches the failure reply.
  auto groups = listAttachGroups(*db, user->UserID);
  if (!groups.ok()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  List out;
  for (const auto& g : groups.value) out.push_back(g.toValue());
  pages::jsonResponse(w, true, "", Value::object({{"groups", Value(std::move(out))}}));
}

void HandleAPIUserAttachGroupCreate(W& w, R& r) {
  if (!methodIs(w, r, "POST")) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto body = readJSONObject(r, kBodyLimit);
  std::string name;
  int64_t projectID = 0, sortOrder = 0;
  // The order matters: body is tested before it is dereferenced, and the || stops at the first
  // field that can't be read.
  if (!body || !textField(*body, "name", name) || !intField(*body, "project_id", projectID) ||
      !intField(*body, "sort_order", sortOrder))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  // Normalising comes before the empty test, so a name made only of white space gets the "name
  // required" message.
  name = normalizeGroupName(name);
  if (name.empty()) return pages::jsonFailure(w, pages::T(r, "user_attach_group_name_required"));
  auto db = db::GetDB();
  // createAttachGroup does not look for the table itself; without this test a missing one would be
  // reported as a general creation failure.
  if (!db || !attachGroupTableReady(*db)) return pages::jsonFailure(w, pages::T(r, "user_attachments_table_missing"));
  const int64_t now = clock::nowUnix();
  auto id = createAttachGroup(*db, user->UserID, projectID, name, sortOrder, now);
  if (!id.ok() || id.value <= 0) return pages::jsonFailure(w, pages::T(r, "user_attach_group_create_failed"));
  // The reply is built from the values just inserted instead of reading the row back. attachCount
  // stays 0, which is right for a new group, and sharing one now makes the times match the stored
  // ones.
  AttachGroup g;
  g.id = id.value;
  g.name = name;
  g.projectID = projectID;
  g.sortOrder = sortOrder;
  g.createdAt = g.updatedAt = now;
  pages::jsonResponse(w, true, pages::T(r, "user_attach_group_created_ok"), g.toValue());
}

void HandleAPIUserAttachGroupUpdate(W& w, R& r) {
  if (!methodIs(w, r, "POST")) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto body = readJSONObject(r, kBodyLimit);
  std::string name;
  int64_t id = 0, sortOrder = 0;
  if (!body || !intField(*body, "id", id) || !textField(*body, "name", name) ||
      !intField(*body, "sort_order", sortOrder))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  name = normalizeGroupName(name);
  // Unlike creation, an empty name gets the same general message as a bad id.
  if (id <= 0 || name.empty()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  auto db = db::GetDB();
  if (!db || !attachGroupTableReady(*db)) return pages::jsonFailure(w, pages::T(r, "user_attachments_table_missing"));
  auto changed = updateAttachGroup(*db, user->UserID, id, name, sortOrder, clock::nowUnix());
  // False without an error means no row was changed, for instance because the id is unknown or
  // belongs to another user. The client gets the same message as for a failed statement.
  if (!changed.ok() || !changed.value) return pages::jsonFailure(w, pages::T(r, "user_attach_group_update_failed"));
  pages::jsonResponse(w, true, pages::T(r, "user_attach_group_updated_ok"),
                      Value::object({{"id", id}, {"name", name}}));
}

void HandleAPIUserAttachGroupDelete(W& w, R& r) {
  if (!methodIs(w, r, "POST")) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto body = readJSONObject(r, kBodyLimit);
  int64_t id = 0;
  // id is compared last because intField has to fill it first; until then it is 0.
  if (!body || !intField(*body, "id", id) || id <= 0) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  auto db = db::GetDB();
  if (!db || !attachGroupTableReady(*db)) return pages::jsonFailure(w, pages::T(r, "user_attachments_table_missing"));
  // The attachments themselves survive: deleteAttachGroup only takes them out of the group.
  // Repeating the request for a deleted group finds no row and is answered as a failure.
  auto deleted = deleteAttachGroup(*db, user->UserID, id, clock::nowUnix());
  if (!deleted.ok() || !deleted.value) return pages::jsonFailure(w, pages::T(r, "user_attach_group_delete_failed"));
  pages::jsonResponse(w, true, pages::T(r, "user_attach_group_deleted_ok"));
}

void HandleAPIUserAttachAssignGroup(W& w, R& r) {
  if (!methodIs(w, r, "POST")) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto body = readJSONObject(r, kBodyLimit);
  std::string key;
  int64_t groupID = 0, documentID = 0, projectID = 0;
  if (!body || !textField(*body, "attach_key", key) || !intField(*body, "group_id", groupID) ||
      !intField(*body, "document_id", documentID) || !intField(*body, "project_id", projectID))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  key = std::string(str::trimSpace(key));
  if (key.empty()) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  auto db = db::GetDB();
  // The document id comes from the client, so the right to use it is checked before it can select
  // rows. This also means a refusal is reported ahead of a missing table.
  if (!mayBindToDocument(db, *user, documentID)) return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  if (!db || !docAttachmentsReady(*db)) return pages::jsonFailure(w, pages::T(r, "user_attachments_table_missing"));
  // Negative document and project ids become 0, meaning no narrowing by that field. groupID is
  // passed as it came, because assignAttachmentToGroup itself takes 0 or less as "out of any
  // group".
  auto changed = assignAttachmentToGroup(*db, user->UserID, key, groupID, std::max<int64_t>(documentID, 0),
                                         std::max<int64_t>(projectID, 0), clock::nowUnix());
  if (!changed.ok() || !changed.value) return pages::jsonFailure(w, pages::T(r, "user_attach_group_assign_failed"));
  pages::jsonResponse(w, true, pages::T(r, "user_attach_group_assigned_ok"));
}

void HandleAPIUserAttachBatchAssignGroup(W& w, R& r) {
  if (!methodIs(w, r, "POST")) return;
  auto user = requireAttachWriter(w, r);
  if (!user) return;
  auto body = readJSONObject(r, kBatchBodyLimit);
  std::vector<std::string> keys;
  int64_t groupID = 0, documentID = 0, projectID = 0;
  if (!body || !textListField(*body, "attach_keys", keys) || !intField(*body, "group_id", groupID) ||
      !intField(*body, "document_id", documentID) || !intField(*body, "project_id", projectID))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  if (keys.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_selection"));
  auto db = db::GetDB();
  if (!mayBindToDocument(db, *user, documentID)) return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  if (!db || !docAttachmentsReady(*db)) return pages::jsonFailure(w, pages::T(r, "user_attachments_table_missing"));
  // Checked once up front, so a bad group is refused in one reply without counts, instead of
  // failing key by key. assignAttachmentToGroup repeats the check for each key, which covers a
  // group deleted during the loop.
  if (groupID > 0 && !getAttachGroupByID(*db, user->UserID, groupID))
    return pages::jsonFailure(w, pages::T(r, "user_attach_group_assign_failed"));
  const int64_t now = clock::nowUnix();
  int64_t ok = 0, failed = 0;
  // Each key is updated on its own: a failure does not stop the loop, and earlier changes stay. A
  // key listed twice is tried and counted twice, so the two counts always add up to the number of
  // keys sent.
  for (const auto& k : keys) {
    std::string key(str::trimSpace(k));
    if (key.empty()) {
      ++failed;
      continue;
    }
    auto changed = assignAttachmentToGroup(*db, user->UserID, key, groupID, std::max<int64_t>(documentID, 0),
                                           std::max<int64_t>(projectID, 0), now);
    if (changed.ok() && changed.value) ++ok;
    else ++failed;
  }
  Value counts = Value::object({{"success_count", ok}, {"fail_count", failed}});
  // Only a batch in which nothing succeeded is a failure. Of five keys with one blank and one
  // unknown, three succeed: the reply is a success with counts 3 and 2 and the partial message.
  // Both outcomes carry the counts, so the client can show them either way.
  if (ok == 0) return pages::jsonResponse(w, false, pages::T(r, "user_attach_group_assign_failed"), counts);
  std::string msg = failed == 0 ? pages::T(r, "user_attach_group_assigned_ok")
                                : fillCounts(pages::T(r, "user_attachments_batch_assigned_partial"), ok, failed);
  pages::jsonResponse(w, true, msg, counts);
}

}  // namespace tv::attach
