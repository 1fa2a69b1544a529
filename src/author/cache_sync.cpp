#include "author/cache_sync.h"

#include <algorithm>

#include "author/document_store.h"
#include "author/editor.h"
#include "base/strings.h"
#include "docs/content_html.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"

namespace tv::author {

namespace {

int64_t formInt(http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.formValue(key)))));
}

// The directory's name (even when empty), else its path prefix.
std::string directoryDisplayName(int64_t id) {
  site::DirectoryRowPtr d = site::getDirectoryByID(id);
  if (!d) return {};
  if (const std::string* name = site::rowString(*d, "name")) return std::string(str::trimSpace(*name));
  return std::string(str::trimSpace(site::rowText(*d, "path_prefix")));
}

}  // namespace

std::string cacheSyncScopeLabel(http::Request& r, std::string_view key, std::string_view name) {
  std::string_view n = str::trimSpace(name);
  return str::replaceAll(pages::T(r, key), "{name}", n.empty() ? std::string_view("\u2014") : name);
}

CacheSyncScope resolveUserDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db,
                                                 const WriterFacts& w, int64_t projectID, int64_t directoryID) {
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
    s.label = cacheSyncScopeLabel(r, "user_docs_cache_sync_scope_directory", directoryDisplayName(directoryID));
    // A public directory holds everyone's documents: the run keeps to the
    // ones this writer may edit.
    if (w.admin || w.edit) {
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
      if (mapped > 0 && std::find(s.projects.begin(), s.projects.end(), mapped) == s.projects.end()) {
        s.projects.push_back(mapped);
      }
    }
    if (!s.projects.empty()) s.label = pages::T(r, "user_docs_cache_sync_scope_all");
    return s;
  }
  if (!canAccessProject(db, w, projectID)) {
    s.errorKey = "user_flash_no_access";
    return s;
  }
  s.projects = {resolveSelectedPublicDirectoryProjectID(db, projectID)};
  s.label = cacheSyncScopeLabel(r, "user_docs_cache_sync_scope_project", projectName(db, projectID));
  return s;
}

CacheSyncBatch clampCacheSyncBatch(int64_t offset, int64_t size) {
  CacheSyncBatch b;
  b.offset = std::max<int64_t>(offset, 0);
  b.size = size < 1 ? 10 : std::min<int64_t>(size, 30);
  return b;
}

std::pair<int64_t, int64_t> syncDocumentCaches(const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  int64_t ok = 0, failed = 0;
  if (!db) return {0, 0};
  for (int64_t id : ids) {
    if (id <= 0) continue;
    if (docs::SyncDocumentHTMLCache(db, id).ok()) ++ok;
    else ++failed;
  }
  return {ok, failed};
}

void respondCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                           const CacheSyncScope& scope, int64_t offset, int64_t batchSize,
                           std::string_view emptyKey) {
  auto nothing = [&] {
    pages::jsonResponse(w, false, pages::T(r, emptyKey),
                        tv::Value::object({{"total", 0}, {"scope_label", scope.label}, {"done", true}}));
  };
  if (scope.projects.empty()) return nothing();
  int64_t total = countDocumentsInProjects(db, scope.projects, scope.authorID);
  if (total <= 0) return nothing();
  CacheSyncBatch b = clampCacheSyncBatch(offset, batchSize);
  std::vector<int64_t> ids = listDocumentIDsInProjects(db, scope.projects, scope.authorID, b.offset, b.size);
  auto [ok, failed] = syncDocumentCaches(db, ids);
  int64_t processed = b.offset + static_cast<int64_t>(ids.size());
  pages::jsonResponse(w, true, "",
                      tv::Value::object({{"total", total},
                                         {"processed", processed},
                                         {"offset", b.offset},
                                         {"batch_size", b.size},
                                         {"batch_count", static_cast<int64_t>(ids.size())},
                                         {"success_count", ok},
                                         {"fail_count", failed},
                                         {"scope_label", scope.label},
                                         {"done", processed >= total}}));
}

void userDocumentCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonResponse(w, false, pages::T(r, "user_api_invalid_method"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  CacheSyncScope scope =
      resolveUserDocumentCacheSyncScope(r, db, facts, formInt(r, "project_id"), formInt(r, "directory_id"));
  if (!scope.errorKey.empty()) return pages::jsonResponse(w, false, pages::T(r, scope.errorKey));
  respondCacheSyncBatch(w, r, db, scope, formInt(r, "offset"), formInt(r, "batch_size"),
                        "user_docs_cache_sync_empty");
}

}  // namespace tv::author
