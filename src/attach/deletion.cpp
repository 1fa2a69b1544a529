#include "attach/deletion.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "attach/imagehost.h"
#include "attach/local_store.h"
#include "attach/store.h"
#include "attach/upload_settings.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/transaction.h"

namespace tv::attach {

namespace {

using Finder = std::function<Result<std::optional<Attachment>>(db::Transaction&)>;

// The stored file of a local record: the first of its links that is a
// public path under the root, else the file found by its hash.
std::string localDiskPath(const Attachment& a, const std::string& root) {
  for (const std::string* l : {&a.embedURL, &a.externalLink, &a.directLink}) {
    std::string_view t = str::trimSpace(*l);
    if (t.empty()) continue;
    std::string disk;
    if (validateAttachPublicPath(t, root, &disk)) return disk;
  }
  std::string ref(str::trimSpace(a.remoteFileID));
  if (ref.empty()) ref = localAttachHashFromKey(a.attachKey);
  std::string disk;
  if (!ref.empty() && findLocalAttachDiskPathByHash(root, ref, &disk, nullptr)) return disk;
  return "";
}

// The image host deletes its file before the record goes, so a failure keeps
// the record unless the caller forgets it. That call is made outside any
// transaction: a first pass that finds the record to be the file's last is
// rolled back, the service is asked, and a second pass deletes the record.
Result<bool> hardDelete(const db::DatabasePtr& db, int64_t userID, const Finder& find, bool forgetRemote = false) {
  if (!db || !recordTableReady(db)) return {false, {}};
  bool remoteDone = false;
  for (int pass = 0; pass < 2; ++pass) {
    auto tx = db::Transaction::Begin(db);
    if (!tx.ok()) return {false, tx.err};
    auto found = find(tx.value);
    if (!found.ok()) return {false, found.err};
    if (!found.value || found.value->id <= 0) return {false, {}};
    const Attachment a = *found.value;
    auto removed = deleteRecordRow(tx.value, a.id, userID);
    if (!removed.ok()) return {false, removed.err};
    if (removed.value == 0) return {false, {}};

    const bool remote = str::trimSpace(a.driver) == kDriverImageHost;
    const std::string key(str::trimSpace(a.attachKey));
    std::string ref(str::trimSpace(a.remoteFileID));
    if (remote) {
      ref = imagehost::resolveRecordFileID(a.attachKey, a.remoteFileID, a.externalLink);
    } else if (ref.empty()) {
      ref = localAttachHashFromKey(key);
    }
    const bool mysql = db->dialect() == db::Dialect::MySQL;
    auto named = storedFileStillNamed(tx.value, key, remote ? kDriverImageHost : kDriverLocal, ref, mysql);
    if (!named.ok()) return {false, named.err};

    if (remote && !named.value && !ref.empty() && !remoteDone) {
      tx.value = db::Transaction();  // rolls the first pass back before the service is called
      UploadSettings s = UploadSettings::current();
      Error e = s.imageHost ? imagehost::Client(s.imageHost->baseURL, s.imageHost->apiKey).deleteFile(ref)
                            : Error::make("brolac not configured");
      if (!e.ok()) {
        log::info("[brolac/delete] id={} file_id={} err={}{}", a.id, ref, e.message(),
                  forgetRemote ? " (record forgotten)" : " (record kept)");
        if (!forgetRemote) return {false, errorf("remote delete: {}", e.message())};
      }
      remoteDone = true;
      continue;
    }

    // The local file is moved out of its public name before the commit, so a
    // failed move keeps the record, and a failed commit can put it back.
    std::string disk, aside;
    if (!remote && !named.value) {
      disk = localDiskPath(a, localAttachRoot());
      if (!disk.empty()) {
        aside = fs::dirName(disk) + "/." + fs::baseName(disk) + ".deleting-" + crypto::randomHex(6);
        if (::rename(disk.c_str(), aside.c_str()) != 0) {
          if (errno != ENOENT) {
            Error e = errorf("set aside {}: {}", disk, std::strerror(errno));
            log::info("[attach/delete] id={} {}", a.id, e.message());
            return {false, e};
          }
          aside.clear();
        }
      }
    }
    if (Error e = tx.value.Commit(); !e.ok()) {
      if (!aside.empty() && ::rename(aside.c_str(), disk.c_str()) != 0)
        log::info("[attach/delete] id={} could not restore {}: {}", a.id, disk, std::strerror(errno));
      return {false, e};
    }
    if (!aside.empty()) {
      if (Error e = removeLocalAttachFile(aside); !e.ok()) log::info("[attach/delete] id={} {}", a.id, e.message());
    }
    return {true, {}};
  }
  return {false, Error::make("attachment deletion did not settle")};
}

}  // namespace

Result<bool> hardDeleteRecordByIDAdmin(const db::DatabasePtr& db, int64_t id, bool forgetRemote) {
  if (id <= 0) return {false, {}};
  return hardDelete(db, 0, [id](db::Transaction& tx) { return findRecordByID(tx, id, 0); }, forgetRemote);
}

Result<bool> hardDeleteRecordByID(const db::DatabasePtr& db, int64_t userID, int64_t id, bool forgetRemote) {
  if (id <= 0 || userID <= 0) return {false, {}};
  return hardDelete(
      db, userID, [id, userID](db::Transaction& tx) { return findRecordByID(tx, id, userID); }, forgetRemote);
}

Result<bool> hardDeleteRecordByKey(const db::DatabasePtr& db, int64_t userID, std::string_view key,
                                   int64_t documentID, int64_t projectID) {
  std::string k(str::trimSpace(key));
  if (userID <= 0 || k.empty()) return {false, {}};
  int64_t doc = documentID > 0 ? documentID : 0, project = projectID > 0 ? projectID : 0;
  return hardDelete(db, userID, [&](db::Transaction& tx) { return findRecordByKey(tx, userID, k, doc, project); });
}

}  // namespace tv::attach
