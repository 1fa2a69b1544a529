#include "author/documents_list.h"

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "author/import.h"
#include "author/list_rules.h"
#include "author/project_store.h"
#include "author/projects.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/clock.h"
#include "base/strings.h"
#include "docs/document_url.h"
#include "http/reply.h"
#include "i18n/format.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The filters of one list request.
struct ListFilter {
  std::string status;  // trimmed; only "published" and "draft" narrow
  int64_t projectID = 0;
  int64_t directoryID = 0;
  std::string q;
  ListSort sort;
};

ListFilter readFilter(const R& r) {
  ListFilter f;
  f.status = std::string(str::trimSpace(r.queryValue("status")));
  f.projectID = parseLeadingInt(r.queryValue("project_id"));
  f.directoryID = parseDirectoryIDParam(r);
  f.q = std::string(str::trimSpace(r.queryValue("q")));
  f.sort = resolveListSort(r.queryValue("sort"), r.queryValue("order"), r.rawQuery());
  return f;
}

// The query values the page keeps in its links.
QueryMap pageQuery(const R& r, const ListFilter& f) {
  QueryMap q;
  for (const char* key : {"status", "q", "project_id", "directory_id"}) {
    std::string v(str::trimSpace(r.queryValue(key)));
    if (!v.empty()) q[key] = v;
  }
  if (f.sort.sort == "title") {
    q["sort"] = "title";
    q["order"] = f.sort.order;
  }
  return q;
}

std::string pageURL(const R& r, const ListFilter& f, const QueryMap& overrides,
                    const std::vector<std::string>& removals = {}) {
  return buildURL("/user/documents", applyQueryChanges(pageQuery(r, f), overrides, removals));
}

// The condition on documents d / projects p of the user's list, or the
// error key "no_access".
struct Scope {
  std::string where;
  db::Args args;
  std::string error;
};

Scope buildScope(const db::DatabasePtr& db, const session::UserInfo& u, int64_t projectID, int64_t directoryID) {
  Scope s;
  s.where = "d.author_id = ? AND d.status >= 0";
  s.args = {u.UserID};
  if (projectID > 0) {
    if (!db || !userCanAccessProject(db, u, projectID)) {
      s.error = "no_access";
      return s;
    }
    s.where += " AND d.project_id = ?";
    s.args.emplace_back(projectID);
    return s;
  }
  if (directoryID > 0) {
    std::string path = site::resolveDirectoryLogicalPathByID(directoryID);
    if (path.empty()) {
      if (site::DirectoryRowPtr dir = site::getDirectoryByID(directoryID)) {
        const std::string* prefix = site::rowString(*dir, "path_prefix");
        path = prefix ? *prefix : site::rowText(*dir, "slug");
      }
    }
    if (!path.empty()) {
      s.where += " AND (d.slug = ? OR d.slug LIKE ? ESCAPE '!')";
      s.args.emplace_back(path);
      std::string like;
      for (char c : path) {
        if (c == '%' || c == '_' || c == '!') like.push_back('!');
        like.push_back(c);
      }
      s.args.emplace_back(like + "/%");
    } else {
      s.where += " AND p.directory_id = ?";
      s.args.emplace_back(directoryID);
    }
  }
  return s;
}

struct StatusCounts {
  int64_t all = 0, published = 0, draft = 0;
};

StatusCounts countByStatus(const db::DatabasePtr& db, const Scope& scope) {
  StatusCounts c;
  if (!db || !scope.error.empty()) return c;
  auto rows = db->GetAllPrepared(
      fmt::format("SELECT d.status, COUNT(*) AS cnt FROM {} d LEFT JOIN {} p ON p.id = d.project_id WHERE {} "
                  "GROUP BY d.status",
                  db->table("documents"), db->table("projects"), scope.where),
      scope.args);
  if (!rows.ok()) return c;
  for (const auto& row : rows.value) {
    int64_t n = site::rowInt(row, "cnt");
    c.all += n;
    int64_t st = site::rowInt(row, "status");
    if (st == 1) c.published += n;
    if (st == 0) c.draft += n;
  }
  return c;
}

std::vector<tv::Map> loadRows(const db::DatabasePtr& db, const Scope& scope, const ListFilter& f) {
  if (!db) return {};
  std::string where = scope.where;
  if (f.status == "draft") where += " AND d.status = 0";
  if (f.status == "published") where += " AND d.status = 1";
  std::string order = "d.updated_at DESC, d.id DESC";
  if (f.sort.sort == "title") order = std::string("d.title ") + (f.sort.order == "asc" ? "ASC" : "DESC") + ", d.id DESC";
  // Characters of the first of content_md and content that is not blank.
  const char* len = db->dialect() == db::Dialect::MySQL ? "CHAR_LENGTH" : "LENGTH";
  std::string chars = fmt::format(
      "CASE WHEN TRIM(COALESCE(d.content_md, '')) <> '' THEN {0}(d.content_md) "
      "WHEN TRIM(COALESCE(d.content, '')) <> '' THEN {0}(d.content) ELSE 0 END",
      len);
  std::string sql = fmt::format(
      "SELECT d.id, d.project_id, d.title, d.slug, d.short_id, d.status, d.audit_status, d.reject_reason, "
      "d.view_count, d.updated_at, d.created_at, {} AS char_count, p.name AS project_name, p.slug AS project_slug, "
      "p.category_type, p.directory_id AS project_directory_id, p.status AS project_status, "
      "COALESCE(dir_user.path_prefix, dir_site.path_prefix) AS project_directory, "
      "COALESCE(dir_user.name, dir_site.name) AS directory_name "
      "FROM {} d LEFT JOIN {} p ON p.id = d.project_id "
      "LEFT JOIN {} dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1 "
      "LEFT JOIN {} dir_site ON dir_site.project_id = p.id AND dir_site.parent_id = 0 AND dir_site.status = 1 "
      "AND p.category_type = 0 "
      "WHERE {} ORDER BY {}",
      chars, db->table("documents"), db->table("projects"), db->table("directories"), db->table("directories"),
      where, order);
  auto rows = db->GetAllPrepared(sql, scope.args);
  if (!rows.ok()) return {};
  return std::move(rows.value);
}

tv::Map madeUpProject(const tv::Map& row) {
  return {{"slug", site::rowText(row, "project_slug")}, {"directory_id", site::rowInt(row, "project_directory_id")}};
}

std::string trimmed(const tv::Map& row, std::string_view key) {
  return std::string(str::trimSpace(site::rowText(row, key)));
}

// The name of the directory a prefix names, for the public column.
std::string topLabel(const tv::Map& row, const std::string& prefix, const std::vector<tv::Map>& options) {
  if (prefix.empty()) return trimmed(row, "directory_name");
  if (site::DirectoryRowPtr dir = site::getDirectoryByPathPrefix(prefix)) {
    std::string name(str::trimSpace(site::rowText(*dir, "name")));
    if (!name.empty()) return name;
  }
  for (const auto& o : options) {
    if (site::rowText(o, "path") != prefix) continue;
    std::string label = site::rowText(o, "label");
    size_t cut = label.find(" (");
    if (cut != std::string::npos && cut > 0) label.resize(cut);
    return label;
  }
  return prefix;
}

std::string displayDirectoryPath(const tv::Map& row, const std::string& prefix) {
  std::string p(str::trim(prefix, "/"));
  std::string l = site::documentLogicalPath(&row);
  std::string folder = documentDirectoryPath(l);
  if (l.empty()) return p;
  if (p.empty() || site::rowInt(row, "category_type") != 1) return folder;
  if (l == p || str::hasPrefix(l, p + "/")) return folder.empty() ? p : folder;
  return p;
}

int64_t publicDirectoryID(const tv::Map& row, const std::string& prefix) {
  if (row.empty()) return 0;
  if (site::rowInt(row, "category_type") == 1) {
    int64_t bound = site::rowInt(row, "project_directory_id");
    if (bound > 0) return bound;
    if (!prefix.empty()) return site::resolveDirectoryID(prefix, 0);
  }
  int64_t fromPath = site::resolveDirectoryIDFromDocumentPath(nullptr, &row);
  if (fromPath > 0) return fromPath;
  return prefix.empty() ? 0 : site::resolveDirectoryID(prefix, 0);
}

// The user category a row belongs to: its project when that is one, else
// the category its path names (root/category/...).
std::pair<std::string, int64_t> userProjectInfo(const db::DatabasePtr& db, const tv::Map& row) {
  if (site::rowInt(row, "category_type") == 1 && !site::isSiteDirectoryProject(site::rowText(row, "project_slug"))) {
    std::string name = trimmed(row, "project_name");
    if (name.empty()) name = trimmed(row, "project_slug");
    return {name, site::rowInt(row, "project_id")};
  }
  if (!db) return {"", 0};
  auto segs = str::split(site::documentLogicalPath(&row), "/");
  if (segs.size() < 2 || segs[1].empty() || site::isSiteDirectoryProject(segs[1])) return {"", 0};
  auto cat = site::findUserCategoryProjectForPathResolve(db, segs[0], segs[1]);
  if (!cat) return {"", 0};
  std::string name = trimmed(*cat, "name");
  if (name.empty()) name = trimmed(*cat, "slug");
  return {name, site::rowInt(*cat, "id")};
}

std::string locationLabel(R& r, const tv::Map& row) {
  const std::string* pn = site::rowString(row, "project_name");
  std::string name = pn ? *pn : site::rowText(row, "project_slug");
  std::string dir = site::rowText(row, "project_directory");
  if (site::isSiteDirectoryProject(site::rowText(row, "project_slug"))) {
    std::string direct = pages::T(r, "user_documents_scope_direct");
    return dir.empty() ? direct : dir + " / " + direct;
  }
  std::string priv = pages::T(r, "user_project_private_label");
  return name.empty() ? priv : priv + ": " + name;
}

// Whether readers can open the row's public page: the readers' own rule
// (published, approved while content review is on, an active project, no
// hidden directory on the way).
bool readersCanOpen(const site::ReaderRule& rule, const tv::Map& row) {
  tv::Map project{{"id", site::rowInt(row, "project_id")},
                  {"status", site::rowInt(row, "project_status")},
                  {"directory_id", site::rowInt(row, "project_directory_id")}};
  return site::readerCanSee(rule, row, &project);
}

void decorate(R& r, const db::DatabasePtr& db, const ListFilter& f, const std::string& lang, int64_t now,
              const std::vector<tv::Map>& options, const site::ReaderRule& rule, tv::Map& row) {
  int64_t updated = site::rowInt(row, "updated_at");
  row["updated_at_display"] = updated > 0 ? formatFriendlyTime(lang, updated, now) : "-";
  int64_t chars = std::max<int64_t>(0, site::rowInt(row, "char_count"));
  row["char_count"] = chars;
  row["char_count_display"] = formatDocumentCharCount(chars);
  row["chars_label"] = i18n::Sprintf(pages::T(r, "user_documents_chars"), {formatDocumentCharCount(chars)});
  row["views_label"] = i18n::Sprintf(pages::T(r, "user_documents_views"),
                                     {formatDocumentCharCount(site::rowInt(row, "view_count"))});
  row["location_label"] = locationLabel(r, row);

  std::string prefix = documentPublicDirectoryPathPrefix(row);
  row["project_public_label"] = topLabel(row, prefix, options);
  int64_t publicID = publicDirectoryID(row, prefix);
  row["project_public_directory_id"] = publicID;
  if (publicID > 0) row["project_public_filter_url"] = pageURL(r, f, {{"directory_id", std::to_string(publicID)}});
  auto [userName, userProjectID] = userProjectInfo(db, row);
  row["project_user_name"] = userName;
  bool filterable = userProjectID > 0 && !userName.empty();
  row["project_filterable"] = filterable;
  if (filterable) row["project_filter_url"] = pageURL(r, f, {{"project_id", std::to_string(userProjectID)}});
  std::string display = !userName.empty() ? userName : site::rowText(row, "project_public_label");
  row["project_display_name"] = display.empty() ? std::string("\u2014") : display;

  std::string publicCategory = prefix.empty() ? site::rowText(row, "project_directory") : prefix;
  row["public_category"] = publicCategory;
  std::string dirPath = displayDirectoryPath(row, prefix);
  if (dirPath.empty()) dirPath = publicCategory;
  row["directory_path"] = dirPath;
  row["public_category_label"] = dirPath;
  std::string folder = documentDirectoryPath(site::documentLogicalPath(&row));
  row["slug_directory_path"] = folder.empty() ? dirPath : folder;
  row["category_url"] = encodePublicPathSegments(dirPath);
  bool direct = !row.count("category_type") || row["category_type"].isNull() || site::rowInt(row, "category_type") == 0 ||
                site::isSiteDirectoryProject(site::rowText(row, "project_slug"));
  row["is_direct_site"] = direct;
  docs::attachDocumentPublicURL(db, &row);
  row["reader_visible"] = readersCanOpen(rule, row);
}

std::string flashText(R& r, const std::string& flash) {
  if (flash == "no_access") return pages::T(r, "user_documents_flash_no_access");
  return "";
}

}  // namespace

int64_t parseDirectoryIDParam(const http::Request& r) {
  int64_t id = parseLeadingInt(r.queryValue("directory_id"));
  if (id > 0) return id;
  std::string dir(str::trimSpace(r.queryValue("directory")));
  if (dir.empty()) return 0;
  return site::resolveDirectoryID(dir, 0);
}

void enrichDocumentRowWithProjectMeta(const db::DatabasePtr& db, tv::Map& row) {
  int64_t projectID = site::rowInt(row, "project_id");
  if (!db || projectID < 1) return;
  auto p = db->GetRowPrepared(
      fmt::format("SELECT id, slug, name, category_type, directory_id FROM {} WHERE id = ?", db->table("projects")),
      {projectID});
  if (!p.ok() || !p.value) return;
  row["project_slug"] = site::rowText(*p.value, "slug");
  row["project_name"] = site::rowText(*p.value, "name");
  row["category_type"] = site::rowInt(*p.value, "category_type");
  int64_t dirID = site::rowInt(*p.value, "directory_id");
  row["project_directory_id"] = dirID;
  if (dirID >= 1) {
    if (site::DirectoryRowPtr dir = site::getDirectoryByID(dirID)) {
      row["project_directory"] = site::rowText(*dir, "path_prefix");
      row["directory_name"] = site::rowText(*dir, "name");
    }
  }
}

std::string documentPublicDirectoryPathPrefix(const tv::Map& row) {
  tv::Map project = madeUpProject(row);
  std::vector<std::string> candidates;
  if (site::rowInt(row, "category_type") == 1) {
    candidates.push_back(trimmed(row, "project_directory"));
    candidates.push_back(site::resolveProjectDirectoryPrefix(&project));
  }
  candidates.push_back(site::documentLogicalPath(&row));
  candidates.push_back(trimmed(row, "project_directory"));
  candidates.push_back(site::resolveProjectDirectoryPrefix(&project));
  for (const auto& c : candidates) {
    std::string top = site::documentPublicCategoryPath(c);
    if (!top.empty()) return top;
  }
  return "";
}

tv::List buildDocumentMoveDirectoryTree(const db::DatabasePtr& db, const session::UserInfo& u) {
  if (!db || u.UserID <= 0) return {};
  struct Node {
    tv::Map fields;
    int64_t id = 0, parentID = 0, sortOrder = 0;
    std::vector<size_t> children;
  };
  std::vector<Node> nodes;
  std::map<int64_t, size_t> byID;
  for (const auto& dir : site::loadAllActiveDirectories(db)) {
    int64_t id = site::rowInt(dir, "id");
    auto project = site::getSiteProjectIDByDirectoryID(id);
    if (!project.ok() || project.value <= 0 || !userCanAccessProject(db, u, project.value)) continue;
    Node n;
    n.id = id;
    n.parentID = site::rowInt(dir, "parent_id");
    n.sortOrder = site::rowInt(dir, "sort_order");
    n.fields = {{"path", site::directoryLogicalPathFromRow(&dir)},
                {"name", site::rowText(dir, "name")},
                {"level", site::rowInt(dir, "level")},
                {"directory_id", id},
                {"project_id", project.value}};
    byID[id] = nodes.size();
    nodes.push_back(std::move(n));
  }
  std::vector<size_t> tops;
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto parent = nodes[i].parentID > 0 ? byID.find(nodes[i].parentID) : byID.end();
    if (parent != byID.end() && parent->second != i) nodes[parent->second].children.push_back(i);
    else tops.push_back(i);
  }
  auto byOrder = [&](size_t a, size_t b) {
    if (nodes[a].sortOrder != nodes[b].sortOrder) return nodes[a].sortOrder < nodes[b].sortOrder;
    return nodes[a].id < nodes[b].id;
  };
  // Depth is bounded by the directory levels; the visited mark guards a
  // parent loop in bad data.
  std::vector<bool> done(nodes.size(), false);
  std::function<tv::Value(size_t)> build = [&](size_t i) -> tv::Value {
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
  if (!user) return;
  auto db = db::GetDB();
  ListFilter f = readFilter(r);
  Scope scope = buildScope(db, *user, f.projectID, f.directoryID);
  if (!scope.error.empty()) {
    http::redirect(w, r, buildURL("/user/documents", {{"flash", scope.error}}), 302);
    return;
  }
  std::string lang = pages::GetLanguageFromRequest(r);
  int64_t now = clock::nowUnix();
  std::vector<tv::Map> options = getDirectoryOptions();
  tv::List documents;
  const site::ReaderRule rule = site::readerRule(db);
  for (auto& row : loadRows(db, scope, f)) {
    decorate(r, db, f, lang, now, options, rule, row);
    documents.emplace_back(std::move(row));
  }
  tv::List categories;
  for (auto& c : listUserCategories(db, user->UserID)) categories.emplace_back(std::move(c));
  tv::List dirs;
  for (auto& o : options) dirs.emplace_back(std::move(o));
  StatusCounts counts = countByStatus(db, scope);
  std::string flash = r.queryValue("flash");

  tv::Map data;
  data["Documents"] = std::move(documents);
  data["Categories"] = std::move(categories);
  data["Directories"] = std::move(dirs);
  data["Status"] = f.status;
  data["ProjectID"] = f.projectID;
  data["DirectoryID"] = f.directoryID;
  data["Q"] = f.q;
  data["Sort"] = f.sort.sort;
  data["Order"] = f.sort.order;
  data["SortTitleURL"] = pageURL(r, f, {{"sort", "title"}, {"order", toggleListOrder(f.sort.sort, f.sort.order, "title")}});
  data["SortUpdatedURL"] = pageURL(r, f, {}, {"sort", "order"});
  data["AuditEnabled"] = userRequiresDocumentAudit(db, *user);
  data["CanCreateDoc"] = userCanCreateDocument(db, *user);
  data["MoveDirectoryTree"] = buildDocumentMoveDirectoryTree(db, *user);
  data["Import"] = importDialogLimits(r);
  data["Flash"] = flash;
  data["FlashText"] = flashText(r, flash);
  data["FilterURLAll"] = pageURL(r, f, {}, {"status"});
  data["FilterURLPublished"] = pageURL(r, f, {{"status", "published"}});
  data["FilterURLDraft"] = pageURL(r, f, {{"status", "draft"}});
  data["ClearFilterURL"] = pageURL(r, f, {}, {"project_id", "directory_id"});
  data["CountAll"] = counts.all;
  data["CountPublished"] = counts.published;
  data["CountDraft"] = counts.draft;
  pages::TemplateData frame = openUserPage(r, "user_page_documents_manage", "user-documents");
  tv::ignoreError(renderUserPage(w, std::move(frame), "user/documents.html", tv::Value(std::move(data))));
}

}  // namespace tv::author
