/*
 * Saves an upload's payload as the user's attachment record through the current database handle;
 * with no database it returns an error without logging it.
 */
#include "attach/chunk_links.h"

#include "attach/store.h"
#include "base/log.h"
#include "db/database.h"

namespace tv::attach {

Error chunkRecordUpload(const session::UserInfo& user, int64_t documentID, int64_t projectID, std::string_view driver,
                        const Map& p) {
  auto db = db::GetDB();
  if (!db) return Error::make("no database");
  Error e = saveRecord(db, user.UserID, documentID, projectID, driver, p);
  if (!e.ok()) log::info("[attach/store] uid={} err={}", user.UserID, e.message());
  return e;
}

}  // namespace tv::attach
