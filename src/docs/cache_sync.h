// Rebuilding the rendered-HTML cache of many documents, one short batch per
// request: the page's script sends offset 0, then each reply's `processed`,
// until a reply says `done`. The documents of a scope are those of its
// projects with status 0 or more (drafts and published; the recycle bin is
// left out), in ascending id order; the total is counted afresh on every
// request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "docs/html_cache.h"
#include "http/handler.h"

namespace tv::docs {

inline constexpr int64_t kCacheSyncMaxBatch = 30;
inline constexpr int64_t kCacheSyncDefaultBatch = 10;

// A batch size below 1 becomes 10, above 30 becomes 30.
int64_t clampCacheSyncBatchSize(int64_t size);

// Re-renders one batch of the scope and answers with jsonResponse:
// success with data {total, processed, offset, batch_size, batch_count,
// success_count, fail_count, scope_label, done}, or, when the scope holds no
// project or no document, success false with emptyMessage and data
// {total: 0, scope_label, done: true}. A negative offset counts as 0.
void respondDocumentCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                                   const std::vector<int64_t>& projectIDs, int64_t offset, std::string_view scopeLabel,
                                   std::string_view emptyMessage, int64_t batchSize,
                                   std::string_view cacheRoot = kDocHTMLCacheRoot);

struct CacheSyncScope {
  std::vector<int64_t> projectIDs;
  std::string label;
  std::string error;  // non-empty: the caller answers success false with it
};

// The admin console's scope from its directory filter value: empty or an id
// of 0 or less is the whole site (every site project holding a document),
// else the site project of that directory. A sub-path only changes the
// label. No database or an unknown directory gives the error "admin_failed".
CacheSyncScope resolveAdminDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db, std::string_view value);

// The ids of the scope's documents from offset; a limit of 0 or less means
// all of them. Ids of 0 or less are ignored; a query error gives none.
std::vector<int64_t> listDocumentIDsForCacheSyncProjects(const db::DatabasePtr& db,
                                                         const std::vector<int64_t>& projectIDs, int64_t offset,
                                                         int64_t limit);
// The number of the scope's documents; 0 on a query error.
int64_t countDocumentsForCacheSyncProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projectIDs);

struct CacheSyncCounts {
  int64_t succeeded = 0;
  int64_t failed = 0;
};
// Refreshes each document's cache files one after another (a document gone
// since has its files removed and counts as succeeded). Drops the document
// page's kept trees once when anything was refreshed.
CacheSyncCounts SyncDocumentHTMLCachesByIDs(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                            std::string_view cacheRoot = kDocHTMLCacheRoot);

// The distinct projects holding a document of status 0 or more, a user
// category bound to a public directory standing for that directory's site
// project; each id once, in the order met.
std::vector<int64_t> listSiteProjectIDsForCacheSync(const db::DatabasePtr& db);

struct DirectoryFilter {
  int64_t directoryID = 0;
  std::string subPath;
};
// "<id>" or "<id>:<sub/path>" (white space trimmed, "/" stripped from both
// ends of the sub-path); an id that is not a decimal number reads as 0.
DirectoryFilter parseDirectoryFilterOptionValue(std::string_view text);

// The display label of a directory: its name, else its path prefix; "" for
// an unknown directory.
std::string directoryDisplayNameByID(int64_t directoryID);

// The translation of key with every "{name}" replaced by name, or by an em
// dash when name is blank.
std::string docCacheSyncScopeLabel(http::Request& r, std::string_view key, std::string_view name);

}  // namespace tv::docs
