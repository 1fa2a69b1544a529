#include "attach/deletion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// The stored files of a local record: the first of its links that is a
// public path under the root, and every copy of its content (the same hash
// in any day folder, whatever the extension).
std::vector<std::string> localDiskPaths(const Attachment& a, const std::string& root, const std::string& md5) {
  std::vector<std::string> out;
  for (const std::string* l : {&a.embedURL, &a.externalLink, &a.directLink}) {
    std::string_view t = str::trimSpace(*l);
    if (t.empty()) continue;
    std::string disk;
    if (validateAttachPublicPath(t, root, &disk)) {
      out.push_back(std::move(disk));
      break;
    }
  }
  for (LocalPaths& p : findLocalAttachCopiesByHash(root, md5))
    if (std::find(out.begin(), out.end(), p.diskPath) == out.end()) out.push_back(std::move(p.diskPath));
  return out;
}

// Files moved out of their public names before a commit: removed after it,
// or put back when it fails.
class SetAside {
 public:
  // Moves each file to a hidden name in its folder; a file already gone is
  // skipped. On a failure the ones moved so far go back.
  Error move(const std::vector<std::string>& files, int64_t id) {
    for (const std::string& disk : files) {
      std::string aside = fs::dirName(disk) + "/." + fs::baseName(disk) + ".deleting-" + crypto::randomHex(6);
      if (::rename(disk.c_str(), aside.c_str()) == 0) {
        moved_.emplace_back(disk, std::move(aside));
        continue;
      }
      if (errno == ENOENT) continue;
      Error e = errorf("set aside {}: {}", disk, std::strerror(errno));
      log::info("[attach/delete] id={} {}", id, e.message());
      putBack(id);
      return e;
    }
    return {};
  }
  void putBack(int64_t id) {
    for (const auto& [disk, aside] : moved_)
      if (::rename(aside.c_str(), disk.c_str()) != 0)
        log::info("[attach/delete] id={} could not restore {}: {}", id, disk, std::strerror(errno));
    moved_.clear();
  }
  void remove(int64_t id) {
    for (const auto& [disk, aside] : moved_)
      if (Error e = removeLocalAttachFile(aside); !e.ok()) log::info("[attach/delete] id={} {}", id, e.message());
    moved_.clear();
  }

 private:
  std::vector<std::pair<std::string, std::string>> moved_;
};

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
        if (!forgetRemote) return {false, errorf(ErrorKind::Remote, "remote delete: {}", e.message())};
      }
      remoteDone = true;
      continue;
    }

    // The last record of local content takes every copy of it along. The
    // files are moved out of their public names before the commit, so a
    // failed move keeps the record, and a failed commit can put them back.
    SetAside aside;
    if (!remote && !named.value) {
      if (Error e = aside.move(localDiskPaths(a, localAttachRoot(), ref), a.id); !e.ok()) return {false, e};
    }
    if (Error e = tx.value.Commit(); !e.ok()) {
      aside.putBack(a.id);
      return {false, e};
    }
    aside.remove(a.id);
    return {true, {}};
  }
  return {false, Error::make("attachment deletion did not settle")};
}

}  // namespace

Error removeUnrecordedLocalContent(const db::DatabasePtr& db, std::string_view md5) {
  const std::string h(str::trimSpace(md5));
  if (!db || h.empty()) return {};
  // Without the records table no record can name the content: its copies
  // go, or nothing could ever remove them.
  if (auto exists = tableExists(db, "doc_attachments"); exists.ok() && !exists.value) {
    for (const LocalPaths& p : findLocalAttachCopiesByHash(localAttachRoot(), h))
      if (Error e = removeLocalAttachFile(p.diskPath); !e.ok()) return e;
    return {};
  }
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return tx.err;
  auto named = storedFileStillNamed(tx.value, std::string(kLocalKeyPrefix) + h, kDriverLocal, h,
                                    db->dialect() == db::Dialect::MySQL);
  if (!named.ok()) return named.err;
  if (named.value) return {};
  std::vector<std::string> files;
  for (LocalPaths& p : findLocalAttachCopiesByHash(localAttachRoot(), h)) files.push_back(std::move(p.diskPath));
  SetAside aside;
  if (Error e = aside.move(files, 0); !e.ok()) return e;
  if (Error e = tx.value.Commit(); !e.ok()) {
    aside.putBack(0);
    return e;
  }
  aside.remove(0);
  return {};
}

Error removeUnrecordedRemoteFile(const db::DatabasePtr& db, std::string_view key, std::string_view remoteFileID,
                                 std::string_view externalLink) {
  const std::string id = imagehost::resolveRecordFileID(key, remoteFileID, externalLink);
  if (!db || id.empty()) return {};
  {
    auto tx = db::Transaction::Begin(db);
    if (!tx.ok()) return tx.err;
    auto named = storedFileStillNamed(tx.value, std::string(str::trimSpace(key)), kDriverImageHost, id, false);
    if (!named.ok()) return named.err;
    if (named.value) return {};
  }
  UploadSettings s = UploadSettings::current();
  if (!s.imageHost) return Error::make("brolac not configured");
  return imagehost::Client(s.imageHost->baseURL, s.imageHost->apiKey).deleteFile(id);
}

Result<bool> hardDeleteRecordByIDAdmin(const db::DatabasePtr& db, int64_t id, bool forgetRemote) {
  if (id <= 0) return {false, {}};
  return hardDelete(
      db, 0, [id](db::Transaction& tx) { return findRecordByID(tx, id, 0); }, forgetRemote);
}

Result<bool> hardDeleteRecordByID(const db::DatabasePtr& db, int64_t userID, int64_t id, bool forgetRemote) {
  if (id <= 0 || userID <= 0) return {false, {}};
  return hardDelete(
      db, userID, [id, userID](db::Transaction& tx) { return findRecordByID(tx, id, userID); }, forgetRemote);
}

Result<bool> hardDeleteRecordByKey(const db::DatabasePtr& db, int64_t userID, std::string_view key, int64_t documentID,
                                   int64_t projectID) {
  std::string k(str::trimSpace(key));
  if (userID <= 0 || k.empty()) return {false, {}};
  int64_t doc = documentID > 0 ? documentID : 0, project = projectID > 0 ? projectID : 0;
  return hardDelete(db, userID, [&](db::Transaction& tx) { return findRecordByKey(tx, userID, k, doc, project); });
}

}  // namespace tv::attach
