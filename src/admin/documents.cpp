/*
 * Serves the administrator's document list and the JSON acts for reading, saving, publishing and
 * cache rebuilding. The list turns the query string into a ListQuery, asks the store for one page
 * of rows and the totals, and gathers everything in a DocumentsPage that becomes the template's
 * data. The acts that write check the method and the administrator before they read their input,
 * and answer at the first failure. Once a save or a status change has reached the database, the
 * document trees are invalidated so that they do not show the old state.
 */
#include "admin/documents.h"

#include <map>
#include <optional>
#include <tuple>

#include "admin/console.h"
#include "admin/documents_rules.h"
#include "admin/documents_store.h"
#include "admin/flash.h"
#include "admin/users_rules.h"
#include "author/document_store.h"
#include "author/save.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "data/documents.h"
#include "db/row.h"
#include "docs/cache_sync.h"
#include "docs/charset.h"
#include "docs/content_html.h"
#include "docs/document_changes.h"
#include "docs/document_url.h"
#include "docs/render.h"
#include "docs/store.h"
#include "i18n/format.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

using pages::jsonResponse;

tv::Value requireLogin() { return tv::Value::object({{"require_login", true}}); }

// The resolved filters of the document list.
struct ListQuery {
  // The status is kept as sent, and subdir has no outer slashes.
  std::string keyword, subdir, status, order;
  // The page is first the one asked for, and is replaced by the store's window once the list was
  // queried.
  int64_t directoryID = 0, page = 1, pageSize = 20;
  DocumentSort sort;
};

// Accepts a directory in two forms: directory_id with subdir, or a directory path by name.
// "directory_id=7&subdir=/a/b/" gives 7 and "a/b"; "directory=guide/setup" resolves "guide" to an
// id and takes "setup" as the subdirectory.
ListQuery readListQuery(R& r) {
  ListQuery q;
  q.keyword = r.queryValue("keyword");
  q.directoryID = parseDecimal(r.queryValue("directory_id")).value_or(0);
  q.subdir = std::string(str::trim(r.queryValue("subdir"), "/"));
  // The name counts only when the id is absent, unreadable or 0, so an id in the query wins over a
  // name.
  if (q.directoryID == 0) {
    std::string name = r.queryValue("directory");
    if (!name.empty()) {
      size_t slash = name.find('/');
      if (slash == std::string::npos) {
        // A name without a slash leaves the subdir parameter in force; one with a slash replaces
        // it by its own remainder.
        q.directoryID = site::resolveDirectoryID(name, 0);
      } else {
        q.directoryID = site::resolveDirectoryID(name.substr(0, slash), 0);
        q.subdir = std::string(str::trim(std::string_view(name).substr(slash + 1), "/"));
      }
    }
  }
  q.status = r.queryValue("status");
  q.sort = documentSort(r.queryValue("sort"));
  q.order = documentOrder(r.queryValue("order"));
  q.page = documentPageNumber(r.queryValue("page"));
  q.pageSize = documentPageSize(r.queryValue("page_size"));
  return q;
}

// The page's own data.
struct DocumentsPage {
  tv::List documents;
  tv::List directories;
  ListQuery q;
  int64_t total = 0, totalPages = 0;
  data::documents::ConsoleTotals totals;
  std::string selectedFilter, querySuffix, prevURL, nextURL, exportURL;
  // The export's row limit and the list's count when the list holds more
  // than the export can; null otherwise.
  tv::Value exportLimitNote;
  // Also set when the list itself was read but the totals were not.
  bool listFailed = false;
  // A keyword answered by an index still being built (it matched nothing)
  // or catching up (from what it holds).
  KeywordIndexState keywordIndex = KeywordIndexState::Current;
  // The outcome of the action before the page was reloaded, shown once.
  std::string flash, flashType;

  // Callable only on an rvalue, because the lists and the export note are moved out. Whatever else
  // is needed from the page must be read before this call.
  tv::Value toValue() && {
    return tv::Value::object({{"Documents", tv::Value(std::move(documents))},
                              {"Directories", tv::Value(std::move(directories))},
                              {"Keyword", q.keyword},
                              {"DirectoryID", q.directoryID},
                              {"Subdir", q.subdir},
                              {"SelectedFilter", selectedFilter},
                              {"Status", q.status},
                              {"Sort", q.sort.key},
                              {"Order", q.order},
                              {"Page", q.page},
                              {"PageSize", q.pageSize},
                              {"TotalRecords", total},
                              {"TotalPages", totalPages},
                              {"StatsTotal", totals.total},
                              {"StatsPublished", totals.published},
                              {"StatsDraft", totals.draft},
                              {"QuerySuffix", querySuffix},
                              {"PrevURL", prevURL},
                              {"NextURL", nextURL},
                              {"ExportURL", exportURL},
                              {"ExportLimitNote", std::move(exportLimitNote)},
                              {"ListFailed", listFailed},
                              {"KeywordIndexBuilding", keywordIndex == KeywordIndexState::Building},
                              {"KeywordIndexCatchingUp", keywordIndex == KeywordIndexState::CatchingUp},
                              {"Flash", flash},
                              {"FlashType", flashType},
                              {"HeroIcon", "bx-file"}});
  }
};

// The projects of a page's rows, each looked up once (for the public URL).
using PageProjects = std::map<int64_t, std::optional<tv::Map>>;

// The page model of a row of the list.
tv::Map listRowModel(const db::DatabasePtr& db, const data::documents::ConsoleListRow& d, PageProjects& projects) {
  // A negative stored count is shown as 0, in the number and in its display text alike.
  const int64_t chars = std::max<int64_t>(0, d.charCount);
  tv::Map row{{"id", d.id},
              {"project_id", d.projectID},
              {"title", d.title},
              {"slug", d.slug},
              {"view_count", d.viewCount},
              {"status", d.status},
              {"audit_status", d.auditStatus},
              {"created_at", d.createdAt},
              {"updated_at", d.updatedAt},
              {"project_slug", d.projectSlug},
              {"project_name", d.projectName},
              {"category_type", d.categoryType},
              {"project_directory_id", d.projectDirectoryID},
              {"project_directory", d.projectDirectory},
              {"char_count", chars},
              {"char_count_display", formatCharCount(chars)},
              {"short_id", ""}};
  // A time of 0 or less gets no display text; the member is then absent from the row.
  if (d.createdAt > 0) row["created_at_str"] = localStamp(d.createdAt);
  if (d.updatedAt > 0) row["updated_at_str"] = localStamp(d.updatedAt);
  // The map lives for one page, so twenty rows of one project cost one lookup. A project that was
  // not found is stored as an empty optional and is not asked for again.
  auto project = projects.find(d.projectID);
  if (project == projects.end())
    project = projects.emplace(d.projectID, docs::getProjectRowForDocument(db, d.projectID)).first;
  // The pointer refers into the map's entry and is null when the project was not found.
  docs::attachDocumentPublicURL(&row, project->second ? &*project->second : nullptr);
  const ListedDocumentPath path{d.slug, d.projectSlug, d.projectDirectory, d.categoryType};
  row["directory_path"] = documentListDirectoryPath(path);
  // The document's path is turned back into the filter that lists its directory. The link is added
  // only for a positive id, while directory_filter_id is set either way, so the template can tell
  // the two cases apart.
  auto [filterID, sub] = site::documentFilterParamsFromFilePath(documentFilterPath(path));
  row["directory_filter_id"] = filterID;
  if (filterID > 0) {
    row["directory_filter_url"] = "/admin/documents?" + site::buildDocumentDirectoryFilterQuery(filterID, sub);
  }
  return row;
}

// The administrator check of the editor: the user session must belong to
// the configured administrator.
bool editorAdmin(W& w, R& r, std::string_view denial) {
  // Sends the refusal itself, so a caller that gets false must return without writing another
  // reply. The denial text is the caller's, as reading and saving word it differently.
  auto u = session::GetCurrentUser(r);
  if (!u) {
    jsonResponse(w, false, "Your session has expired. Please sign in again.", requireLogin());
    return false;
  }
  auto cfg = core::GetConfig();
  // Comes before the name comparison, so that a missing configuration is not answered as a lack of
  // rights.
  if (!cfg) {
    jsonResponse(w, false, "System configuration not loaded.");
    return false;
  }
  // A signed-in user who is not the administrator gets require_login as well, the same member that
  // an expired session gets.
  if (u->Username != configuredAdminName()) {
    jsonResponse(w, false, denial, requireLogin());
    return false;
  }
  return true;
}

}  // namespace

int64_t actingAdminID(R& r) {
  // This reads the admin session, not the user session that editorAdmin checks; 0 stands for no
  // admin session.
  auto s = session::GetAdminSession(r);
  return s ? s->UserID : 0;
}

// Builds the list page in order: filters, rows and totals, paging links, export link, notice.
// Database errors do not stop it; the page is still rendered, with the failure shown in place of
// the rows.
void adminDocuments(W& w, R& r) {
  DocumentsPage page;
  page.q = readListQuery(r);
  // A reference, not a copy: when the window's page is written to page.q below, the links built
  // from q follow it.
  const ListQuery& q = page.q;
  for (auto& option : site::collectPublicCategoryFilterOptions()) page.directories.emplace_back(std::move(option));
  if (q.directoryID > 0) {
    // The value of the selected option: "7" for a directory alone, "7:guide/setup" with a
    // subdirectory.
    page.selectedFilter = std::to_string(q.directoryID);
    if (!q.subdir.empty()) page.selectedFilter += ":" + q.subdir;
  }

  data::documents::ConsoleListFilter f;
  f.keyword = q.keyword;
  if (q.directoryID > 0) {
    if (auto dir = site::getDirectoryByID(q.directoryID)) {
      std::string prefix = db::Row(*dir).text("path_prefix");
      // The store filters by path, not by id: prefix "guide" with subdir "setup" becomes
      // "guide/setup".
      f.belowPath = q.subdir.empty() ? prefix : prefix + "/" + q.subdir;
    }
  }
  // Any other status leaves the filter unset, so the list shows documents of either status.
  if (q.status == "0" || q.status == "1") f.status = leadingInteger(q.status);

  auto db = db::GetDB();
  // Keeps the first error met: the list's, or the totals' when the list was read.
  Error failed;
  if (db) {
    auto listed = listDocumentPage(db, f, q.sort, q.order, q.page, q.pageSize);
    failed = listed.err;
    if (listed.ok()) page.keywordIndex = listed.value.keywordIndex;
    // A failed list gets the window of an empty one, so the paging values below are defined in
    // both cases.
    const pages::ListPage window = listed.ok() ? listed.value.window : pages::listPage(q.page, q.pageSize, 0);
    page.total = window.total;
    page.q.page = window.page;
    page.totalPages = window.totalPages;
    auto totals = data::documents::consoleTotals(*db);
    if (failed.ok()) failed = totals.err;
    page.totals = totals.value;
    // Rows are built only when both queries succeeded, so the page never shows documents beside a
    // failure message.
    if (failed.ok()) {
      PageProjects projects;
      for (const auto& row : listed.value.rows) page.documents.emplace_back(listRowModel(db, row, projects));
    }
  }
  // A list that did not finish (its time limit or the database ended it)
  // says so, never "nothing matches".
  page.listFailed = !failed.ok();
  if (page.listFailed) log::info("[Admin] document list: {}", failed.message());

  // The filters that every paging link must carry. The page number is left out here and appended
  // to the base below.
  std::vector<std::pair<std::string, std::string>> suffix;
  if (!q.keyword.empty()) suffix.emplace_back("keyword", q.keyword);
  if (q.directoryID > 0) {
    suffix.emplace_back("directory_id", std::to_string(q.directoryID));
    if (!q.subdir.empty()) suffix.emplace_back("subdir", q.subdir);
  }
  // The status goes in as sent, even a value that did not filter.
  if (!q.status.empty()) suffix.emplace_back("status", q.status);
  suffix.emplace_back("page_size", std::to_string(q.pageSize));
  suffix.emplace_back("sort", q.sort.key);
  suffix.emplace_back("order", q.order);
  page.querySuffix = encodeSortedQuery(std::move(suffix));
  const std::string base = "/admin/documents?" + page.querySuffix + "&page=";
  // On page 5 of 8 this is min(4, 8), page 4. Where no pages are known, page 5 gives min(4, 1), so
  // the link leads to page 1 and not to another empty page.
  if (q.page > 1) page.prevURL = base + std::to_string(std::min(q.page - 1, std::max<int64_t>(page.totalPages, 1)));
  // The last page has no next link, nor does a list with 0 pages.
  if (q.page < page.totalPages) page.nextURL = base + std::to_string(q.page + 1);

  // The export takes the same filters, the directory by its path.
  std::vector<std::pair<std::string, std::string>> exportQuery;
  if (!q.keyword.empty()) exportQuery.emplace_back("keyword", q.keyword);
  if (q.directoryID > 0) {
    if (auto dir = site::getDirectoryByID(q.directoryID)) {
      std::string path = db::Row(*dir).text("path_prefix");
      if (!q.subdir.empty()) path += "/" + q.subdir;
      // An empty path is left out, since it would name no directory to the export.
      if (!path.empty()) exportQuery.emplace_back("directory", path);
    }
  }
  // Unlike the paging links, the export is given a status only when it really filtered the list.
  if (q.status == "0" || q.status == "1") exportQuery.emplace_back("status", q.status);
  page.exportURL = "/admin/document-export";
  // Without filters the URL stays bare, with no trailing "?".
  if (!exportQuery.empty()) page.exportURL += "?" + encodeSortedQuery(std::move(exportQuery));
  if (page.total > kExportRowLimit)
    page.exportLimitNote =
        tv::Value::object({{"limit", groupedCount(kExportRowLimit)}, {"total", groupedCount(page.total)}});

  // Must come before the page is turned into template data, which carries the notice and its type.
  std::tie(page.flash, page.flashType) = popAdminFlash(w, r);
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_documents"), "admin-documents");
  // Read here, before the page is moved into the renderer.
  if (page.listFailed) frame.FlashError = pages::T(r, "admin.docs.list_failed");
  if (Error e = pages::renderPage(w, 200, "admin/documents.html", std::move(frame), std::move(page).toValue());
      !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// Gives the page the configured extension lists, in the order the configuration holds them.
void adminFileTypeInfo(W& w, R& r) {
  if (r.method != "GET") return jsonResponse(w, false, "Invalid request method.");
  auto cfg = core::GetConfig();
  if (!cfg) return jsonResponse(w, false, "Configuration not loaded.");
  tv::List allowed, blocked;
  for (const auto& e : cfg->document.allowed_extensions) allowed.emplace_back(e);
  for (const auto& e : cfg->document.blocked_extensions) blocked.emplace_back(e);
  jsonResponse(
      w, true, "",
      tv::Value::object({{"allowed", tv::Value(std::move(allowed))}, {"blocked", tv::Value(std::move(blocked))}}));
}

// Creation belongs to the user panel: this act and the next only say so, and adminDocumentSave
// refuses an id below 1 for the same reason.
void adminDocumentUpload(W& w, R&) { jsonResponse(w, false, "Please upload documents in the user panel."); }

void adminDocumentDuplicate(W& w, R&) { jsonResponse(w, false, "Please create documents in the user panel."); }

// Reads one document for the editor. The directory is derived from the normalised slug and the
// project's slug, and is not a stored field of its own.
void adminDocumentGet(W& w, R& r) {
  if (!editorAdmin(w, r, "Permission denied. Only administrators can view document info.")) return;
  auto id = parseDecimal(r.queryValue("id"));
  if (!id || *id < 1) return jsonResponse(w, false, "Invalid document ID.");
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, "Database not initialized.");
  auto found = data::documents::forConsoleEditor(*db, *id);
  // A read error and an unknown id are answered alike.
  if (!found.ok() || !found.value) return jsonResponse(w, false, "Document not found.");
  const data::documents::ConsoleEditorDocument& d = *found.value;
  // The stored Markdown is in content_md for documents written by authors;
  // the editor gets it, so a save does not empty the document.
  tv::Map row{{"id", d.id},
              {"title", d.title},
              {"slug", d.slug},
              {"content", d.contentMD.empty() ? d.content : d.contentMD},
              {"description", d.description},
              {"status", d.status},
              {"project_id", d.projectID},
              // Read through a left join: null when the project is missing.
              {"project_slug", d.projectSlug ? tv::Value(*d.projectSlug) : tv::Value()},
              {"directory_path", site::documentDirectoryPathFromFilePath(site::normalizeLogicalPath(d.slug),
                                                                         d.projectSlug.value_or(""))}};
  jsonResponse(w, true, "", tv::Value(std::move(row)));
}

// Saves an existing document in a fixed order: rights, disk space, fields, path, size, rendering,
// project, row, caches. Everything that can refuse the input comes before the project is ensured,
// and the caches are touched only after the row was saved.
void adminDocumentSave(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, "Invalid request method.");
  if (!editorAdmin(w, r, "Permission denied. Only administrators can create or edit documents.")) return;
  // Asked before the body is read and parsed, so a nearly full disk refuses a save early. The call
  // has sent its own reply when it returns true.
  if (pages::refuseWhenDiskNearlyFull(w, r, pages::DerivedData::Texts)) return;
  std::string why;
  // A long document's body may have been kept in a file by the server.
  auto body = decodeJSONObject(author::requestBodyText(r), &why);
  std::optional<int64_t> id, status;
  std::optional<std::string> title, content, description, directory;
  if (body) {
    id = readIntMember(*body, "id");
    status = readIntMember(*body, "status");
    title = readTextMember(*body, "title");
    content = readTextMember(*body, "content");
    description = readTextMember(*body, "description");
    directory = readTextMember(*body, "directory");
    // The parser left no reason in this case, so one is set; otherwise the message below would end
    // after the colon.
    if (!id || !status || !title || !content || !description || !directory) why = "a field has the wrong type";
  }
  if (!body || !id || !status || !title || !content || !description || !directory) {
    return jsonResponse(w, false, "Failed to parse parameters: " + why);
  }
  if (title->empty()) return jsonResponse(w, false, "Document title cannot be empty.");
  if (*id < 1) return jsonResponse(w, false, "Please create and upload documents in the user panel.");
  // Outer slashes of the typed directory are not empty folder names.
  std::string dir(str::trim(*directory, "/"));
  // An empty directory falls back to the cached default prefix, and to "doc" when that is empty
  // too, so the path always has a root.
  if (dir.empty()) dir = site::getCachedDirectories()->defaultPrefix;
  if (dir.empty()) dir = "doc";
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, "Database not initialized.");

  // Serves two ends: it proves that the document exists, and its slug shows below whether the save
  // changes the path.
  auto current = data::documents::slugByID(*db, *id);
  if (!current.ok() || !current.value) return jsonResponse(w, false, "Document not found.");
  auto cfg = core::GetConfig();
  // The path comes from the directory and the title, so a new title alone can move the document to
  // another path.
  const std::string path = site::normalizeLogicalPath(site::buildLogicalFilePath(dir, "", *title, cfg.get()));
  // Checks the whole built path, so the part that came from the title must be a valid name as well
  // as the typed folders.
  for (const std::string& segment : str::split(path, "/")) {
    if (!site::isValidDirectoryName(segment)) {
      return jsonResponse(w, false, "Invalid directory name \"" + segment + "\".");
    }
  }
  // Both sides are normalised, so a mere difference in spelling is not taken for a move. An
  // unchanged path needs no search for another holder.
  if (path != site::normalizeLogicalPath(*current.value)) {
    auto held = data::documents::slugHeldByOther(*db, path, *id);
    // A check that could not be made refuses the save, since the path might be taken.
    if (!held.ok()) return jsonResponse(w, false, pages::T(r, "admin_documents_save_failed"));
    if (held.value) return jsonResponse(w, false, "Document path already in use: " + path);
  }
  // A statement over the database's packet limit would fail inside the
  // write; the administrator is told the limit instead, as the user centre's
  // save tells its writers.
  author::DocumentWrite fit;
  // A trial copy that only measures the write; the row itself is saved from the ConsoleEdit below.
  // Both must carry the same texts, or the size tested is not the size written.
  fit.title = *title;
  fit.slug = path;
  fit.content = *content;
  fit.description = *description;
  fit.fileHash = docs::CalculateFileHash(*content);
  if (!author::documentFitsDatabase(*db, fit)) {
    return pages::jsonFailure(w, author::documentTooLargeMessage(r, *db, fit), 413);
  }
  // The refusal is a text key, translated for the reply; an empty one lets the save go on. This
  // why is a new variable that hides the parser's.
  if (std::string why = author::documentRenderRefusal(*content); !why.empty()) {
    return pages::jsonResponse(w, false, pages::T(r, why));
  }
  // The root's project is made sure of only for a save that passed every
  // check, so a refused save leaves no new project behind.
  std::string firstSegment = dir.substr(0, dir.find('/'));
  if (auto project = docs::EnsureProject(db, firstSegment); !project.ok()) {
    return jsonResponse(w, false, "Failed to resolve project: " + project.err.message());
  }

  // The members are filled by position, and several neighbours are strings, so swapping two of
  // them would still compile.
  data::documents::ConsoleEdit s{*id, *title, path, *content, *description, docs::CalculateFileHash(*content), *status};
  auto saved = data::documents::saveConsoleEdit(db, s, clock::nowUnix());
  // A call that ran without an error but reports no saved row is a failure too.
  if (!saved.ok() || !saved.value) return jsonResponse(w, false, pages::T(r, "admin_documents_save_failed"));
  docs::invalidateDocumentTrees();
  // The row is already saved here, so a failed rebuild is logged and the administrator still gets
  // the success reply.
  if (Error e = docs::SyncDocumentHTMLCache(db, *id); !e.ok()) {
    log::info("[AdminDocumentSave] cache rebuild of {} failed: {}", *id, e.message());
  }
  jsonResponse(w, true, pages::T(r, "admin_documents_saved_ok"), tv::Value::object({{"id", *id}}));
}

// Sets one status, 0 or 1, on a list of documents. The reply is a success once the store call
// itself went through, so the page must read the counts to learn how many were changed.
void adminDocumentBatchStatus(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "admin_failed"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<std::vector<int64_t>> ids;
  std::optional<int64_t> status;
  if (body) {
    ids = readIDList(*body, "ids");
    status = readIntMember(*body, "status");
  }
  if (!body || !ids || !status) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  // Separate from the test above: an empty list is a valid request with nothing selected, and gets
  // its own hint.
  if (ids->empty()) return jsonResponse(w, false, pages::T(r, "admin_documents_select_docs"));
  auto db = db::GetDB();
  if ((*status != 0 && *status != 1) || !db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto out = setDocumentStatus(db, *ids, *status, clock::nowUnix());
  if (!out.ok()) {
    log::info("[AdminDocumentBatchStatus] {}", out.err.message());
    // No partial count exists when the whole call failed, so the number of ids sent is reported as
    // failed.
    return jsonResponse(w, false, pages::T(r, "admin_documents_update_failed"),
                        tv::Value::object({{"success_count", 0}, {"fail_count", static_cast<int64_t>(ids->size())}}));
  }
  // A batch that changed nothing leaves the trees valid.
  if (out.value.doneCount() > 0) docs::invalidateDocumentTrees();
  jsonResponse(w, true,
               i18n::Sprintf(countedT(r, "admin_documents_batch_status_result", out.value.doneCount()),
                             {out.value.doneCount(), out.value.failed}),
               tv::Value::object({{"success_count", out.value.doneCount()}, {"fail_count", out.value.failed}}));
}

// Takes no status from the page: it reads the stored one and writes the opposite, through the same
// store call as the batch.
void adminDocumentToggleStatus(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "admin_failed"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<int64_t> id;
  if (body) id = readIntMember(*body, "id");
  auto db = db::GetDB();
  if (!id || *id < 1 || !db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto current = data::documents::statusOutsideRecycleBin(*db, *id);
  // A document in the recycle bin is not found by this read, so its status cannot be switched
  // here.
  if (!current.ok() || !current.value) return jsonResponse(w, false, pages::T(r, "admin_documents_load_failed"));
  // 1 becomes 0, and any other stored value becomes 1.
  const int64_t next = *current.value == 1 ? 0 : 1;
  auto out = setDocumentStatus(db, {*id}, next, clock::nowUnix());
  if (!out.ok()) return jsonResponse(w, false, pages::T(r, "admin_documents_update_failed"));
  // The document was read a moment ago, but the write did not change it; the trees are then left
  // alone.
  if (out.value.doneCount() == 0) return jsonResponse(w, false, pages::T(r, "admin_documents_status_not_changed"));
  docs::invalidateDocumentTrees();
  // The message and the status member both describe the new state, 0 for draft and 1 for
  // published.
  jsonResponse(w, true,
               pages::T(r, next == 0 ? "admin_documents_status_to_draft" : "admin_documents_status_to_published"),
               tv::Value::object({{"status", next}}));
}

// Rebuilds cached HTML one batch per request: the page sends the offset to start from and the
// batch size. The input is form fields here, not JSON as in the other acts that write.
void adminDocumentCacheSync(W& w, R& r) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "admin_failed"));
  if (!requireAdminJSON(w, r)) return;
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  const std::string filter(str::trimSpace(r.formValue("directory_filter")));
  const int64_t offset = leadingInteger(r.formValue("offset"));
  const int64_t batch = leadingInteger(r.formValue("batch_size"));
  // Resolves the filter to the projects to cover and a label for the reply. Its error text is sent
  // as it stands, and no batch is started then.
  docs::CacheSyncScope scope = docs::resolveAdminDocumentCacheSyncScope(r, db, filter);
  if (!scope.error.empty()) return jsonResponse(w, false, scope.error);
  docs::respondDocumentCacheSyncBatch(w, r, db, scope.projectIDs, offset, scope.label,
                                      pages::T(r, "admin_documents_cache_sync_empty"), batch);
}

}  // namespace tv::admin
