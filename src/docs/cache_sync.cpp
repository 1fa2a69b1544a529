/*
 * Rebuilds the cached reader HTML of many documents in steps small enough for one request each. A
 * directory filter value is first turned into project ids and a label; the batch step then counts
 * the documents of those projects, lists one slice of their ids, re-renders them and reports how
 * far it got. No progress is kept between requests: the caller carries the offset from one reply
 * to the next. Rendering and file writing belong to refreshDocumentHTMLCacheFromRow, while the
 * code here loads rows in bounded groups, prepares the link rewrite and announces the change once
 * per batch.
 */
#include "docs/cache_sync.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "data/directories.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "data/projects.h"
#include "docs/content_html.h"
#include "docs/document_changes.h"
#include "docs/markdown_links.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

// Order and repeats are kept; only ids of 0 or less go. The listing and counting functions test
// the result for empty, so they never query with an empty id list.
std::vector<int64_t> positiveIDs(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids)
    if (id > 0) out.push_back(id);
  return out;
}

// Batches made by respondDocumentCacheSyncBatch hold at most 30 ids, so this limit matters for
// longer lists from other callers and for the project lookup.
constexpr size_t kIDsPerStatement = 500;
// The documents of one batch are loaded together up to this many bytes of
// text, so a batch of large documents is not held in memory at once.
constexpr int64_t kBatchLoadBytes = int64_t{16} << 20;

// A user category bound to a public directory stands for that directory's
// site project; every other project stands for itself. The project rows
// are read a few hundred per statement.
std::unordered_map<int64_t, int64_t> publicSiteProjectsOf(const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  std::unordered_map<int64_t, int64_t> out;
  // Each id starts out mapped to itself, so a failed query, a missing row or an unknown directory
  // leaves the project standing for itself.
  for (int64_t id : ids) out[id] = id;
  // Both tables keep results of 0 as well, so a directory or name that leads nowhere is looked up
  // once and not again for the next category.
  std::unordered_map<int64_t, int64_t> siteOfDirectory;
  std::unordered_map<std::string, int64_t> directoryNamed;
  for (size_t from = 0; from < ids.size(); from += kIDsPerStatement) {
    const size_t to = std::min(ids.size(), from + kIDsPerStatement);
    auto rows = data::projects::wholeRowsByIDs(*db, ids, from, to);
    if (!rows.ok()) continue;
    // A project a directory points to is a site project whatever its kind:
    // those among the categories, in one statement.
    std::vector<int64_t> categories;
    for (const data::projects::ProjectRow& row : rows.value)
      if (row.categoryType != 0) categories.push_back(row.id);
    std::unordered_set<int64_t> linked;
    if (!categories.empty()) {
      auto got = data::directories::activeLinkedProjects(*db, categories);
      if (got.ok()) linked.insert(got.value.begin(), got.value.end());
    }
    for (const data::projects::ProjectRow& row : rows.value) {
      const int64_t id = row.id;
      if (row.categoryType == 0 || linked.count(id)) continue;  // a site project
      // A directory id on the row wins; the directory name is resolved only when there is none.
      int64_t dir = row.directoryID;
      if (dir <= 0) {
        std::string name = row.directory.value_or("");
        auto known = directoryNamed.find(name);
        if (known == directoryNamed.end())
          known = directoryNamed.emplace(name, site::resolveDirectoryID(name, 0)).first;
        dir = known->second;
      }
      if (dir <= 0) continue;
      auto known = siteOfDirectory.find(dir);
      if (known == siteOfDirectory.end()) {
        auto site = site::getSiteProjectIDByDirectoryID(dir);
        known = siteOfDirectory.emplace(dir, site.ok() ? site.value : 0).first;
      }
      // For example, category 12 in directory 3, whose site project is 7, gives out[12] = 7.
      if (known->second > 0) out[id] = known->second;
    }
  }
  return out;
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
  auto found = data::documents::liveIDsInProjects(*db, ids, offset, limit);
  if (!found.ok()) return {};
  std::vector<int64_t> out;
  for (int64_t id : found.value)
    if (id > 0) out.push_back(id);
  return out;
}

int64_t countDocumentsForCacheSyncProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projectIDs) {
  std::vector<int64_t> ids = positiveIDs(projectIDs);
  if (!db || ids.empty()) return 0;
  auto n = data::documents::countLiveInProjects(*db, ids);
  return n.ok() ? n.value : 0;
}

CacheSyncCounts SyncDocumentHTMLCachesByIDs(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                            std::string_view cacheRoot) {
  CacheSyncCounts counts;
  if (!db || ids.empty()) return counts;
  std::vector<int64_t> wanted = positiveIDs(ids);
  // The sizes first, then the rows in groups of bounded size: a few
  // statements for the batch instead of one per document.
  std::unordered_map<int64_t, int64_t> sizes;
  for (size_t from = 0; from < wanted.size(); from += kIDsPerStatement) {
    auto rows = data::documents::textBytesByIDs(*db, wanted, from, std::min(wanted.size(), from + kIDsPerStatement));
    if (!rows.ok()) continue;
    for (const auto& [id, bytes] : rows.value) sizes[id] = bytes;
  }
  // The link prefix of each project, read once for the batch.
  std::unordered_map<int64_t, std::optional<std::string>> prefixes;
  // The furthest a refreshed document's change reaches (see below).
  DocumentChange reach = DocumentChange::Unseen;
  const bool auditOn = data::readerAuditOn();
  // Refreshes one document. Without a row the rewriter stays empty, and
  // refreshDocumentHTMLCacheFromRow then only removes the cache files.
  auto refresh = [&](int64_t id, std::optional<data::DocumentRow> row) {
    MarkdownRewriter rewrite;
    if (row) {
      int64_t status = row->status;
      // The reach only rises during the batch: Seen overrides everything, and Named is set only
      // over Unseen, so a later document cannot lower what an earlier one needs.
      if (data::states::isPublished(status, row->auditStatus, auditOn)) reach = DocumentChange::Seen;
      else if (status == data::states::kPublished && reach == DocumentChange::Unseen) reach = DocumentChange::Named;
      int64_t project = row->projectID;
      auto known = prefixes.find(project);
      if (known == prefixes.end()) {
        std::string prefix;
        // A project without a prefix is stored as nullopt, which keeps the failed lookup from
        // being repeated for its other documents.
        known =
            prefixes.emplace(project, markdownLinkPrefix(db, project, &prefix) ? std::optional(prefix) : std::nullopt)
                .first;
      }
      std::string path = site::normalizeLogicalPath(row->slug);
      if (known->second && project > 0 && !path.empty()) {
        // The prefix and path are copied into the rewriter because both the local path and the row
        // they come from end or are moved away independently of it.
        rewrite = [&db, project, prefix = *known->second, path](std::string_view md) {
          return RewriteMarkdownLinks(db, project, prefix, path, md);
        };
      } else {
        // An empty rewriter would not do here: refreshDocumentHTMLCacheFromRow takes that as a
        // request to work out the link context and rewrite the links itself.
        rewrite = [](std::string_view md) { return std::string(md); };  // links stay as written
      }
    }
    // The row is moved away here, so everything needed from it has to be read above. This call
    // does not announce a change, which is why the batch does so once at its end.
    if (refreshDocumentHTMLCacheFromRow(db, id, std::move(row), rewrite, cacheRoot).ok()) ++counts.succeeded;
    else ++counts.failed;
  };
  for (size_t from = 0; from < wanted.size();) {
    size_t to = from;
    int64_t bytes = 0;
    // The first document of a group is taken whatever its size, so one above 16 MiB is loaded
    // alone and the outer loop still advances. Sizes of 10, 5 and 4 MiB make two groups: 10 + 5 =
    // 15 fits, adding 4 would give 19. An id without a known size counts as 0 bytes.
    while (to < wanted.size() &&
           (to == from || (to - from < kIDsPerStatement && bytes + sizes[wanted[to]] <= kBatchLoadBytes)))
      bytes += sizes[wanted[to++]];
    auto rows = data::documents::byIDs(*db, wanted, from, to);
    std::unordered_map<int64_t, data::DocumentRow> byID;
    if (rows.ok())
      for (data::DocumentRow& row : rows.value) byID.emplace(row.id, std::move(row));
    // Walks the wanted ids and not the loaded rows, so the documents are refreshed in the order
    // asked for and an id without a row is handled too.
    for (size_t i = from; i < to; ++i) {
      auto it = byID.find(wanted[i]);
      refresh(wanted[i], it == byID.end() ? std::nullopt : std::optional<data::DocumentRow>(std::move(it->second)));
    }
    from = to;
  }
  // The pages readers are served show the refreshed HTML of published
  // documents; a batch of drafts leaves them alone.
  if (counts.succeeded > 0) noteHiddenDocumentChange(reach);
  return counts;
}

std::vector<int64_t> listSiteProjectIDsForCacheSync(const db::DatabasePtr& db) {
  if (!db) return {};
  auto found = data::documents::projectsWithLiveDocuments(*db);
  if (!found.ok()) return {};
  std::vector<int64_t> projects;
  for (int64_t id : found.value)
    if (id > 0) projects.push_back(id);
  std::unordered_map<int64_t, int64_t> mapped = publicSiteProjectsOf(db, projects);
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (int64_t id : projects) {
    int64_t site = mapped[id];
    // Several categories can map to one site project; insert reports true only for the first.
    // Projects 7, 12 and 15 with 12 and 15 both mapped to 7 give just 7.
    if (site > 0 && seen.insert(site).second) out.push_back(site);
  }
  return out;
}

DirectoryFilter parseDirectoryFilterOptionValue(std::string_view text) {
  text = str::trimSpace(text);
  DirectoryFilter f;
  if (text.empty()) return f;
  std::string_view idText = text;
  // Only the first colon separates, so later ones stay in the sub-path: "12:/guides/intro/" gives
  // id 12 and "guides/intro".
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    idText = text.substr(0, colon);
    f.subPath = std::string(str::trim(text.substr(colon + 1), "/"));
  }
  int64_t id = 0;
  auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // The whole id text must be consumed: "12a" stops early and a number too large for int64_t sets
  // ec, and both leave the id at 0.
  if (ec == std::errc() && end == idText.data() + idText.size()) f.directoryID = id;
  return f;
}

std::string directoryDisplayNameByID(int64_t directoryID) {
  if (directoryID <= 0) return "";
  site::DirectoryPtr dir = site::findDirectoryByID(directoryID);
  if (!dir) return "";
  // A name that is set but blank still wins over the path prefix and gives "", which
  // docCacheSyncScopeLabel shows as a dash.
  if (dir->name) return std::string(str::trimSpace(*dir->name));
  return std::string(str::trimSpace(dir->pathPrefix));
}

std::string docCacheSyncScopeLabel(http::Request& r, std::string_view key, std::string_view name) {
  std::string_view shown = str::trimSpace(name).empty() ? std::string_view("\u2014") : name;
  return str::replaceAll(pages::T(r, key), "{name}", shown);
}

CacheSyncScope resolveAdminDocumentCacheSyncScope(http::Request& r, const db::DatabasePtr& db, std::string_view value) {
  CacheSyncScope scope;
  if (!db) {
    scope.error = pages::T(r, "admin_failed");
    return scope;
  }
  DirectoryFilter filter = parseDirectoryFilterOptionValue(value);
  if (filter.directoryID <= 0) {
    scope.projectIDs = listSiteProjectIDsForCacheSync(db);
    // With no projects the label and the error both stay empty; respondDocumentCacheSyncBatch then
    // answers with its empty message.
    if (!scope.projectIDs.empty()) scope.label = pages::T(r, "admin_documents_cache_sync_scope_all");
    return scope;
  }
  auto site = site::getSiteProjectIDByDirectoryID(filter.directoryID);
  if (!site.ok() || site.value <= 0) {
    scope.error = pages::T(r, "admin_failed");
    return scope;
  }
  std::string name = directoryDisplayNameByID(filter.directoryID);
  // A directory "Docs" with sub-path "guides/intro" reads "Docs / guides/intro"; the project
  // chosen below is the same with or without it.
  if (!filter.subPath.empty()) name = std::string(str::trimSpace(name + " / " + filter.subPath));
  scope.label = docCacheSyncScopeLabel(r, "admin_documents_cache_sync_scope_directory", name);
  scope.projectIDs = {site.value};
  return scope;
}

void respondDocumentCacheSyncBatch(http::ResponseWriter& w, http::Request& r, const db::DatabasePtr& db,
                                   const std::vector<int64_t>& projectIDs, int64_t offset, std::string_view scopeLabel,
                                   std::string_view emptyMessage, int64_t batchSize, std::string_view cacheRoot) {
  (void)r;
  auto nothingToDo = [&] {
    pages::jsonResponse(
        w, false, emptyMessage,
        tv::Value::object({{"total", int64_t(0)}, {"scope_label", std::string(scopeLabel)}, {"done", true}}));
  };
  if (positiveIDs(projectIDs).empty()) return nothingToDo();
  int64_t total = countDocumentsForCacheSyncProjects(db, projectIDs);
  if (total <= 0) return nothingToDo();
  if (offset < 0) offset = 0;
  // Must come before the listing, where a limit of 0 or less means every document of the scope.
  batchSize = clampCacheSyncBatchSize(batchSize);
  std::vector<int64_t> ids = listDocumentIDsForCacheSyncProjects(db, projectIDs, offset, batchSize);
  CacheSyncCounts counts = SyncDocumentHTMLCachesByIDs(db, ids, cacheRoot);
  // Counts the documents attempted, failed ones included, so a document that cannot be rendered
  // does not hold up the run. With 25 documents and batches of 10 the replies say 10, 20 and 25,
  // and the last one is done.
  int64_t processed = offset + static_cast<int64_t>(ids.size());
  // Success here means that the batch ran; documents that failed show only in fail_count.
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
