#include "docs/read_api.h"

#include <charconv>

#include "accounts/store.h"
#include "base/answer_budget.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "docs/content_html.h"
#include "docs/answer_size.h"
#include "docs/document_url.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/seo.h"
#include "docs/visibility.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/response.h"
#include "session/clientip.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

using site::rowInt;
using site::rowText;

void fail(http::ResponseWriter& w, std::string message) {
  http::writeJSONValue(w, tv::Value::object({{"success", false}, {"message", std::move(message)}}));
}
// The data moves into the reply, which a large answer writes as it is sent.
void ok(http::ResponseWriter& w, tv::Value data) {
  tv::Map reply;
  reply["success"] = true;
  reply["data"] = std::move(data);
  http::writeJSONValue(w, tv::Value(std::move(reply)));
}
void busy(http::ResponseWriter& w) {
  http::busyJSON(w, "The server is busy answering other requests. Please try again shortly.");
}

// Before a document's row is read: memory for the row and its HTML, from
// the stored texts' length and the cache file's size.
bool reserveForRow(const db::DatabasePtr& db, int64_t id) {
  const size_t text = storedTextBytes(db, id);
  const size_t html = cachedHTMLBytes(id);
  return answers::reserve(2 * text + (html ? html : text));
}

std::vector<std::string> segmentsOf(const http::Request& r) { return str::split(str::trim(r.path, "/"), "/"); }

std::string stripProjectSlug(const std::string& slug, const std::string& project) {
  if (!project.empty() && !slug.empty() && str::hasPrefix(slug, project + "/")) return slug.substr(project.size() + 1);
  return slug;
}

bool parseSigned(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Steps shared by every form of the single document.
tv::Map enrich(const db::DatabasePtr& db, http::Request& r, tv::Map row, bool withDescription) {
  rewriteDocumentMarkdownLinks(db, &row);
  attachDocumentPublicURL(db, &row);
  attachDocumentProjectMeta(db, &row);
  accounts::enrichDocumentAuthorDisplay(db.get(), row);
  attachReaderDocumentContentHTML(db, row);
  std::string nav = site::documentNavCategoryPath(&row);
  if (!nav.empty()) row["nav_category_path"] = nav;
  std::string base = session::requestScheme(r) + "://" +
                     std::string(str::trimRight(r.host, "/"));
  std::string siteName = core::GetConfig() && !str::trimSpace(core::GetConfig()->app.name).empty()
                             ? std::string(str::trimSpace(core::GetConfig()->app.name))
                             : core::GetProductName();
  tv::List crumbs;
  for (const Crumb& c : buildDocumentBreadcrumbItems(row, siteName, base, rowText(row, "public_directory")))
    crumbs.push_back(tv::Value::object({{"name", c.name}, {"url", c.url}}));
  if (!crumbs.empty()) row["breadcrumbs"] = tv::Value(std::move(crumbs));
  if (withDescription) {
    std::string d = extractDocumentDescription(row);
    if (!d.empty()) row["seo_description"] = d;
  }
  return row;
}

// One document answered, its memory reserved before it is built: the row
// as read and its texts rewritten beside it, and its HTML (the cache
// file's size, or about the source's when none is cached) read, finished
// and copied into the row. Past the allowance the reader is told to come
// back in a moment. Once built, the answer holds the row until it is sent.
void answerDocument(http::ResponseWriter& w, const db::DatabasePtr& db, http::Request& r, tv::Map row,
                    bool withDescription) {
  const size_t text = rowTextBytes(row);
  size_t html = cachedHTMLBytes(site::rowInt(row, "id"));
  if (html == 0) html = text;
  if (!answers::reserve(2 * text + 3 * html)) return busy(w);
  tv::Map done = enrich(db, r, std::move(row), withDescription);
  const size_t held = rowTextBytes(done);
  if (!answers::reserve(held)) return busy(w);
  answers::settle(held);
  ok(w, tv::Value(std::move(done)));
}

// The rows readers may see, from documents d joined with their project p:
// columns, the extra condition before the visibility rule (with its
// arguments), then the order and the limit.
Result<std::vector<tv::Map>> readableRows(const db::DatabasePtr& db, const std::string& columns,
                                          const std::string& where, db::Args args, const std::string& tail) {
  site::SQLCondition visible = site::readerVisibleSQL(site::readerRule(db));
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  return db->GetAllPrepared("SELECT " + columns + " FROM " + db::GetTableName("documents") + " d JOIN " +
                                db::GetTableName("projects") + " p ON p.id = d.project_id WHERE " +
                                (where.empty() ? std::string() : where + " AND ") + visible.sql + tail,
                            args);
}

tv::List listed(std::vector<tv::Map> rows, const std::string& projectSlug) {
  tv::List out;
  for (tv::Map& row : rows) {
    if (row.count("id")) row["short_id"] = EncodeID(rowInt(row, "id"));
    if (!projectSlug.empty()) row["slug"] = stripProjectSlug(rowText(row, "slug"), projectSlug);
    out.push_back(tv::Value(std::move(row)));
  }
  return out;
}

}  // namespace

void APIProjectsHandler(http::ResponseWriter& w, http::Request&) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  auto rows = db->GetAllPrepared("SELECT id, name, slug, description, visibility, directory_id FROM " +
                                     db::GetTableName("projects") + " WHERE status = 1 AND name <> ? AND name <> ?",
                                 {tv::Value("默认项目"), tv::Value("Default Project")});
  if (!rows.ok()) return fail(w, "Failed to fetch projects: " + rows.err.message());
  // The project of a hidden root (its site project, or one filed under it)
  // is not shown: readers may see none of its documents.
  site::ReaderRule rule = site::readerRule(db);
  tv::Value list;
  tv::List l;
  for (tv::Map& row : rows.value) {
    if (rule.hidden->projectIDs.count(rowInt(row, "id")) || rule.hidden->rootIDs.count(rowInt(row, "directory_id")))
      continue;
    row.erase("directory_id");
    l.push_back(tv::Value(std::move(row)));
  }
  if (!l.empty()) list = tv::Value(std::move(l));
  ok(w, tv::Value::object({{"list", std::move(list)}}));
}

void APIDirectoriesHandler(http::ResponseWriter& w, http::Request&) {
  site::ConfiguredDirectories dirs = site::getConfiguredDirectories();
  tv::List list;
  for (tv::Map& d : dirs.directories) list.push_back(tv::Value(std::move(d)));
  ok(w, tv::Value::object({{"list", tv::Value(std::move(list))}, {"default_directory", dirs.defaultPrefix}}));
}

void APIProjectDocumentsHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  std::vector<std::string> seg = segmentsOf(r);
  int64_t projectID = 0;
  std::string projectSlug;
  if (seg.size() > 4 && seg[2] == "slug") {
    std::string slug;
    if (!url::queryUnescape(seg[3], slug)) slug.clear();
    if (slug.empty()) return fail(w, "Project slug cannot be empty");
    auto p = db->GetRowPrepared("SELECT id FROM " + db::GetTableName("projects") + " WHERE slug = ? AND status = 1",
                                {tv::Value(slug)});
    if (!p.ok()) return fail(w, "Failed to fetch projects: " + p.err.message());
    if (!p.value)
      return ok(w, tv::Value::object({{"list", tv::Value(tv::List{})}, {"project_slug", slug}}));
    projectID = rowInt(*p.value, "id");
    projectSlug = slug;
  } else {
    if (seg.size() < 4) return fail(w, "Invalid request path: " + r.path);
    if (!parseSigned(seg[2], projectID)) return fail(w, "Invalid project ID: " + seg[2]);
    auto p = db->GetRowPrepared("SELECT slug FROM " + db::GetTableName("projects") + " WHERE id = ? AND status = 1",
                                {tv::Value(projectID)});
    if (p.ok() && p.value) projectSlug = rowText(*p.value, "slug");
  }
  auto rows = readableRows(db,
                           "d.id, d.title, d.slug, d.description, d.author_name, d.view_count, d.updated_at",
                           "d.project_id = ?", {tv::Value(projectID)}, " ORDER BY d.id ASC");
  if (!rows.ok()) return fail(w, "Failed to fetch documents: " + rows.err.message());
  ok(w, tv::Value::object({{"list", tv::Value(listed(std::move(rows.value), projectSlug))},
                           {"project_slug", projectSlug}}));
}

void APIDocumentsLatestHandler(http::ResponseWriter& w, http::Request&) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  auto rows = readableRows(db,
                           "d.id, d.project_id, d.title, d.slug, d.description, d.author_name, d.view_count, "
                           "d.favorite_count, d.like_count, d.created_at, d.updated_at",
                           "", {}, " ORDER BY d.updated_at DESC, d.id DESC LIMIT 10");
  if (!rows.ok()) return fail(w, "Failed to fetch documents: " + rows.err.message());
  tv::List list = listed(std::move(rows.value), "");
  int64_t total = static_cast<int64_t>(list.size());
  ok(w, tv::Value::object({{"list", tv::Value(std::move(list))}, {"total", total}}));
}

void APIDocumentHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  std::vector<std::string> seg = segmentsOf(r);
  auto byID = [&](std::string_view text) -> bool {
    auto id = ParseID(text);
    if (!id.ok() || id.value <= 0) return false;
    if (!reserveForRow(db, id.value)) {
      busy(w);
      return true;
    }
    auto row = fetchPublicDocumentByID(db, id.value);
    if (!row.ok()) return false;
    row.value["short_id"] = EncodeID(id.value);
    answerDocument(w, db, r, std::move(row.value), false);
    return true;
  };
  std::string q = r.queryValue("doc_id");
  if (!q.empty() && byID(q)) return;
  bool apiDocuments = seg.size() >= 3 && seg[0] == "api" && seg[1] == "documents";
  if (apiDocuments && byID(seg[2])) return;

  Result<tv::Map> found{{}, {}};
  bool have = false;
  if (seg.size() >= 5 && apiDocuments && seg[2] == "directory") {
    const std::string& directory = seg[3];
    if (!site::isKnownDirectory(directory)) return fail(w, "Directory not found: " + directory);
    std::vector<std::string> rest(seg.begin() + 4, seg.end());
    found = resolveDocumentByPublicPath(db, directory, str::join(rest, "/"));
    have = found.ok();
  } else {
    if (!apiDocuments) return fail(w, "Invalid request path");
    auto id = ParseID(seg[2]);
    if (!id.ok()) return fail(w, "Invalid document ID");
    if (!reserveForRow(db, id.value)) return busy(w);
    auto row = db->GetRowPrepared("SELECT * FROM " + db::GetTableName("documents") + " WHERE id = ? AND " +
                                      std::string(contentAuditEnabled() ? "status = 1 AND audit_status = 1" : "status = 1"),
                                  {tv::Value(id.value)});
    if (!row.ok()) return fail(w, "Failed to fetch document: " + row.err.message());
    if (!row.value) return fail(w, "Document not found");
    if (!documentRowIsPubliclyAccessible(db, &*row.value))
      return fail(w, "Failed to fetch document: " + ErrDocumentNotFound().message());
    (*row.value)["short_id"] = EncodeID(id.value);
    found = {std::move(*row.value), {}};
    have = true;
  }
  if (!found.ok()) return fail(w, "Failed to fetch document: " + found.err.message());
  if (!have) return fail(w, "Document not found");
  answerDocument(w, db, r, std::move(found.value), true);
}

void APIDocsTreeHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  int64_t parent = 0;
  if (!parseSigned(r.queryValue("parent_id"), parent)) parent = 0;
  std::string projectSlug = r.queryValue("project_slug");
  int64_t projectID = 1;
  if (!projectSlug.empty()) {
    auto p = db->GetRowPrepared("SELECT id FROM " + db::GetTableName("projects") + " WHERE slug = ? AND status = 1",
                                {tv::Value(projectSlug)});
    if (!p.ok() || !p.value) return fail(w, "Project not found: " + projectSlug);
    projectID = rowInt(*p.value, "id");
  } else if (std::string given = r.queryValue("project_id"); !given.empty()) {
    if (!parseSigned(given, projectID)) projectID = 0;
  }

  // The top level is the rows without a parent (NULL).
  std::string categoryParent = parent == 0 ? "parent_id IS NULL" : "parent_id = ?";
  std::string documentParent = parent == 0 ? "category_id IS NULL" : "category_id = ?";
  db::Args args;
  if (parent != 0) args.emplace_back(parent);
  args.emplace_back(projectID);

  tv::List items;
  auto categories = db->GetAllPrepared("SELECT id, name FROM " + db::GetTableName("document_categories") + " WHERE " +
                                           categoryParent + " AND project_id = ? AND status = 1 ORDER BY sort_order ASC, id ASC",
                                       args);
  if (categories.ok())
    for (const tv::Map& row : categories.value) {
      auto name = row.find("name");
      items.push_back(tv::Value::object({{"id", row.count("id") ? row.at("id") : tv::Value()},
                                         {"name", name != row.end() ? name->second : tv::Value()},
                                         {"type", "category"}}));
    }
  auto documents = readableRows(db, "d.id, d.title, d.slug", "d." + documentParent + " AND d.project_id = ?", args,
                                " ORDER BY d.id ASC");
  if (documents.ok() && !documents.value.empty()) {
    std::string itemSlug = projectSlug;
    if (itemSlug.empty()) {
      auto p = db->GetRowPrepared("SELECT slug FROM " + db::GetTableName("projects") + " WHERE id = ? AND status = 1",
                                  {tv::Value(projectID)});
      if (p.ok() && p.value) itemSlug = rowText(*p.value, "slug");
    }
    for (const tv::Map& row : documents.value) {
      auto title = row.find("title");
      items.push_back(tv::Value::object({{"id", row.count("id") ? row.at("id") : tv::Value()},
                                         {"short_id", EncodeID(rowInt(row, "id"))},
                                         {"name", title != row.end() ? title->second : tv::Value()},
                                         {"slug", stripProjectSlug(rowText(row, "slug"), itemSlug)},
                                         {"type", "document"},
                                         {"project_slug", itemSlug}}));
    }
  }
  ok(w, items.empty() ? tv::Value() : tv::Value(std::move(items)));
}

}  // namespace tv::docs
