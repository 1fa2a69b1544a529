// The attachment records (table doc_attachments): one row per file a user
// attached in a context (a document, or a project before its document
// exists). All SQL of the table is here; rows become Attachment at this edge.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::attach {

// An attachment record; its fields are the data layer's, which reads records
// beside their documents for the attachment lists.
struct Attachment : data::documents::AttachmentRecord {
  static Attachment fromRow(const tv::Map& row);
  static Attachment of(const data::documents::AttachmentRecord& record);
};

// Whether a table of this handle's prefix exists (information_schema on
// MySQL, sqlite_master on SQLite); an error when the database cannot say.
Result<bool> tableExists(const db::DatabasePtr& db, std::string_view name);
// The same, false without a handle or on a failed probe.
bool tableReady(const db::DatabasePtr& db, std::string_view name);
inline bool recordTableReady(const db::DatabasePtr& db) { return tableReady(db, "doc_attachments"); }

// The payload's values as the record reads them: the text form trimmed
// ("" for absent or null); booleans, non-zero numbers and "1"/"true"/"yes".
std::string payloadString(const tv::Map& payload, std::string_view key);
bool payloadBool(const tv::Map& payload, std::string_view key);
// The payload's id, else its remote_file_id, else "att_" and the current
// Unix nanoseconds (a value of "" or "0" counts as absent).
std::string resolveAttachKey(const tv::Map& payload);

// Inserts the record, or refreshes the active one of the same user, driver,
// key, document and project (in one transaction). An error when the user is
// not set, the table is missing or a statement fails.
Error saveRecord(const db::DatabasePtr& db, int64_t userID, int64_t documentID, int64_t projectID,
                 std::string_view driver, const tv::Map& payload);

// The user's active records, newest first: scope "all" (trimmed, any case)
// gives up to 500 with one row per key; any other scope selects by context
// (document, project's unbound ones, both, or the latest 100). groupID > 0
// keeps that group's rows only. Empty without a user or table.
Result<std::vector<Attachment>> listRecords(const db::DatabasePtr& db, int64_t userID, int64_t documentID,
                                            int64_t projectID, std::string_view scope, int64_t groupID);

// Group id to name over the user's attachment groups (empty when the table
// is missing or the query fails).
std::map<int64_t, std::string> loadGroupNames(const db::DatabasePtr& db, int64_t userID);

// Binds the user's unbound active records of the project to the document
// (the document save calls it); best effort.
void bindRecordsToDocument(const db::DatabasePtr& db, int64_t userID, int64_t documentID, int64_t projectID);

// The active record of a key, highest id first.
std::optional<Attachment> findActiveByKey(const db::DatabasePtr& db, std::string_view key);
// The active local record of a content hash: by highest id, or (latest) by
// the most recent update.
std::optional<Attachment> findActiveLocalByHash(const db::DatabasePtr& db, std::string_view md5);
std::optional<Attachment> latestActiveLocalByHash(const db::DatabasePtr& db, std::string_view md5);

// Deletion steps, run inside one transaction by the deletion.
// The record by id (userID > 0 limits it to that owner), any status.
Result<std::optional<Attachment>> findRecordByID(db::Transaction& tx, int64_t id, int64_t userID);
// The user's record of a key in a document (documentID > 0) or unbound in a project.
Result<std::optional<Attachment>> findRecordByKey(db::Transaction& tx, int64_t userID, std::string_view key,
                                                  int64_t documentID, int64_t projectID);
Result<int64_t> deleteRecordRow(db::Transaction& tx, int64_t id, int64_t userID);
// Whether any record still names the key, or (for the driver) the file id.
// lockRows (MySQL) takes locking reads, so an upload of the same file waits
// until the deletion has ended.
Result<bool> storedFileStillNamed(db::Transaction& tx, std::string_view key, std::string_view driver,
                                  std::string_view fileRef, bool lockRows);

}  // namespace tv::attach
