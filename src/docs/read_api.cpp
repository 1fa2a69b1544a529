#include "docs/read_api.h"

#include "accounts/store.h"
#include "base/answer_budget.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "docs/answer_size.h"
#include "docs/content_html.h"
#include "docs/document_url.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/read_api_rules.h"
#include "docs/read_api_store.h"
#include "docs/resolve.h"
#include "docs/seo.h"
#include "docs/shared_lists.h"
#include "docs/store.h"
#include "docs/visibility.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/site_address.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The data moves into the reply, which a large answer writes as it is sent.
void ok(W& w, tv::Value data) {
  tv::Map reply;
  reply["success"] = true;
  reply["data"] = std::move(data);
  http::writeJSONValue(w, tv::Value(std::move(reply)));
}
void busy(W& w) { http::busyJSON(w, "The server is busy answering other requests. Please try again shortly."); }

// Before a document's row is read: memory for the row and its HTML, from
// the stored texts' length and the cache file's size. False when the
// request is answered instead: busy past the allowance, or the failure when
// the length could not be read (the row's read would only wait on the same
// database again).
bool reservedForRow(W& w, R& r, const db::DatabasePtr& db, int64_t id) {
  auto text = readStoredTextBytes(db, id);
  if (!text.ok()) {
    answerFailedRead(w, r, text.err);
    return false;
  }
  const size_t html = cachedHTMLBytes(id);
  if (answers::reserve(2 * text.value + (html ? html : text.value))) return true;
  busy(w);
  return false;
}

// A row's text at key, read in place ("" when it is no text).
std::string_view textAt(const tv::Map& row, std::string_view key) {
  const std::string* s = site::rowString(row, key);
  return s ? std::string_view(*s) : std::string_view();
}

// What the breadcrumbs read of the answer's row.
DocumentPageModel crumbFields(const tv::Map& row) {
  DocumentPageModel m;
  m.stored.title = textAt(row, "title");
  m.stored.slug = textAt(row, "slug");
  m.url = std::string(textAt(row, "url"));
  m.publicDirectory = std::string(textAt(row, "public_directory"));
  m.projectSlug = std::string(textAt(row, "project_slug"));
  m.userCategorySlug = textAt(row, "user_category_slug");
  return m;
}

// Steps shared by every form of the single document.
tv::Map enrich(const db::DatabasePtr& db, R& r, tv::Map row, bool withDescription) {
  attachDocumentPublicURL(db, &row);
  attachDocumentProjectMeta(db, &row);
  accounts::enrichDocumentAuthorDisplay(db.get(), row);
  // The text with its links rewritten and its HTML, from the kept entry.
  attachReaderDocumentContent(db, row);
  std::string nav = site::documentNavCategoryPath({textAt(row, "slug"), textAt(row, "user_category_slug"),
                                                   textAt(row, "project_slug"), textAt(row, "public_directory")});
  if (!nav.empty()) row["nav_category_path"] = nav;
  std::string base = pages::siteBaseURL(r, pages::RequestHost::Sent);
  std::string siteName = core::GetConfig() && !str::trimSpace(core::GetConfig()->app.name).empty()
                             ? std::string(str::trimSpace(core::GetConfig()->app.name))
                             : core::GetProductName();
  tv::List crumbs;
  const DocumentPageModel fields = crumbFields(row);
  for (const Crumb& c : buildDocumentBreadcrumbItems(fields, siteName, base, textAt(row, "public_directory")))
    crumbs.push_back(tv::Value::object({{"name", c.name}, {"url", c.url}}));
  if (!crumbs.empty()) row["breadcrumbs"] = tv::Value(std::move(crumbs));
  if (withDescription) {
    std::string d = documentDescription(textAt(row, "description"), textAt(row, "content_md"), textAt(row, "content"));
    if (!d.empty()) row["seo_description"] = d;
  }
  return row;
}

// One document answered, its memory reserved before it is built: the row
// as read and its texts rewritten beside it, and its HTML (the cache
// file's size, or about the source's when none is cached) read, finished
// and copied into the row. Past the allowance the reader is told to come
// back in a moment. Once built, the answer holds the row until it is sent.
void answerDocument(W& w, const db::DatabasePtr& db, R& r, int64_t id, tv::Map row, bool withDescription) {
  const size_t text = rowTextBytes(row);
  size_t html = cachedHTMLBytes(id);
  if (html == 0) html = text;
  if (!answers::reserve(2 * text + 3 * html)) return busy(w);
  tv::Map done = enrich(db, r, std::move(row), withDescription);
  const size_t held = rowTextBytes(done);
  if (!answers::reserve(held)) return busy(w);
  answers::settle(held);
  ok(w, tv::Value(std::move(done)));
}

// The document of a public ID readers may see, answered; false (nothing
// answered) when the text is no ID or names no such document. A read that
// failed is answered at once: every later form would ask the same database
// again, each waiting as long (a stopped server's connect time-out).
bool answerVisibleByID(W& w, const db::DatabasePtr& db, R& r, std::string_view text) {
  auto id = ParseID(text);
  if (!id.ok() || id.value <= 0) return false;
  if (!reservedForRow(w, r, db, id.value)) return true;
  auto row = fetchPublicDocumentByID(db, id.value);
  if (isDocumentUnreadable(row.err)) {
    answerFailedRead(w, r, row.err);
    return true;
  }
  if (!row.ok()) return false;
  tv::Map model = documentModel(row.value);
  model["short_id"] = EncodeID(id.value);
  answerDocument(w, db, r, id.value, std::move(model), false);
  return true;
}

// /api/documents/directory/<dir>/<path...>: the document at the public path.
void answerByPublicPath(W& w, const db::DatabasePtr& db, R& r, const std::vector<std::string>& seg) {
  const std::string& directory = seg[3];
  if (!site::isKnownDirectory(directory)) return pages::jsonFailure(w, "Directory not found: " + directory);
  std::vector<std::string> rest(seg.begin() + 4, seg.end());
  auto found = resolveDocumentByPublicPath(db, directory, str::join(rest, "/"));
  if (isDocumentUnreadable(found.err)) return answerFailedRead(w, r, found.err);
  if (!found.ok()) return pages::jsonFailure(w, "Failed to fetch document: " + found.err.message());
  answerDocument(w, db, r, found.value.id, documentModel(found.value), true);
}

// /api/documents/<id> that no visible document answered: a published one
// readers may still not see is told apart from a missing one.
void answerPublishedByID(W& w, const db::DatabasePtr& db, R& r, std::string_view text) {
  auto id = ParseID(text);
  if (!id.ok()) return pages::jsonFailure(w, "Invalid document ID");
  if (!reservedForRow(w, r, db, id.value)) return;
  auto found = data::documents::publishedByID(*db, id.value, data::readerAuditOn());
  if (!found.ok()) return answerFailedRead(w, r, found.err);
  if (!found.value) return pages::jsonFailure(w, "Document not found");
  if (!documentRowIsPubliclyAccessible(db, &*found.value))
    return pages::jsonFailure(w, "Failed to fetch document: " + ErrDocumentNotFound().message());
  tv::Map row = documentModel(*found.value);
  row["short_id"] = EncodeID(id.value);
  answerDocument(w, db, r, found.value->id, std::move(row), true);
}

}  // namespace

void answerFailedRead(W& w, R& r, const Error& e) {
  log::info("docs: read API {} {}: {}", r.method, r.path, e.message());
  w.header().set("Cache-Control", "no-store");
  http::busyJSON(w, pages::T(r, "docs.action.error_generic"));
}

void APIProjectsHandler(W& w, R& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  auto rows = data::projects::listed(*db);
  if (!rows.ok()) return answerFailedRead(w, r, rows.err);
  data::ReaderRule rule = site::readerRule(db);
  ok(w, tv::Value::object({{"list", shownProjects(std::move(rows.value), *rule.hidden)}}));
}

void APIDirectoriesHandler(W& w, R&) {
  site::ConfiguredDirectories dirs = site::getConfiguredDirectories();
  tv::List list;
  for (tv::Map& d : dirs.directories) list.push_back(tv::Value(std::move(d)));
  ok(w, tv::Value::object({{"list", tv::Value(std::move(list))}, {"default_directory", dirs.defaultPrefix}}));
}

// The project's document list, whole: one kept text shared by its readers.
static void answerProjectDocuments(W& w, R& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  ProjectDocumentsTarget target = projectDocumentsTarget(apiPathSegments(r.path), r.path);
  if (!target.refusal.empty()) return pages::jsonFailure(w, target.refusal);
  int64_t projectID = target.id;
  std::string projectSlug;
  if (target.bySlug) {
    auto p = activeProjectIDBySlug(*db, target.slug);
    if (!p.ok()) return answerFailedRead(w, r, p.err);
    if (!p.value) return ok(w, tv::Value::object({{"list", tv::Value(tv::List{})}, {"project_slug", target.slug}}));
    projectID = *p.value;
    projectSlug = target.slug;
  } else {
    auto p = activeProjectSlug(*db, projectID);
    if (!p.ok()) return answerFailedRead(w, r, p.err);
    if (p.value) projectSlug = *p.value;
  }
  auto rows = data::documents::visibleInProject(*db, site::readerRule(db), projectID);
  if (!rows.ok()) return answerFailedRead(w, r, rows.err);
  ok(w, tv::Value::object(
            {{"list", tv::Value(listedDocuments(std::move(rows.value), projectSlug))}, {"project_slug", projectSlug}}));
}

// The project the list is kept for: by id, or by the slug as given (the
// answer names it); none for a refused path.
void APIProjectDocumentsHandler(W& w, R& r) {
  ProjectDocumentsTarget target = projectDocumentsTarget(apiPathSegments(r.path), r.path);
  std::string what;
  if (target.refusal.empty()) what = target.bySlug ? "slug\n" + target.slug : "id\n" + std::to_string(target.id);
  answerSharedList(w, r, answerProjectDocuments, what);
}

void APIDocumentsLatestHandler(W& w, R& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  auto rows = data::documents::visibleLatest(*db, site::readerRule(db), kLatestDocuments);
  if (!rows.ok()) return answerFailedRead(w, r, rows.err);
  tv::List list = listedDocuments(std::move(rows.value), "");
  int64_t total = static_cast<int64_t>(list.size());
  ok(w, tv::Value::object({{"list", tv::Value(std::move(list))}, {"total", total}}));
}

void APIDocumentHandler(W& w, R& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  std::vector<std::string> seg = apiPathSegments(r.path);
  if (std::string q = r.queryValue("doc_id"); !q.empty() && answerVisibleByID(w, db, r, q)) return;
  if (isDocumentsPath(seg) && answerVisibleByID(w, db, r, seg[2])) return;
  if (isDirectoryDocumentPath(seg)) return answerByPublicPath(w, db, r, seg);
  if (!isDocumentsPath(seg)) return pages::jsonFailure(w, "Invalid request path");
  answerPublishedByID(w, db, r, seg[2]);
}

// A level of the tree: one kept text shared by its readers.
static void answerDocsTree(W& w, R& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  int64_t parent = parseSignedInt(r.queryValue("parent_id")).value_or(0);
  std::string projectSlug = r.queryValue("project_slug");
  int64_t projectID = 1;
  if (!projectSlug.empty()) {
    auto p = activeProjectIDBySlug(*db, projectSlug);
    if (!p.ok()) return answerFailedRead(w, r, p.err);
    if (!p.value) return pages::jsonFailure(w, "Project not found: " + projectSlug);
    projectID = *p.value;
  } else if (std::string given = r.queryValue("project_id"); !given.empty()) {
    projectID = parseSignedInt(given).value_or(0);
  }

  tv::List items;
  auto categories = treeCategoryRows(*db, projectID, parent);
  if (!categories.ok()) return answerFailedRead(w, r, categories.err);
  for (const tv::Map& row : categories.value) items.push_back(treeCategoryItem(row));
  auto documents = data::documents::visibleInCategory(*db, site::readerRule(db), projectID, parent);
  if (!documents.ok()) return answerFailedRead(w, r, documents.err);
  if (!documents.value.empty()) {
    std::string itemSlug = projectSlug;
    if (itemSlug.empty()) {
      auto p = activeProjectSlug(*db, projectID);
      if (!p.ok()) return answerFailedRead(w, r, p.err);
      if (p.value) itemSlug = *p.value;
    }
    for (const data::documents::TreeDocument& d : documents.value) items.push_back(treeDocumentItem(d, itemSlug));
  }
  ok(w, items.empty() ? tv::Value() : tv::Value(std::move(items)));
}

// The level is kept for the values the answer reads, the numbers as read
// (the project's id only when no slug names it).
void APIDocsTreeHandler(W& w, R& r) {
  auto number = [&](const char* key) {
    std::string v = r.queryValue(key);
    return v.empty() ? std::string() : std::to_string(parseSignedInt(v).value_or(0));
  };
  const std::string slug = r.queryValue("project_slug");
  answerSharedList(w, r, answerDocsTree,
                   "tree\n" + number("parent_id") + "\n" + slug + "\n" + (slug.empty() ? number("project_id") : ""));
}

}  // namespace tv::docs
