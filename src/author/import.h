// The import of Markdown files into one project: each file of a multipart
// request becomes a new document whose path follows the file's relative
// path, text converted to UTF-8; one bad file never stops the others. And
// the cache rebuild of a whole project right after an import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// document_upload: multipart fields files, paths, project_id, directory_id,
// action. Replies data{success_count, fail_count, errors, redirect_url}.
// Each file part is read up to the size limit plus one byte and refused
// beyond it; the request body itself is capped by the route's limit.
void userDocumentUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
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

// What the import dialog checks and splits a selection by, for the
// documents page: max_body (the largest request body), max_file (the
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
