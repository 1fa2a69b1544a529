// The user centre's rebuild of the rendered-HTML cache in batches: the
// scope (one public directory, one project, or every project the user
// writes in), the batch step with its progress reply, and the label texts.
// A directory's run re-renders only the documents the caller may edit.
// And the cache files of documents just imported, written after the reply
// by a thread of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "author/write_rules.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// The documents one document_upload_cache_sync request rebuilds at most.
inline constexpr size_t kUploadCacheSyncBatch = 10;

// document_cache_sync: form values project_id, directory_id, offset,
// batch_size.
void userDocumentCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

struct CacheSyncScope {
  std::vector<int64_t> projects;
  // Above 0: only this author's documents of the projects.
  int64_t authorID = 0;
  std::string label;
  // A translation key; not empty when the scope did not resolve.
  std::string errorKey;
};
CacheSyncScope resolveUserDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db, const WriterFacts& w,
                                                 int64_t projectID, int64_t directoryID);

// One batch of the scope and its reply (the documentation site's batch, or
// the same over one author's documents); an empty scope answers success
// false with the empty-scope text and done true.
void respondCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                           const CacheSyncScope& scope, int64_t offset, int64_t batchSize, std::string_view emptyKey);

// ---- cache files written after the reply ----

// Documents waiting for their cache files at most: past it an id is not
// queued (its page is rendered when a reader first asks, as for any
// missing cache file; document_upload_cache_sync rebuilds it too).
inline constexpr size_t kLaterCacheMost = 20000;
// Documents refreshed per run of the thread, so that the process's exit
// waits for a few conversions at most.
inline constexpr size_t kLaterCacheRun = 16;
// How long one of those conversions waits for its turn in the render queue.
inline constexpr std::chrono::seconds kLaterCacheTurnWait{30};

// Queues the documents' cache files (read from the database when their turn
// comes, through the current handle) and returns at once; one thread of
// the process writes them in the order queued, each id once.
void refreshHTMLCachesLater(const std::vector<int64_t>& ids);
// Documents queued and not yet refreshed.
size_t laterHTMLCachesQueued();
// Waits until no queued document is left (while the queue is held: only
// for the one being refreshed) and none is being refreshed; false when
// timeout passed first.
bool awaitLaterHTMLCaches(std::chrono::milliseconds timeout);
// While one lives, the thread takes no queued document: a test sees what a
// request left queued before any file of it is written.
class LaterHTMLCachesHeld {
 public:
  LaterHTMLCachesHeld();
  ~LaterHTMLCachesHeld();
  LaterHTMLCachesHeld(const LaterHTMLCachesHeld&) = delete;
  LaterHTMLCachesHeld& operator=(const LaterHTMLCachesHeld&) = delete;
};

}  // namespace tv::author
