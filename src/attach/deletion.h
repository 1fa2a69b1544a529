// Hard deletion of attachment records with the clean-up of the stored file.
// The record goes and, when no other record names the same file, the local
// file is set aside inside the same transaction and removed after the
// commit (put back when the commit fails); a file at the image host is
// deleted there first, outside the transaction. A failed clean-up is
// reported and logged, and leaves the record in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "db/database.h"

namespace tv::attach {

// True when a record was deleted; false without an error when there was
// nothing to delete (no table, no such record). The last record of a file at
// the image host goes only once the service deleted the file: a failed
// remote delete is a Remote error ("remote delete: ...") and keeps the record,
// unless forgetRemote is set (the record goes, the failure is logged).
Result<bool> hardDeleteRecordByIDAdmin(const db::DatabasePtr& db, int64_t id, bool forgetRemote = false);
Result<bool> hardDeleteRecordByID(const db::DatabasePtr& db, int64_t userID, int64_t id, bool forgetRemote = false);
// The user's record of the key in the document (documentID > 0), else the
// unbound one of the project.
// Removes every stored copy of the local content with this hash unless a
// record names it (by key or hash), in one transaction with the check: an
// upload whose record could not be written leaves no file behind.
Error removeUnrecordedLocalContent(const db::DatabasePtr& db, std::string_view md5);
// The same for a file just stored at the image host: the service is asked
// to delete it unless a record names its key or file id.
Error removeUnrecordedRemoteFile(const db::DatabasePtr& db, std::string_view key, std::string_view remoteFileID,
                                 std::string_view externalLink);
Result<bool> hardDeleteRecordByKey(const db::DatabasePtr& db, int64_t userID, std::string_view key, int64_t documentID,
                                   int64_t projectID);

}  // namespace tv::attach
