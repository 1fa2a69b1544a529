// The import of Markdown files into one project: each file of a multipart
// request becomes a new document whose path follows the file's relative
// path, text converted to UTF-8; one bad file never stops the others. The
// request's files are committed together and the reply goes at once: their
// cache files are written after it. And the cache rebuild of a whole
// project right after an import, and the question which files of a batch
// were stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "author/import_batches.h"
#include "author/write_rules.h"
#include "base/value.h"
#include "config/config.h"
#include "data/projects.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// document_upload: multipart fields files, paths, project_id, directory_id,
// action, and batch (the dialog's id of one import: import_batches.h).
// Replies data{success_count, fail_count, errors, renamed, redirect_url};
// renamed holds a line for each file stored under another path than its
// own ("intro.md → guide/intro-2: guide/intro exists"), null when none.
// Each file part is read up to the size limit plus one byte and refused
// beyond it; the request body itself is capped by the route's limit.
void userDocumentUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
// document_upload_status: form values batch, project_id, directory_id,
// since (Unix seconds: when the batch began, by the page's clock) and
// paths (as the import got them, at most kImportStatusPathsMost). Replies
// data{stored: a boolean for each path, renamed: the lines of those stored
// under another path (null when none), redirect_url (when any is stored),
// running: a request of the batch still runs}. Read
// only; the writer's own documents. Defined in author/import_status.cpp.
void userDocumentUploadStatus(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
inline constexpr size_t kImportStatusPathsMost = 500;
// document_upload_cache_sync: form value project_id; rebuilds a batch of
// the caller's own documents of the project whose cache is stale;
// data{synced_count, remaining}. Defined with the other cache rebuilds
// (author/cache_sync.cpp).
void userDocumentUploadCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

// The free logical paths (without extension) of one import request in one
// project. The paths a stem already holds (the stem itself and stem-N;
// documents in the recycle bin hold theirs too) are read with one query the
// first time the stem is met and kept for the request, each path stored
// added, so a request of many files of one name costs one query.
class ImportSlugs {
 public:
  ImportSlugs(db::DatabasePtr db, int64_t projectID) : db_(std::move(db)), projectID_(projectID) {}
  // The path itself when free, else the first free of path-2 ... path-1000,
  // else the path with the current time in nanoseconds. "" for a path that
  // normalises to nothing. A failed query counts as nothing taken.
  std::string pick(std::string_view path);
  // Notes a path picked and stored.
  void take(const std::string& slug);

 private:
  struct Stem {
    bool base = false;                // the stem itself is taken
    std::unordered_set<int> numbers;  // the N of each stem-N taken, 2 to 1000
    int next = 2;                     // every N below it is taken
  };
  Stem& load(const std::string& stem);

  db::DatabasePtr db_;
  int64_t projectID_ = 0;
  std::unordered_map<std::string, Stem> stems_;  // by the stem's ASCII lower case
  int64_t lastNanos_ = 0;
};

// The project and directory the files go into, as the request names them.
struct ImportTarget {
  data::projects::ProjectRow project;
  data::Project forPaths;  // the project as the path rules read it
  bool userCategory = false;
  int64_t directoryID = 0;
};
// The target of an import into the project (and directory, above 0): the
// translation key of why not, or "" with t filled.
std::string resolveImportTarget(const db::DatabasePtr& db, const WriterFacts& facts, int64_t projectID,
                                int64_t directoryID, ImportTarget& t);
// A file's path as the import reads it: the wished path (trimmed) when it
// is not blank, else the file's name; without control characters, cleaned.
std::string importFilePath(std::string_view wished, std::string_view filename);
// The path as a line quotes it (its last 200 characters when longer).
std::string importLinePath(const std::string& path);
// The logical path a file at that path takes in the target (with its
// extension; normalizeLogicalPath gives the slug it asks for).
std::string importLogicalPath(const ImportTarget& t, const std::string& path, const core::Config* cfg);
// The documents page to open after an import into the target.
std::string importRedirectURL(const ImportTarget& t);
// The line of a file stored under another path than the one it asked
// for, in the request's language; "" when it got its own.
std::string importStoredAsLine(http::Request& r, const std::string& linePath, const BatchFile& f);

// What the import dialog checks and splits a selection by, for the
// documents page: now (the server's clock, Unix seconds: the dialog
// counts when a batch began from it), max_body (the largest request body), max_file (the
// largest file), max_files (the most files one request carries: each takes
// a path part and a file part), too_large (the line's message for a file
// too large to send, with the smaller of the two limits), extensions (the
// file types imported, lower case) and rooms: for each target of the page
// (page holds its Categories and MoveDirectoryTree), keyed "p:<project id>"
// or "d:<directory id>", how many levels of folders a file's relative path
// may hold there.
tv::Map importDialogLimits(http::Request& r, const tv::Map& page);

// The levels of folders the depth rule lets a file's relative path hold in
// a target whose path for a file "f.md" placed right in it is probe; -1 when
// not even that file fits (or probe does not end in the file).
int64_t importFolderRoom(std::string_view probe, bool userCategory);

}  // namespace tv::author
