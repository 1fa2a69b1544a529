/*
 * Answers the documents list page: it turns the query string into a filter, settles which of the
 * user's documents that filter covers, counts them by state, loads one page of rows and fills the
 * page model. userDocuments runs these steps in a fixed order, because the counts and the rows
 * share one scope and the counts give the pager its total. The same ListFilter drives the row
 * query and every link on the page. The remaining functions work out a project's directory and
 * build the tree of directories a document can be moved to.
 */
#include "author/documents_list.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "author/documents_list_page.h"
#include "author/documents_list_rules.h"
#include "author/documents_list_store.h"
#include "author/import.h"
#include "author/list_rules.h"
#include "author/project_store.h"
#include "author/projects.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/busy.h"
#include "base/strings.h"
#include "http/reply.h"
#include "i18n/format.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The filters of one list request.
struct ListFilter {
  std::string status;  // trimmed; a state's name narrows the list to it
  std::optional<DocumentListState> state;
  int64_t page = 1;
  int64_t projectID = 0;
  int64_t directoryID = 0;
  std::string q;
  ListSort sort;
  QueryMap kept;  // the query values the page's links keep
};

ListFilter readFilter(const R& r) {
  ListFilter f;
  f.status = std::string(str::trimSpace(r.queryValue("status")));
  f.state = documentListStateFilter(f.status);
  f.page = parseLeadingInt(r.queryValue("page"));
  f.projectID = parseLeadingInt(r.queryValue("project_id"));
  f.directoryID = parseDirectoryIDParam(r);
  f.q = std::string(str::trimSpace(r.queryValue("q")));
  f.sort = resolveListSort(r.queryValue("sort"), r.queryValue("order"), r.rawQuery());
  // The page number is not among these values, so a link that changes a filter or the sort leads
  // back to the first page unless it sets a page itself.
  QueryMap asked;
  for (const char* key : {"status", "q", "project_id", "directory_id"}) asked[key] = r.queryValue(key);
  f.kept = keptListQuery(asked, f.sort);
  return f;
}

// Each link starts from the same kept values, as f is not changed. With status=draft kept, an
// override of page=2 gives a link that carries both.
std::string pageURL(const ListFilter& f, const QueryMap& overrides, const std::vector<std::string>& removals = {}) {
  return buildURL("/user/documents", applyQueryChanges(f.kept, overrides, removals));
}

// The documents the user's list covers; none ("no_access") for a project
// the user may not open.
std::optional<data::documents::WriterListScope> listScope(const db::DatabasePtr& db, const session::UserInfo& u,
                                                          const ListFilter& f) {
  data::documents::WriterListScope s(u.UserID);
  // A project wins over a directory: project_id=5 with directory_id=9 narrows to project 5 and the
  // directory is not looked at.
  if (f.projectID > 0) {
    // Access is checked before the scope is narrowed. A missing database counts as no access,
    // which the caller turns into a redirect.
    if (!db || !userCanAccessProject(db, u, f.projectID)) return std::nullopt;
    s.narrowToProject(f.projectID);
    return s;
  }
  // The directory's logical path is preferred, then its path prefix. Only when neither gives a
  // path does the scope go by the projects bound to the directory id.
  if (f.directoryID > 0) {
    std::string path = site::resolveDirectoryLogicalPathByID(f.directoryID);
    if (path.empty()) {
      if (site::DirectoryPtr dir = site::findDirectoryByID(f.directoryID)) path = dir->pathPrefix;
    }
    if (!path.empty()) s.narrowToPath(path);
    else s.narrowToProjectDirectory(f.directoryID);
  }
  return s;
}

// The counts by the state each row shows, over every document of the scope
// (the status filter does not narrow them): one statement.
StatusCounts countByStatus(const db::DatabasePtr& db, const data::documents::WriterListScope& scope, bool reviewOn) {
  // reviewOn must be the value that loadRows gets too. It helps decide the state a row counts
  // under, so two different values would make a tab's count disagree with its rows.
  StatusCounts c;
  if (!db) return c;
  // Counts that were not read are no zeros: the writer is told to come back.
  for (const auto& row : readOrBusy(data::documents::countByListState(*db, scope), "document counts"))
    c.add(row.status, row.auditStatus, row.count, reviewOn);
  return c;
}

// One page of the scope's rows in the list's order, narrowed to a state.
std::vector<data::documents::WriterListRow> loadRows(const db::DatabasePtr& db,
                                                     const data::documents::WriterListScope& scope, const ListFilter& f,
                                                     bool reviewOn, const pages::ListPage& window) {
  // An empty window needs no statement.
  if (!db || window.empty()) return {};
  // A page that was not read is no empty page.
  return readOrBusy(data::documents::writerListPage(*db, scope, writerListState(f.state), reviewOn,
                                                    writerListOrder(f.sort), window.size, window.offset()),
                    "document list");
}

// Only a known code yields a text. The query value itself is not returned, so whatever else stands
// in the URL shows nothing.
std::string flashText(R& r, const std::string& flash) {
  if (flash == "no_access") return pages::T(r, "user_documents_flash_no_access");
  return "";
}

// The tabs, the filters and the sort links of the page.
void fillFilters(DocumentsListPage& page, R& r, const ListFilter& f) {
  // status keeps the text that was asked for, while state holds the name of the recognised state
  // and is empty when the text names none.
  page.status = f.status;
  page.state = f.state ? std::string(documentListStateName(*f.state)) : std::string();
  page.projectID = f.projectID;
  page.directoryID = f.directoryID;
  page.q = f.q;
  page.sort = f.sort.sort;
  page.order = f.sort.order;
  // The link carries the direction that toggleListOrder picks from the current sort and order, so
  // it can turn the list round when the title is already the sort.
  page.sortTitleURL = pageURL(f, {{"sort", "title"}, {"order", toggleListOrder(f.sort.sort, f.sort.order, "title")}});
  // With both values removed, the target page uses the order resolveListSort picks when none is
  // asked for.
  page.sortUpdatedURL = pageURL(f, {}, {"sort", "order"});
  page.flashText = flashText(r, r.queryValue("flash"));
  page.filterURLAll = pageURL(f, {}, {"status"});
  page.filterURLPublished = pageURL(f, {{"status", "published"}});
  page.filterURLDraft = pageURL(f, {{"status", "draft"}});
  page.filterURLReview = pageURL(f, {{"status", "review"}});
  page.filterURLRejected = pageURL(f, {{"status", "rejected"}});
  // Drops only the project and the directory; the status, the search text and the sort stay.
  page.clearFilterURL = pageURL(f, {}, {"project_id", "directory_id"});
}

// The tabs write their counts as the pager does ("10,380").
void fillCounts(DocumentsListPage& page, const StatusCounts& counts) {
  // Review and rejected are passed as plain numbers as well as labels; the other three counts are
  // passed as labels only.
  page.countReview = counts.review;
  page.countRejected = counts.rejected;
  page.countAllLabel = formatDocumentCharCount(counts.all);
  page.countPublishedLabel = formatDocumentCharCount(counts.published);
  page.countDraftLabel = formatDocumentCharCount(counts.draft);
  page.countReviewLabel = formatDocumentCharCount(counts.review);
  page.countRejectedLabel = formatDocumentCharCount(counts.rejected);
}

// The pager: the filters, the sort and the order stay in its links.
void fillPager(DocumentsListPage& page, R& r, const ListFilter& f, const pages::ListPage& window) {
  page.totalPages = window.totalPages;
  page.totalRecords = window.total;
  // The first page is linked without a page value, so it has the same address as the unpaged list.
  auto pageLink = [&](int64_t n) { return n <= 1 ? pageURL(f, {}) : pageURL(f, {{"page", std::to_string(n)}}); };
  // The page asked for can lie past the end. For page 9 of 3 the previous link goes to min(8, 3) =
  // 3 instead of another page without rows.
  page.prevURL = window.hasPrev() ? pageLink(std::min(window.page - 1, window.totalPages)) : std::string();
  page.nextURL = window.hasNext() ? pageLink(window.page + 1) : std::string();
  // Set only when the page asked for is past the end, as the way back to the last page that has
  // rows.
  page.lastURL = window.page > window.totalPages ? pageLink(window.totalPages) : std::string();
  // The label clamps the page in the same way, so page 9 of 3 reads as 3 of 3.
  page.pageLabel = i18n::Sprintf(
      pages::T(r, "user_documents_page_of"),
      {static_cast<long long>(std::min(window.page, window.totalPages)), static_cast<long long>(window.totalPages)});
  // The first row, the last row and the total. An offset of 20 with a page size of 20 and 35
  // records gives 21, 35 and 35. An empty window gives 0 for the first two, where offset + 1 would
  // name a row that does not exist.
  page.rowsLabel = i18n::Sprintf(
      pages::T(r, "user_documents_rows_of"),
      {formatDocumentCharCount(window.empty() ? 0 : window.offset() + 1),
       formatDocumentCharCount(window.empty() ? 0 : std::min(window.total, window.offset() + window.size)),
       formatDocumentCharCount(window.total)});
}

// The user's categories, the directory choices, the move dialog's tree
// and the import dialog's limits (read from the first two).
void fillDialogs(DocumentsListPage& page, R& r, const db::DatabasePtr& db, const session::UserInfo& user,
                 const std::vector<DirectoryOption>& options) {
  tv::List categories;
  for (const auto& c : listUserCategories(db, user.UserID)) {
    categories.emplace_back(tv::Map{{"id", c.id},
                                    {"name", c.name},
                                    {"slug", c.slug},
                                    {"directory_id", c.directoryID},
                                    {"directory_label", categoryDirectoryLabel(c)}});
  }
  tv::List dirs;
  for (const DirectoryOption& o : options) dirs.emplace_back(o.toMap());
  page.directories = tv::Value(std::move(dirs));
  // Both values are lent to the import limits through this map and moved into the page afterwards.
  tv::Map dialog{{"Categories", tv::Value(std::move(categories))},
                 {"MoveDirectoryTree", tv::Value(buildDocumentMoveDirectoryTree(db, user))}};
  // Must come before the two moves below, which leave the map's values empty.
  page.import = tv::Value(importDialogLimits(r, dialog));
  page.categories = std::move(dialog["Categories"]);
  page.moveDirectoryTree = std::move(dialog["MoveDirectoryTree"]);
}

}  // namespace

int64_t parseDirectoryIDParam(const http::Request& r) {
  int64_t id = parseLeadingInt(r.queryValue("directory_id"));
  // A positive number wins, and the "directory" parameter is then ignored. With directory_id=0 and
  // directory=guide the id is looked up from "guide".
  if (id > 0) return id;
  std::string dir(str::trimSpace(r.queryValue("directory")));
  if (dir.empty()) return 0;
  return site::resolveDirectoryID(dir, 0);
}

DocumentProjectMeta documentProjectMeta(const db::DatabasePtr& db, int64_t projectID) {
  DocumentProjectMeta meta;
  if (!db || projectID < 1) return meta;
  auto p = data::projects::metaByID(*db, projectID);
  if (!p.ok() || !p.value) return meta;
  meta.slug = p.value->slug;
  meta.name = p.value->name;
  meta.categoryType = p.value->categoryType;
  meta.directoryID = p.value->directoryID;
  if (meta.directoryID >= 1) {
    // When the bound directory is not found, directoryID keeps its value while the prefix and the
    // name stay blank. A set id is therefore no proof of a usable prefix.
    if (site::DirectoryPtr dir = site::findDirectoryByID(meta.directoryID)) {
      meta.directory = dir->pathPrefix;
      meta.directoryName = dir->name.value_or("");
    }
  }
  return meta;
}

std::string documentPublicDirectoryPathPrefix(std::string_view slug, const DocumentProjectMeta& meta) {
  // The project as its slug and directory tell (its kind judged by the slug).
  const tv::Map project{{"slug", meta.slug}, {"directory_id", meta.directoryID}};
  const std::string directory(str::trimSpace(meta.directory));
  std::vector<std::string> candidates;
  // For a user category the project's own directory comes before the document's path. For other
  // projects the path comes first and the directory is the fallback.
  if (meta.categoryType == 1) {
    candidates.push_back(directory);
    candidates.push_back(site::resolveProjectDirectoryPrefix(&project));
  }
  candidates.push_back(site::normalizeLogicalPath(slug));
  candidates.push_back(directory);
  candidates.push_back(site::resolveProjectDirectoryPrefix(&project));
  // The first candidate that leads to a public category wins, so the order of the pushes above is
  // the rule itself. The candidates repeated for a user category change nothing, as they have
  // already given an empty result.
  for (const auto& c : candidates) {
    std::string top = site::documentPublicCategoryPath(c);
    if (!top.empty()) return top;
  }
  return "";
}

// Works in three passes: collect the directories the user may use, link them to their parents by
// position in the vector, then build the nested values from the tops down. Positions are used
// because the vector may move its nodes as it grows.
tv::List buildDocumentMoveDirectoryTree(const db::DatabasePtr& db, const session::UserInfo& u) {
  if (!db || u.UserID <= 0) return {};
  struct Node {
    tv::Map fields;
    int64_t id = 0, parentID = 0, sortOrder = 0;
    std::vector<size_t> children;
  };
  std::vector<Node> nodes;
  std::map<int64_t, size_t> byID;
  for (const site::DirectoryNode& node : site::loadDirectoryTree(db)) {
    int64_t id = node.dir.id;
    auto project = site::getSiteProjectIDByDirectoryID(id);
    // A directory needs a site project the user can access. One that fails is left out alone; its
    // children are still judged on their own.
    if (!project.ok() || project.value <= 0 || !userCanAccessProject(db, u, project.value)) continue;
    Node n;
    n.id = id;
    n.parentID = node.dir.parentID;
    n.sortOrder = node.dir.sortOrder;
    n.fields = {{"path", site::directoryLogicalPath(node)},
                {"name", node.dir.name.value_or("")},
                {"level", node.level},
                {"directory_id", id},
                {"project_id", project.value}};
    // Taken before the push, so it is the position the node is about to get.
    byID[id] = nodes.size();
    nodes.push_back(std::move(n));
  }
  std::vector<size_t> tops;
  // Linking waits until all nodes are collected, because a parent may come after its child in the
  // list.
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto parent = nodes[i].parentID > 0 ? byID.find(nodes[i].parentID) : byID.end();
    // A directory whose parent was left out becomes a top, so it can still be reached: if
    // directory 4 lies under 1 and only 4 is allowed, 4 stands at the top level. A directory named
    // as its own parent becomes a top too.
    if (parent != byID.end() && parent->second != i) nodes[parent->second].children.push_back(i);
    else tops.push_back(i);
  }
  // Equal sort orders fall back to the id, so the tree comes out the same on each request.
  auto byOrder = [&](size_t a, size_t b) {
    if (nodes[a].sortOrder != nodes[b].sortOrder) return nodes[a].sortOrder < nodes[b].sortOrder;
    return nodes[a].id < nodes[b].id;
  };
  // Depth is bounded by the directory levels; the visited mark guards a
  // parent loop in bad data.
  std::vector<bool> done(nodes.size(), false);
  // A std::function, because the lambda has to call itself by name.
  std::function<tv::Value(size_t)> build = [&](size_t i) -> tv::Value {
    // Marked before the children are visited, so a path that leads back to this node does not
    // enter it again.
    done[i] = true;
    std::sort(nodes[i].children.begin(), nodes[i].children.end(), byOrder);
    tv::List kids;
    for (size_t c : nodes[i].children)
      if (!done[c]) kids.push_back(build(c));
    tv::Map m = nodes[i].fields;
    m["children"] = std::move(kids);
    return tv::Value(std::move(m));
  };
  std::sort(tops.begin(), tops.end(), byOrder);
  tv::List out;
  for (size_t t : tops) out.push_back(build(t));
  return out;
}

void userDocuments(W& w, R& r) {
  auto user = requireUser(w, r);
  // requireUser was handed the response, so nothing more is written for a request without a user.
  if (!user) return;
  auto db = db::GetDB();
  ListFilter f = readFilter(r);
  std::optional<data::documents::WriterListScope> scope = listScope(db, *user, f);
  if (!scope) {
    // The redirect keeps none of the filters. With project_id still in the address, the target
    // would refuse it and redirect again.
    http::redirect(w, r, buildURL("/user/documents", {{"flash", "no_access"}}), 302);
    return;
  }
  // Read once and used twice, for the row labels and for the dialogs.
  std::vector<DirectoryOption> options = getDirectoryOptions();
  // One rule serves the whole request: its auditOn goes into the counts, the row query and each
  // row's state, so the tabs and the rows agree.
  const data::ReaderRule rule = site::readerRule(db);
  // The counts give the length of the filtered list, so the page window
  // costs no statement of its own.
  StatusCounts counts = countByStatus(db, *scope, rule.auditOn);
  const pages::ListPage window = pages::listPage(f.page, kDocumentsPageSize, counts.of(f.state));
  std::vector<data::documents::WriterListRow> rows = loadRows(db, *scope, f, rule.auditOn, window);

  DocumentsListPage page;
  // A row's filter link changes one key and keeps the other filters, so a click on a project in
  // the draft list stays within the drafts.
  page.documents = decorateDocumentRows(r, db, rows, options, rule, [&](const char* key, int64_t id) {
    return pageURL(f, {{key, std::to_string(id)}});
  });
  fillFilters(page, r, f);
  fillCounts(page, counts);
  fillPager(page, r, f, window);
  page.auditEnabled = userRequiresDocumentAudit(db, *user);
  page.canCreateDoc = userCanCreateDocument(db, *user);
  fillDialogs(page, r, db, *user, options);
  pages::TemplateData frame = openUserPage(r, "user_page_documents_manage", "user-documents");
  // toValue uses up the page, so all the fill steps have to be done by now.
  tv::ignoreError(renderUserPage(w, std::move(frame), "user/documents.html", std::move(page).toValue()));
}

}  // namespace tv::author
