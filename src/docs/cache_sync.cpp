#include "docs/cache_sync.h"

#include <charconv>
#include <mutex>
#include <unordered_set>

#include "base/strings.h"
#include "docs/content_html.h"
#include "docs/document_page.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

namespace {

std::vector<int64_t> positiveIDs(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids)
    if (id > 0) out.push_back(id);
  return out;
}

// "project_id IN (?, ?, ...)" with its arguments appended to args.
std::string projectInClause(const std::vector<int64_t>& ids, db::Args& args) {
  std::string sql = "project_id IN (";
  for (size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ", ?" : "?";
    args.emplace_back(ids[i]);
  }
  return sql + ")";
}

// A user category bound to a public directory stands for that directory's
// site project; every other project stands for itself.
int64_t publicSiteProjectOf(const db::DatabasePtr& db, int64_t projectID) {
  if (!db || projectID <= 0) return projectID;
  auto row = db->GetRowPrepared("SELECT * FROM " + db->table("projects") + " WHERE id = ?", {tv::Value(projectID)});
  if (!row.ok() || !row.value || !site::isUserCategoryProject(&*row.value)) return projectID;
  int64_t dir = site::rowInt(*row.value, "directory_id");
  if (dir <= 0) dir = site::resolveDirectoryID(site::rowText(*row.value, "directory"), 0);
  if (dir <= 0) return projectID;
  auto site = site::getSiteProjectIDByDirectoryID(dir);
  return site.ok() && site.value > 0 ? site.value : projectID;
}

std::mutex& labelSourceMutex() {
  static std::mutex m;
  return m;
}
DirectoryOptionLabelSource& labelSource() {
  static DirectoryOptionLabelSource source;
  return source;
}

}  // namespace

int64_t clampCacheSyncBatchSize(int64_t size) {
  if (size < 1) return kCacheSyncDefaultBatch;
  return size > kCacheSyncMaxBatch ? kCacheSyncMaxBatch : size;
}

std::vector<int64_t> listDocumentIDsForCacheSyncProjects(const db::DatabasePtr& db,
                                                        const std::vector<int64_t>& projectIDs, int64_t offset,
                                                        int64_t limit) {
  std::vector<int64_t> ids = positiveIDs(projectIDs);
  if (!db || ids.empty()) return {};
  db::Args args;
  std::string sql = "SELECT id FROM " + db->table("documents") + " WHERE status >= 0 AND " +
                    projectInClause(ids, args) + " ORDER BY id ASC";
  if (limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(limit);
    args.emplace_back(offset < 0 ? int64_t(0) : offset);
  }
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return {};
  std::vector<int64_t> out;
  for (const tv::Map& row : rows.value)
    if (int64_t id = site::rowInt(row, "id"); id > 0) out.push_back(id);
  return out;
}

int64_t countDocumentsForCacheSyncProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projectIDs) {
  std::vector<int64_t> ids = positiveIDs(projectIDs);
  if (!db || ids.empty()) return 0;
  db::Args args;
  std::string sql =
      "SELECT COUNT(*) FROM " + db->table("documents") + " WHERE status >= 0 AND " + projectInClause(ids, args);
  auto n = db->GetOnePrepared(sql, args);
  return n.ok() ? tv::toInt64(n.value) : 0;
}

CacheSyncCounts SyncDocumentHTMLCachesByIDs(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                            std::string_view cacheRoot) {
  CacheSyncCounts counts;
  if (!db || ids.empty()) return counts;
  for (int64_t id : ids) {
    if (id <= 0) continue;
    if (refreshDocumentHTMLCacheFiles(db, id, nullptr, cacheRoot).ok())
      ++counts.succeeded;
    else
      ++counts.failed;
  }
  // Titles, order and links of the refreshed documents may have changed
  // under the trees and rewritten pages the document page keeps.
  if (counts.succeeded > 0) invalidateDocumentTrees();
  return counts;
}

std::vector<int64_t> listSiteProjectIDsForCacheSync(const db::DatabasePtr& db) {
  if (!db) return {};
  auto rows = db->GetAllPrepared("SELECT DISTINCT project_id FROM " + db->table("documents") + " WHERE status >= 0");
  if (!rows.ok()) return {};
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (const tv::Map& row : rows.value) {
    int64_t id = site::rowInt(row, "project_id");
    if (id <= 0) continue;
    int64_t mapped = publicSiteProjectOf(db, id);
    if (mapped > 0 && seen.insert(mapped).second) out.push_back(mapped);
  }
  return out;
}

DirectoryFilter parseDirectoryFilterOptionValue(std::string_view text) {
  text = str::trimSpace(text);
  DirectoryFilter f;
  if (text.empty()) return f;
  std::string_view idText = text;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    idText = text.substr(0, colon);
    f.subPath = std::string(str::trim(text.substr(colon + 1), "/"));
  }
  int64_t id = 0;
  auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (ec == std::errc() && end == idText.data() + idText.size()) f.directoryID = id;
  return f;
}

void setDirectoryOptionLabelSource(DirectoryOptionLabelSource source) {
  std::lock_guard<std::mutex> lock(labelSourceMutex());
  labelSource() = std::move(source);
}

std::string directoryDisplayNameByID(int64_t directoryID) {
  if (directoryID <= 0) return "";
  DirectoryOptionLabelSource source;
  {
    std::lock_guard<std::mutex> lock(labelSourceMutex());
    source = labelSource();
  }
  if (source) {
    std::string label(str::trimSpace(source(directoryID)));
    if (!label.empty()) return label;
  }
  site::DirectoryRowPtr dir = site::getDirectoryByID(directoryID);
  if (!dir) return "";
  if (const std::string* name = site::rowString(*dir, "name")) return std::string(str::trimSpace(*name));
  return std::string(str::trimSpace(site::rowText(*dir, "path_prefix")));
}

std::string docCacheSyncScopeLabel(http::Request& r, std::string_view key, std::string_view name) {
  std::string_view shown = str::trimSpace(name).empty() ? std::string_view("\u2014") : name;
  return str::replaceAll(pages::T(r, key), "{name}", shown);
}

CacheSyncScope resolveAdminDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db,
                                                  std::string_view value) {
  CacheSyncScope scope;
  if (!db) {
    scope.error = pages::T(r, "admin_failed");
    return scope;
  }
  DirectoryFilter filter = parseDirectoryFilterOptionValue(value);
  if (filter.directoryID <= 0) {
    scope.projectIDs = listSiteProjectIDsForCacheSync(db);
    if (!scope.projectIDs.empty()) scope.label = pages::T(r, "admin_documents_cache_sync_scope_all");
    return scope;
  }
  auto site = site::getSiteProjectIDByDirectoryID(filter.directoryID);
  if (!site.ok() || site.value <= 0) {
    scope.error = pages::T(r, "admin_failed");
    return scope;
  }
  std::string name = directoryDisplayNameByID(filter.directoryID);
  if (!filter.subPath.empty()) name = std::string(str::trimSpace(name + " / " + filter.subPath));
  scope.label = docCacheSyncScopeLabel(r, "admin_documents_cache_sync_scope_directory", name);
  scope.projectIDs = {site.value};
  return scope;
}

void respondDocumentCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                                   const std::vector<int64_t>& projectIDs, int64_t offset,
                                   std::string_view scopeLabel, std::string_view emptyMessage, int64_t batchSize,
                                   std::string_view cacheRoot) {
  (void)r;
  auto nothingToDo = [&] {
    pages::jsonResponse(w, false, emptyMessage,
                        tv::Value::object({{"total", int64_t(0)},
                                           {"scope_label", std::string(scopeLabel)},
                                           {"done", true}}));
  };
  if (positiveIDs(projectIDs).empty()) return nothingToDo();
  int64_t total = countDocumentsForCacheSyncProjects(db, projectIDs);
  if (total <= 0) return nothingToDo();
  if (offset < 0) offset = 0;
  batchSize = clampCacheSyncBatchSize(batchSize);
  std::vector<int64_t> ids = listDocumentIDsForCacheSyncProjects(db, projectIDs, offset, batchSize);
  CacheSyncCounts counts = SyncDocumentHTMLCachesByIDs(db, ids, cacheRoot);
  int64_t processed = offset + static_cast<int64_t>(ids.size());
  pages::jsonResponse(w, true, "",
                      tv::Value::object({{"total", total},
                                         {"processed", processed},
                                         {"offset", offset},
                                         {"batch_size", batchSize},
                                         {"batch_count", static_cast<int64_t>(ids.size())},
                                         {"success_count", counts.succeeded},
                                         {"fail_count", counts.failed},
                                         {"scope_label", std::string(scopeLabel)},
                                         {"done", processed >= total}}));
}

}  // namespace tv::docs
