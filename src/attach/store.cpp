/*
 * Reads and writes the attachment records, where status 1 marks an active row and document_id 0
 * one not yet bound to a document. Functions given a database handle check it for null, and
 * several also probe for the table first. Functions given a transaction leave the commit to their
 * caller, so a deletion can find a row, remove it and ask whether the stored file is still named
 * as one unit. Saving goes through the payload readers, which turn absent values into empty text,
 * false or a default.
 */
#include "attach/store.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "attach/extension_rules.h"
#include "base/clock.h"
#include "base/strings.h"
#include "db/row.h"

namespace tv::attach {

namespace {

constexpr std::string_view kTable = "doc_attachments";

// Null and blank values both come out as "", so callers need only one test for a missing value.
std::string textOf(const tv::Value& v) {
  if (v.isNull()) return "";
  return std::string(str::trimSpace(v.text()));
}

std::vector<Attachment> fromRows(const db::Rows& rows) {
  std::vector<Attachment> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(Attachment::fromRow(r));
  return out;
}

// A failed query and a missing row both become nullopt. Where the difference matters, the finders
// that take a transaction keep the error.
std::optional<Attachment> firstOf(Result<std::optional<tv::Map>> r) {
  if (!r.ok() || !r.value) return std::nullopt;
  return Attachment::fromRow(*r.value);
}

}  // namespace

Attachment Attachment::fromRow(const tv::Map& m) { return of(data::documents::attachmentRecordOf(m)); }

// Only the base part is assigned. Attachment adds no fields of its own, so nothing is left unset;
// a field added to it would need filling here.
Attachment Attachment::of(const data::documents::AttachmentRecord& record) {
  Attachment a;
  static_cast<data::documents::AttachmentRecord&>(a) = record;
  return a;
}

// The name is looked up with the handle's prefix and bound as a value. On MySQL, DATABASE() limits
// the count to the current schema, as a table of the same name in another schema would otherwise
// count.
Result<bool> tableExists(const db::DatabasePtr& db, std::string_view name) {
  if (!db) return {false, Error::make("database not initialized")};
  std::string table = db->table(name);
  Result<tv::Value> r =
      db->dialect() == db::Dialect::SQLite
          ? db->GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
          : db->GetOnePrepared(
                "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
                {table});
  if (!r.ok()) return {false, r.err};
  return {tv::toInt64(r.value) > 0, {}};
}

// Nothing is remembered between calls, so a table created later is noticed, at the cost of one
// query per call.
bool tableReady(const db::DatabasePtr& db, std::string_view name) {
  auto r = tableExists(db, name);
  return r.ok() && r.value;
}

std::string payloadString(const tv::Map& payload, std::string_view key) {
  auto it = payload.find(key);
  return it == payload.end() ? "" : textOf(it->second);
}

// Booleans and numbers are judged by value, and the rest by trimmed, lowercased text: " TRUE " is
// true, while "on" is false.
bool payloadBool(const tv::Map& payload, std::string_view key) {
  auto it = payload.find(key);
  if (it == payload.end() || it->second.isNull()) return false;
  const tv::Value& v = it->second;
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) return tv::toInt64(v) != 0;
  std::string s = str::toLower(str::trimSpace(v.text()));
  return s == "1" || s == "true" || s == "yes";
}

// An id of "0" with a remote_file_id of "abc" gives "abc". With neither, the key comes from the
// clock, so saving the same payload again makes a new record and does not refresh the first.
std::string resolveAttachKey(const tv::Map& payload) {
  for (const char* k : {"id", "remote_file_id"}) {
    std::string v = payloadString(payload, k);
    if (!v.empty() && v != "0") return v;
  }
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("att_{}", ns);
}

// The row is looked up and written inside one transaction, and only the last line commits. The
// same file attached in another document or project has a row of its own, because both ids are
// part of the lookup.
Error saveRecord(const db::DatabasePtr& db, int64_t userID, int64_t documentID, int64_t projectID,
                 std::string_view driver, const tv::Map& payload) {
  if (!db) return Error::make("database not initialized");
  if (userID <= 0) return Error::make("no user for the attachment record");
  if (!recordTableReady(db)) return Error::make("attachment table missing");
  const std::string key = resolveAttachKey(payload);
  const int64_t now = clock::nowUnix();
  std::string kind = payloadString(payload, "kind");
  if (kind.empty()) kind = std::string(kKindAttachment);
  // A name longer than the column is cut (keeping its extension), never refused.
  std::string filename = fitFilename(payloadString(payload, "filename"));
  if (filename.empty()) filename = "file";
  // The embed link falls back to the external link so that a record with either one has an address
  // to open. The external link is still stored in its own column.
  std::string embed = payloadString(payload, "embed_url");
  if (embed.empty()) embed = payloadString(payload, "external_link");
  // An absent number is stored as 0, on a refresh as well as on an insert.
  auto intOf = [&](std::string_view k) -> int64_t {
    auto it = payload.find(k);
    return it == payload.end() ? 0 : tv::toInt64(it->second);
  };
  const int64_t isImage = payloadBool(payload, "is_image") ? 1 : 0;

  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return tx.err;
  const std::string t = db->table(kTable);
  auto found = tx.value.QueryRow(
      "SELECT id FROM " + t +
          " WHERE user_id = ? AND driver = ? AND attach_key = ? AND document_id = ? AND project_id = ? AND status = 1",
      {userID, driver, key, documentID, projectID});
  if (!found.ok()) return found.err;
  // The order is that of the SET list in the UPDATE below, and the INSERT picks values out by
  // position. A column added or moved here has to be changed in both statements.
  db::Args common{filename,
                  intOf("size_bytes"),
                  kind,
                  isImage,
                  intOf("group_id"),
                  embed,
                  payloadString(payload, "external_link"),
                  payloadString(payload, "direct_link"),
                  payloadString(payload, "thumb_url"),
                  payloadString(payload, "detail_slug"),
                  payloadString(payload, "remote_file_id")};
  if (found.value) {
    db::Args args = common;
    args.push_back(now);
    // The id goes last because its placeholder stands in the WHERE clause, after all the SET
    // values.
    args.push_back(db::Row(*found.value).int64("id"));
    auto r = tx.value.Exec("UPDATE " + t +
                               " SET filename = ?, size_bytes = ?, kind = ?, is_image = ?, group_id = ?, embed_url = ?,"
                               " external_link = ?, direct_link = ?, thumb_url = ?, detail_slug = ?,"
                               " remote_file_id = ?, updated_at = ? WHERE id = ?",
                           args);
    if (!r.ok()) return r.err;
  } else {
    // In the INSERT the group comes fourth, so it is passed here and left out of the shared
    // values: positions 0 to 3 follow the key, then 5 to 10. With the two times that makes 6 + 4 +
    // 6 + 2 = 18 values for 18 placeholders; status is the literal 1.
    db::Args args{userID, documentID, projectID, intOf("group_id"), driver, key};
    args.insert(args.end(), {common[0], common[1], common[2], common[3]});
    args.insert(args.end(), common.begin() + 5, common.end());
    // Creation and update time start out equal; a refresh later moves only the update time.
    args.push_back(now);
    args.push_back(now);
    auto r = tx.value.Insert("INSERT INTO " + t +
                                 " (user_id, document_id, project_id, group_id, driver, attach_key, filename,"
                                 " size_bytes, kind, is_image, embed_url, external_link, direct_link, thumb_url,"
                                 " detail_slug, remote_file_id, status, created_at, updated_at)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
                             args);
    if (!r.ok()) return r.err;
  }
  return tx.value.Commit();
}

Result<std::vector<Attachment>> listRecords(const db::DatabasePtr& db, int64_t userID, int64_t documentID,
                                            int64_t projectID, std::string_view scope, int64_t groupID) {
  // A missing user or table is an empty success, not an error; only a failed query is reported as
  // one.
  if (!db || userID <= 0 || !recordTableReady(db)) return {{}, {}};
  const std::string t = db->table(kTable);
  const std::string s = str::toLower(str::trimSpace(scope));
  std::string sql = "SELECT * FROM " + t + " WHERE user_id = ? AND status = 1";
  db::Args args{userID};
  bool dedupe = false;
  // This scope ignores the document and project ids. The limit applies to rows before duplicates
  // and other groups are dropped, so fewer than 500 may come back.
  if (s == "all") {
    sql += " ORDER BY updated_at DESC, id DESC LIMIT 500";
    dedupe = true;
  } else if (documentID > 0 && projectID > 0) {
    // Files attached to the project before the document was first saved still have document_id 0,
    // so they are listed beside the document's own.
    sql += " AND (document_id = ? OR (document_id = 0 AND project_id = ?)) ORDER BY updated_at DESC, id DESC";
    args.insert(args.end(), {documentID, projectID});
  } else if (documentID > 0) {
    sql += " AND document_id = ? ORDER BY updated_at DESC, id DESC";
    args.push_back(documentID);
  } else if (projectID > 0) {
    sql += " AND document_id = 0 AND project_id = ? ORDER BY updated_at DESC, id DESC";
    args.push_back(projectID);
  } else {
    sql += " ORDER BY updated_at DESC, id DESC LIMIT 100";
  }
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<Attachment> out;
  std::set<std::string> seen;
  for (Attachment& a : fromRows(rows.value)) {
    if (dedupe) {
      // Rows come newest first, so the first one seen for a key is its latest. A row without a key
      // is told apart by its id, such as id_17, or all such rows would collapse into one.
      std::string id = std::string(str::trimSpace(a.attachKey));
      if (id.empty()) id = fmt::format("id_{}", a.id);
      if (!seen.insert(id).second) continue;
    }
    // This runs after the duplicates are dropped, so the newest record of a key decides its group.
    // If that one is in group 2 and an older one in group 5, asking for group 5 shows neither.
    if (groupID > 0 && a.groupID != groupID) continue;
    out.push_back(std::move(a));
  }
  return {std::move(out), {}};
}

std::map<int64_t, std::string> loadGroupNames(const db::DatabasePtr& db, int64_t userID) {
  std::map<int64_t, std::string> out;
  if (!db || userID <= 0 || !tableReady(db, "attach_groups")) return out;
  auto rows = db->GetAllPrepared("SELECT id, name FROM " + db->table("attach_groups") + " WHERE user_id = ?", {userID});
  if (!rows.ok()) return out;
  for (const auto& m : rows.value) {
    db::Row r(m);
    // A row without a positive id is skipped, as group id 0 means no group filter in listRecords.
    if (int64_t id = r.int64("id"); id > 0) out[id] = r.text("name");
  }
  return out;
}

// Only rows with document_id 0 are touched, so repeated calls are harmless and a file bound to one
// document is never moved to another. A documentID of 0 is turned away because it is the mark of
// an unbound row.
void bindRecordsToDocument(const db::DatabasePtr& db, int64_t userID, int64_t documentID, int64_t projectID) {
  if (!db || userID <= 0 || documentID <= 0 || projectID <= 0 || !recordTableReady(db)) return;
  tv::ignoreError(db->UpdatePrepared("UPDATE " + db->table(kTable) +
                                         " SET document_id = ?, updated_at = ? WHERE user_id = ? AND project_id = ?"
                                         " AND document_id = 0 AND status = 1",
                                     {documentID, clock::nowUnix(), userID, projectID}));
}

// A key can have several active rows, one per user, document or project, so the order decides
// which is returned. The owner is not part of the condition.
std::optional<Attachment> findActiveByKey(const db::DatabasePtr& db, std::string_view key) {
  if (!db) return std::nullopt;
  return firstOf(db->GetRowPrepared(
      "SELECT * FROM " + db->table(kTable) + " WHERE status = 1 AND attach_key = ? ORDER BY id DESC", {key}));
}

std::optional<Attachment> findActiveLocalByHash(const db::DatabasePtr& db, std::string_view md5) {
  if (!db) return std::nullopt;
  return firstOf(
      db->GetRowPrepared("SELECT * FROM " + db->table(kTable) +
                             " WHERE status = 1 AND driver = 'local' AND remote_file_id = ? ORDER BY id DESC",
                         {md5}));
}

// Unlike findActiveLocalByHash, this also accepts a row that carries the hash only in its key, as
// "local_" and the hash.
std::optional<Attachment> latestActiveLocalByHash(const db::DatabasePtr& db, std::string_view md5) {
  if (!db) return std::nullopt;
  return firstOf(db->GetRowPrepared(
      "SELECT * FROM " + db->table(kTable) +
          " WHERE status = 1 AND driver = 'local' AND (remote_file_id = ? OR attach_key = ?) ORDER BY updated_at DESC",
      {md5, "local_" + std::string(md5)}));
}

// No row is a success with an empty value, so the caller can tell a record already gone from a
// failed query.
Result<std::optional<Attachment>> findRecordByID(db::Transaction& tx, int64_t id, int64_t userID) {
  std::string sql = "SELECT * FROM " + tx.table(kTable) + " WHERE id = ?";
  db::Args args{id};
  if (userID > 0) {
    sql += " AND user_id = ?";
    args.push_back(userID);
  }
  auto r = tx.QueryRow(sql, args);
  if (!r.ok()) return {std::nullopt, r.err};
  if (!r.value) return {std::nullopt, {}};
  return {Attachment::fromRow(*r.value), {}};
}

// With a document id the project id is ignored. Without one, only the project's unbound rows
// match, so a record bound to a document is not picked up by mistake. Status is not tested.
Result<std::optional<Attachment>> findRecordByKey(db::Transaction& tx, int64_t userID, std::string_view key,
                                                  int64_t documentID, int64_t projectID) {
  Result<std::optional<tv::Map>> r;
  if (documentID > 0) {
    r = tx.QueryRow("SELECT * FROM " + tx.table(kTable) + " WHERE user_id = ? AND attach_key = ? AND document_id = ?",
                    {userID, key, documentID});
  } else {
    r = tx.QueryRow("SELECT * FROM " + tx.table(kTable) +
                        " WHERE user_id = ? AND attach_key = ? AND project_id = ? AND document_id = 0",
                    {userID, key, projectID});
  }
  if (!r.ok()) return {std::nullopt, r.err};
  if (!r.value) return {std::nullopt, {}};
  return {Attachment::fromRow(*r.value), {}};
}

// The row is removed outright, not marked through its status, so storedFileStillNamed no longer
// counts it afterwards.
Result<int64_t> deleteRecordRow(db::Transaction& tx, int64_t id, int64_t userID) {
  std::string sql = "DELETE FROM " + tx.table(kTable) + " WHERE id = ?";
  db::Args args{id};
  if (userID > 0) {
    sql += " AND user_id = ?";
    args.push_back(userID);
  }
  return tx.Exec(sql, args);
}

// Within a deletion this belongs after deleteRecordRow in the same transaction; before it, the
// record being deleted would itself count as naming the file. Status is not tested, so an inactive
// row keeps the file too.
Result<bool> storedFileStillNamed(db::Transaction& tx, std::string_view key, std::string_view driver,
                                  std::string_view fileRef, bool lockRows) {
  const std::string t = tx.table(kTable);
  // FOR UPDATE is not SQLite syntax, so lockRows must stay false there.
  const std::string tail = lockRows ? " LIMIT 1 FOR UPDATE" : " LIMIT 1";
  if (!key.empty()) {
    auto r = tx.Query("SELECT id FROM " + t + " WHERE attach_key = ?" + tail, {key});
    if (!r.ok()) return {false, r.err};
    if (!r.value.empty()) return {true, {}};
  }
  // An empty file id is skipped because it would match any row of the driver that has none. The
  // driver is part of the condition, as the same id under another driver is a different file.
  if (!fileRef.empty()) {
    auto r = tx.Query("SELECT id FROM " + t + " WHERE driver = ? AND remote_file_id = ?" + tail, {driver, fileRef});
    if (!r.ok()) return {false, r.err};
    if (!r.value.empty()) return {true, {}};
  }
  return {false, {}};
}

}  // namespace tv::attach
