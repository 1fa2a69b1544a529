/*
 * Rendered-HTML cache files are rebuilt here in two ways: in bounded batches inside a request, and
 * on a background thread for ids queued by other code. For the request path, the form values are
 * resolved into a scope of projects and perhaps one author, and each reply carries progress so
 * that the client can ask for the next batch. The background path shares one queue behind a mutex:
 * callers add ids and wake the thread, which takes a small group, refreshes it without holding the
 * lock, and asks for another run while ids remain. A hold counter can pause that thread between
 * runs.
 */
#include "author/cache_sync.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "author/document_store.h"
#include "author/editor.h"
#include "author/import.h"
#include "base/log.h"
#include "base/rebuilder.h"
#include "base/strings.h"
#include "data/documents.h"
#include "docs/cache_sync.h"
#include "docs/content_html.h"
#include "docs/html_cache.h"
#include "docs/render_workers.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"

namespace tv::author {

namespace {

// Surrounding spaces are trimmed before the conversion. The scope code treats a project or
// directory id of zero or below as not given.
int64_t formInt(http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.formValue(key)))));
}

// A category's project holds everyone's documents: a writer who may not
// edit others' documents rebuilds only their own (0: every document).
int64_t ownDocumentsOnly(const WriterFacts& w) { return w.admin || w.edit ? 0 : w.userID; }

// The documents whose cache files are written after the reply.
struct LaterCaches {
  std::mutex mu;
  std::condition_variable idle;  // nothing queued and nothing being refreshed
  std::deque<int64_t> ids;
  // Covers both the waiting ids and those a run has taken but not finished, so it can be larger
  // than the deque.
  std::unordered_set<int64_t> queued;
  // A count, not a flag, so that several holders can overlap and the queue opens again only when
  // the last one is gone.
  size_t held = 0;
  bool running = false;
  bool fullLogged = false;
};

LaterCaches& laterCaches() {
  static auto* l = new LaterCaches();  // outlives the thread at the exit
  return *l;
}

// Declared ahead because the thread object needs this function, and the function in turn uses the
// thread object to ask for its next run.
void refreshSomeLater();

Rebuilder& laterThread() {
  static auto* r = new Rebuilder("cache-later", refreshSomeLater, std::chrono::milliseconds(0));
  return *r;
}

// One run: up to kLaterCacheRun documents, then another run when more wait.
void refreshSomeLater() {
  LaterCaches& l = laterCaches();
  std::vector<int64_t> take;
  {
    std::lock_guard lock(l.mu);
    // Nothing has been taken at this point, so the queue and the running flag stay as they were.
    if (l.held > 0) return;  // the release asks for a run
    while (!l.ids.empty() && take.size() < kLaterCacheRun) {
      take.push_back(l.ids.front());
      l.ids.pop_front();
    }
    // Set under the same lock that emptied the deque, so a waiter cannot see an empty queue while
    // the taken documents are still unwritten.
    l.running = !take.empty();
  }
  // Fetched anew for each run, so a database handle replaced in the meantime is picked up by the
  // next group.
  db::DatabasePtr db = db::GetDB();
  for (int64_t id : take) {
    docs::WaitingConversion turn(kLaterCacheTurnWait);
    // A failure leaves the files missing or stale: the page is rendered
    // when a reader asks.
    try {
      // An error result is dropped and a standard exception is logged; either way the loop goes on
      // to the next document and reaches the cleanup below, which takes every id of the group out
      // of the queued set.
      tv::ignoreError(docs::refreshDocumentHTMLCacheFiles(db, id));
    } catch (const std::exception& e) {
      log::info("[cache-later] document {} not refreshed: {}", id, e.what());
    }
  }
  bool more = false;
  {
    std::lock_guard lock(l.mu);
    // Ids leave the set only now, so one asked for again during its own refresh was not added a
    // second time.
    for (int64_t id : take) l.queued.erase(id);
    l.running = false;
    // Decided under the lock, acted on after it is released. With 40 ids queued and none added,
    // the runs take 16, 16 and 8, and the last asks for no further one.
    more = !l.ids.empty() && l.held == 0;
    if (l.ids.empty()) l.fullLogged = false;
    l.idle.notify_all();
  }
  if (more) laterThread().changed();
}

}  // namespace

void refreshHTMLCachesLater(const std::vector<int64_t>& ids) {
  LaterCaches& l = laterCaches();
  size_t dropped = 0;
  {
    std::lock_guard lock(l.mu);
    for (int64_t id : ids) {
      // Non-positive ids and those already waiting or being refreshed are skipped, and they do not
      // count as dropped.
      if (id <= 0 || l.queued.count(id)) continue;
      if (l.ids.size() >= kLaterCacheMost) {
        ++dropped;
        continue;
      }
      l.ids.push_back(id);
      l.queued.insert(id);
    }
    // Logged once per full spell: the flag is cleared when a run finishes with the deque empty, so
    // a long overflow does not fill the log with one line per call.
    if (dropped > 0 && !l.fullLogged) {
      l.fullLogged = true;
      log::info("[cache-later] {} documents waiting: {} more left to be rendered when first read", l.ids.size(),
                dropped);
    }
  }
  laterThread().changed();
}

size_t laterHTMLCachesQueued() {
  LaterCaches& l = laterCaches();
  std::lock_guard lock(l.mu);
  // Counts the waiting ids only; the group a run has already taken, at most 16, is no longer in
  // the deque.
  return l.ids.size();
}

bool awaitLaterHTMLCaches(std::chrono::milliseconds timeout) {
  LaterCaches& l = laterCaches();
  std::unique_lock lock(l.mu);
  // The predicate is tested under the lock, before waiting and after each wake-up, and its last
  // value is returned. While the queue is held, waiting ids do not matter and only a run in
  // progress keeps the caller here.
  return l.idle.wait_for(lock, timeout, [&] { return (l.ids.empty() || l.held > 0) && !l.running; });
}

LaterHTMLCachesHeld::LaterHTMLCachesHeld() {
  LaterCaches& l = laterCaches();
  std::lock_guard lock(l.mu);
  ++l.held;
}

LaterHTMLCachesHeld::~LaterHTMLCachesHeld() {
  LaterCaches& l = laterCaches();
  {
    std::lock_guard lock(l.mu);
    --l.held;
  }
  // Wakes the thread for ids that piled up during the hold. If another holder is still alive, that
  // run returns at once and the last release asks again.
  laterThread().changed();
}

// A directory id wins over a project id, and with neither the scope is all the projects the user
// writes in. A refusal sets errorKey; a scope that is merely empty leaves it blank, and the batch
// step answers for it.
CacheSyncScope resolveUserDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db, const WriterFacts& w,
                                                 int64_t projectID, int64_t directoryID) {
  CacheSyncScope s;
  if (!db || w.userID <= 0) {
    s.errorKey = "user_api_system_busy";
    return s;
  }
  if (directoryID > 0) {
    auto site = site::getSiteProjectIDByDirectoryID(directoryID);
    if (!site.ok() || site.value <= 0) {
      s.errorKey = "user_flash_directory_error";
      return s;
    }
    s.label = docs::docCacheSyncScopeLabel(r, "user_docs_cache_sync_scope_directory",
                                           docs::directoryDisplayNameByID(directoryID));
    // A public directory holds everyone's documents: the run keeps to the
    // ones this writer may edit.
    if (w.admin || w.edit) {
      // A writer with none of these rights gets the label but no project, which makes the scope
      // empty and not an error.
      s.projects = {site.value};
    } else if (w.editOwn) {
      s.projects = {site.value};
      s.authorID = w.userID;
    }
    return s;
  }
  if (projectID <= 0) {
    for (int64_t id : listAuthorDocumentProjects(db, w.userID)) {
      if (id <= 0) continue;
      int64_t mapped = resolveSelectedPublicDirectoryProjectID(db, id);
      // Different projects can resolve to the same public one; listing it once keeps the scope
      // free of repeats.
      if (mapped > 0 && std::find(s.projects.begin(), s.projects.end(), mapped) == s.projects.end()) {
        s.projects.push_back(mapped);
      }
    }
    if (!s.projects.empty()) s.label = pages::T(r, "user_docs_cache_sync_scope_all");
    s.authorID = ownDocumentsOnly(w);
    return s;
  }
  if (!canAccessProject(db, w, projectID)) {
    s.errorKey = "user_flash_no_access";
    return s;
  }
  s.projects = {resolveSelectedPublicDirectoryProjectID(db, projectID)};
  s.label = docs::docCacheSyncScopeLabel(r, "user_docs_cache_sync_scope_project", projectName(db, projectID));
  s.authorID = ownDocumentsOnly(w);
  return s;
}

void respondCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                           const CacheSyncScope& scope, int64_t offset, int64_t batchSize, std::string_view emptyKey) {
  // Without an author filter, the documentation site's batch does all the work, including the
  // answer for an empty scope.
  if (scope.authorID <= 0) {
    return docs::respondDocumentCacheSyncBatch(w, r, db, scope.projects, offset, scope.label, pages::T(r, emptyKey),
                                               batchSize);
  }
  // The same batch over one author's documents of the projects.
  auto nothing = [&] {
    pages::jsonResponse(w, false, pages::T(r, emptyKey),
                        tv::Value::object({{"total", 0}, {"scope_label", scope.label}, {"done", true}}));
  };
  if (scope.projects.empty()) return nothing();
  // The count and the list below use the same projects and author, so the progress is measured
  // against the same set of documents the batches walk through.
  int64_t total = countDocumentsInProjects(db, scope.projects, scope.authorID);
  if (total <= 0) return nothing();
  const int64_t from = std::max<int64_t>(offset, 0), size = docs::clampCacheSyncBatchSize(batchSize);
  std::vector<int64_t> ids = listDocumentIDsInProjects(db, scope.projects, scope.authorID, from, size);
  docs::CacheSyncCounts counts = docs::SyncDocumentHTMLCachesByIDs(db, ids);
  // Progress counts the documents listed, including those that failed to refresh, so a failure
  // does not stall the run. With a total of 25, an offset of 20 and a size of 10, 5 ids are
  // listed, processed becomes 25 and done is true.
  int64_t processed = from + static_cast<int64_t>(ids.size());
  pages::jsonResponse(w, true, "",
                      tv::Value::object({{"total", total},
                                         {"processed", processed},
                                         {"offset", from},
                                         {"batch_size", size},
                                         {"batch_count", static_cast<int64_t>(ids.size())},
                                         {"success_count", counts.succeeded},
                                         {"fail_count", counts.failed},
                                         {"scope_label", scope.label},
                                         {"done", processed >= total}}));
}

void userDocumentUploadCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonResponse(w, false, pages::T(r, "user_api_invalid_method"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  int64_t projectID = formInt(r, "project_id");
  if (projectID <= 0 || !canAccessProject(db, facts, projectID))
    return pages::jsonResponse(w, false, pages::T(r, "user_upload_err_invalid_project"));
  int64_t target = resolveSelectedPublicDirectoryProjectID(db, projectID);
  // The caller's own documents of the project whose cache is missing or
  // older than their text, a bounded batch per request; the reply says how
  // many are left for the next one.
  std::vector<int64_t> stale;
  auto rows = data::documents::liveByAuthorInProject(*db, target, facts.userID);
  if (rows.ok()) {
    for (const data::DocumentFile& d : rows.value) {
      // Comparing with the stored file hash leaves out documents whose cache is already current,
      // so repeated requests need no offset: what was rebuilt drops out of the list by itself.
      if (d.id > 0 && !docs::documentHTMLCacheCurrent(d.id, d.fileHash)) stale.push_back(d.id);
    }
  }
  // Taking the smaller number keeps the end iterator inside the list. With 23 stale documents, 10
  // are tried and remaining is 13; a failed one lowers synced_count but is not added to remaining.
  const size_t take = std::min(stale.size(), kUploadCacheSyncBatch);
  int64_t synced =
      docs::SyncDocumentHTMLCachesByIDs(db, std::vector<int64_t>(stale.begin(), stale.begin() + take)).succeeded;
  pages::jsonResponse(
      w, true, "",
      tv::Value::object({{"synced_count", synced}, {"remaining", static_cast<int64_t>(stale.size() - take)}}));
}

void userDocumentCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonResponse(w, false, pages::T(r, "user_api_invalid_method"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  CacheSyncScope scope =
      resolveUserDocumentCacheSyncScope(r, db, facts, formInt(r, "project_id"), formInt(r, "directory_id"));
  // An unresolved scope must stop here, because its empty project list would otherwise be answered
  // as having no documents.
  if (!scope.errorKey.empty()) return pages::jsonResponse(w, false, pages::T(r, scope.errorKey));
  respondCacheSyncBatch(w, r, db, scope, formInt(r, "offset"), formInt(r, "batch_size"), "user_docs_cache_sync_empty");
}

}  // namespace tv::author
