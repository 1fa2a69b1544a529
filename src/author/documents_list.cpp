#include "author/documents_list.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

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
#include "docs/publicid.h"
#include "http/reply.h"
#include "i18n/format.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/document_states.h"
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
  s.where = "d.author_id = ? AND " + site::states::notRecycled("d");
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
  int64_t all = 0, published = 0, review = 0, rejected = 0, draft = 0;
  int64_t of(std::optional<DocumentListState> s) const {
    if (!s) return all;
    switch (*s) {
      case DocumentListState::Draft: return draft;
      case DocumentListState::Published: return published;
      case DocumentListState::InReview: return review;
      case DocumentListState::Rejected: return rejected;
    }
    return all;
  }
};

// The counts by the state each row shows, over every document of the scope
// (the status filter does not narrow them): one statement.
StatusCounts countByStatus(const db::DatabasePtr& db, const Scope& scope, bool reviewOn) {
  StatusCounts c;
  if (!db || !scope.error.empty()) return c;
  auto rows = db->GetAllPrepared(
      fmt::format("SELECT d.status, d.audit_status, COUNT(*) AS cnt FROM {} d LEFT JOIN {} p ON p.id = d.project_id "
                  "WHERE {} GROUP BY d.status, d.audit_status",
                  db->table("documents"), db->table("projects"), scope.where),
      scope.args);
  if (!rows.ok()) return c;
  for (const auto& row : rows.value) {
    int64_t n = site::rowInt(row, "cnt");
    c.all += n;
    switch (documentListState(site::rowInt(row, "status"), site::rowInt(row, "audit_status"), reviewOn)) {
      case DocumentListState::Draft: c.draft += n; break;
      case DocumentListState::Published: c.published += n; break;
      case DocumentListState::InReview: c.review += n; break;
      case DocumentListState::Rejected: c.rejected += n; break;
    }
  }
  return c;
}

// The condition of a state filter, as documentListState reads the columns.
std::string stateCondition(DocumentListState s, bool reviewOn) {
  namespace states = site::states;
  switch (s) {
    case DocumentListState::Draft: return " AND " + states::notPublished("d");
    case DocumentListState::Published: return " AND " + states::published("d", reviewOn);
    case DocumentListState::InReview:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::unreviewed("d") : " AND 1 = 0";
    case DocumentListState::Rejected:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::rejected("d") : " AND 1 = 0";
  }
  return "";
}

// One page of the rows. The page's ids are chosen on the narrow columns
// first, so the texts (for the character count) are read for its rows
// alone, however deep the page.
std::vector<tv::Map> loadRows(const db::DatabasePtr& db, const Scope& scope, const ListFilter& f, bool reviewOn,
                              const pages::ListPage& window) {
  if (!db || window.empty()) return {};
  std::string where = scope.where;
  if (f.state) where += stateCondition(*f.state, reviewOn);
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
      "d.view_count, d.updated_at, d.created_at, {0} AS char_count, p.name AS project_name, p.slug AS project_slug, "
      "p.category_type, p.directory_id AS project_directory_id, p.status AS project_status, "
      "COALESCE(dir_user.path_prefix, dir_site.path_prefix) AS project_directory, "
      "COALESCE(dir_user.name, dir_site.name) AS directory_name "
      "FROM (SELECT d.id FROM {1} d LEFT JOIN {2} p ON p.id = d.project_id WHERE {4} ORDER BY {5} LIMIT ? OFFSET ?) pg "
      "JOIN {1} d ON d.id = pg.id LEFT JOIN {2} p ON p.id = d.project_id "
      "LEFT JOIN {3} dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1 "
      "LEFT JOIN {3} dir_site ON dir_site.project_id = p.id AND dir_site.parent_id = 0 AND dir_site.status = 1 "
      "AND p.category_type = 0 "
      "ORDER BY {5}",
      chars, db->table("documents"), db->table("projects"), db->table("directories"), where, order);
  db::Args args = scope.args;
  args.emplace_back(window.size);
  args.emplace_back(window.offset());
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return {};
  return std::move(rows.value);
}

// What the decoration of a page reads besides the rows, read once for all
// of them: every active directory, which names belong to a site directory
// or site project, and the user categories the rows' paths name. The
// decoration itself then sends no statement.
class PageLookups {
 public:
  PageLookups(const db::DatabasePtr& db, const std::vector<tv::Map>& rows);

  // As site::isSiteDirectoryProject: blank, or a directory's slug or path
  // prefix, or an active site project's slug.
  bool isSiteName(std::string_view name) const {
    std::string s(str::trimSpace(name));
    return s.empty() || dirNames_.count(s) || siteProjects_.count(s);
  }
  // As site::isSiteProjectRow.
  bool isSiteProject(const tv::Map& project) const {
    if (site::rowInt(project, "category_type") == 0) return true;
    int64_t id = site::rowInt(project, "id");
    return id > 0 && boundProjects_.count(id);
  }
  const tv::Map* directoryByID(int64_t id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &directories_[it->second];
  }
  // As site::resolveDirectoryID(name, 0).
  int64_t directoryIDByName(std::string_view name) const {
    if (name.empty()) return 0;
    site::DirectorySnapshotPtr snap = site::getCachedDirectories();
    std::string_view trimmed = str::trim(name, "/");
    for (const auto& row : snap->rows)
      if (const std::string* p = site::rowString(row, "path_prefix"); p && !trimmed.empty() && *p == trimmed)
        return site::rowInt(row, "id");
    for (const auto& row : snap->rows)
      if (const std::string* sl = site::rowString(row, "slug"); sl && *sl == name) return site::rowInt(row, "id");
    auto it = siteProjects_.find(std::string(name));
    return it != siteProjects_.end() && it->second > 0 ? it->second : 0;
  }
  // As site::resolveProjectDirectoryPrefix for a project row.
  std::string projectDirectoryPrefix(const tv::Map& project) const {
    int64_t dirID = site::rowInt(project, "directory_id");
    if (dirID > 0)
      if (const tv::Map* dir = directoryByID(dirID)) return site::rowText(*dir, "path_prefix");
    std::string slug = site::rowText(project, "slug");
    bool siteKind = project.count("category_type") ? isSiteProject(project) : isSiteName(slug);
    if (siteKind) {
      if (site::DirectoryRowPtr root = site::getDirectoryByPathPrefix(slug)) return site::rowText(*root, "path_prefix");
      return slug;
    }
    return defaultPrefix();
  }
  // As site::resolveDirectoryIDFromDocumentPath without a project: the
  // deepest directory on the way of the document's folder.
  int64_t directoryIDFromPath(const tv::Map& row) const {
    std::string folder = site::documentDirectoryPathFromFilePath(site::documentLogicalPath(&row), "");
    std::vector<std::string> segs = str::split(str::trim(folder, "/"), "/");
    if (segs.empty() || segs[0].empty()) return 0;
    site::DirectoryRowPtr root = site::getDirectoryByPathPrefix(segs[0]);
    if (!root) return 0;
    int64_t current = site::rowInt(*root, "id");
    for (size_t i = 1; i < segs.size(); ++i) {
      if (segs[i].empty()) continue;
      auto it = children_.find({current, segs[i]});
      if (it == children_.end()) return site::rowInt(*root, "id");
      current = it->second;
    }
    return current;
  }
  // As site::findUserCategoryProjectForPathResolve.
  const tv::Map* userCategory(std::string_view root, std::string_view slug) const {
    int64_t dir = directoryIDByName(root);
    if (dir <= 0 || slug.empty()) return nullptr;
    auto it = categories_.find({dir, std::string(slug)});
    return it == categories_.end() ? nullptr : &it->second;
  }
  static std::string defaultPrefix() {
    std::string p = site::getCachedDirectories()->defaultPrefix;
    return p.empty() ? std::string("doc") : p;
  }
  const std::vector<tv::Map>& directories() const { return directories_; }

 private:
  std::vector<tv::Map> directories_;
  std::map<int64_t, size_t> byID_;
  std::map<std::pair<int64_t, std::string>, int64_t> children_;  // (parent, slug) -> id
  std::set<std::string> dirNames_;
  std::set<int64_t> boundProjects_;  // projects an active directory points to
  std::map<std::string, int64_t> siteProjects_;  // active site project slug -> its directory id
  std::map<std::pair<int64_t, std::string>, tv::Map> categories_;
};

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

PageLookups::PageLookups(const db::DatabasePtr& db, const std::vector<tv::Map>& rows) {
  if (!db) return;
  directories_ = site::loadAllActiveDirectories(db);
  for (size_t i = 0; i < directories_.size(); ++i) {
    const tv::Map& d = directories_[i];
    int64_t id = site::rowInt(d, "id");
    byID_[id] = i;
    children_[{site::rowInt(d, "parent_id"), site::rowText(d, "slug")}] = id;
    for (const char* key : {"slug", "path_prefix"})
      if (const std::string* v = site::rowString(d, key)) dirNames_.insert(*v);
    if (int64_t p = site::rowInt(d, "project_id"); p > 0) boundProjects_.insert(p);
  }
  // The names the rows ask about that no directory answers: project slugs,
  // top segments and second segments of the paths.
  std::set<std::string> names;
  std::set<std::pair<std::string, std::string>> pairs;  // (top segment, second segment)
  for (const auto& row : rows) {
    names.insert(std::string(str::trimSpace(site::rowText(row, "project_slug"))));
    auto segs = str::split(site::documentLogicalPath(&row), "/");
    if (!segs.empty()) names.insert(segs[0]);
    if (segs.size() >= 2 && !segs[1].empty()) {
      names.insert(segs[1]);
      pairs.insert({segs[0], segs[1]});
    }
  }
  // Every name no root directory answers: a site project's slug may also
  // be the slug of a directory below a root.
  std::set<std::string> rootNames;
  for (const auto& row : site::getCachedDirectories()->rows)
    for (const char* key : {"slug", "path_prefix"})
      if (const std::string* v = site::rowString(row, key)) rootNames.insert(*v);
  db::Args args;
  for (const auto& n : names)
    if (!n.empty() && !rootNames.count(n)) args.emplace_back(n);
  if (!args.empty()) {
    auto found = db->GetAllPrepared(
        fmt::format("SELECT slug, directory_id FROM {} WHERE category_type = 0 AND status = 1 AND slug IN ({}) "
                    "ORDER BY id ASC",
                    db->table("projects"), placeholders(args.size())),
        args);
    if (found.ok())
      for (const auto& p : found.value) siteProjects_.emplace(site::rowText(p, "slug"), site::rowInt(p, "directory_id"));
  }
  // The user categories of (directory, slug) pairs whose slug is no site name.
  std::set<int64_t> dirs;
  std::set<std::string> slugs;
  for (const auto& [top, second] : pairs) {
    if (isSiteName(second)) continue;
    int64_t dir = directoryIDByName(top);
    if (dir <= 0) continue;
    dirs.insert(dir);
    slugs.insert(second);
  }
  if (!dirs.empty()) {
    db::Args a;
    for (int64_t d : dirs) a.emplace_back(d);
    for (const auto& sl : slugs) a.emplace_back(sl);
    auto found = db->GetAllPrepared(
        fmt::format("SELECT id, slug, name, directory_id FROM {} WHERE category_type = 1 AND status = 1 AND "
                    "directory_id IN ({}) AND slug IN ({}) ORDER BY id ASC",
                    db->table("projects"), placeholders(dirs.size()), placeholders(slugs.size())),
        a);
    if (found.ok())
      for (auto& p : found.value)
        categories_.emplace(std::make_pair(site::rowInt(p, "directory_id"), site::rowText(p, "slug")), std::move(p));
  }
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

// documentPublicDirectoryPathPrefix with the page's lookups.
std::string publicPrefix(const tv::Map& row, const PageLookups& lk) {
  tv::Map project = madeUpProject(row);
  std::vector<std::string> candidates;
  if (site::rowInt(row, "category_type") == 1) {
    candidates.push_back(trimmed(row, "project_directory"));
    candidates.push_back(lk.projectDirectoryPrefix(project));
  }
  candidates.push_back(site::documentLogicalPath(&row));
  candidates.push_back(trimmed(row, "project_directory"));
  candidates.push_back(lk.projectDirectoryPrefix(project));
  for (const auto& c : candidates) {
    std::string top = site::documentPublicCategoryPath(c);
    if (!top.empty()) return top;
  }
  return "";
}

int64_t publicDirectoryID(const tv::Map& row, const std::string& prefix, const PageLookups& lk) {
  if (row.empty()) return 0;
  if (site::rowInt(row, "category_type") == 1) {
    int64_t bound = site::rowInt(row, "project_directory_id");
    if (bound > 0) return bound;
    if (!prefix.empty()) return lk.directoryIDByName(prefix);
  }
  int64_t fromPath = lk.directoryIDFromPath(row);
  if (fromPath > 0) return fromPath;
  return prefix.empty() ? 0 : lk.directoryIDByName(prefix);
}

// The user category a row belongs to: its project when that is one, else
// the category its path names (root/category/...).
std::pair<std::string, int64_t> userProjectInfo(const tv::Map& row, const PageLookups& lk) {
  if (site::rowInt(row, "category_type") == 1 && !lk.isSiteName(site::rowText(row, "project_slug"))) {
    std::string name = trimmed(row, "project_name");
    if (name.empty()) name = trimmed(row, "project_slug");
    return {name, site::rowInt(row, "project_id")};
  }
  auto segs = str::split(site::documentLogicalPath(&row), "/");
  if (segs.size() < 2 || segs[1].empty() || lk.isSiteName(segs[1])) return {"", 0};
  const tv::Map* cat = lk.userCategory(segs[0], segs[1]);
  if (!cat) return {"", 0};
  std::string name = trimmed(*cat, "name");
  if (name.empty()) name = trimmed(*cat, "slug");
  return {name, site::rowInt(*cat, "id")};
}

std::string locationLabel(R& r, const tv::Map& row, const PageLookups& lk) {
  const std::string* pn = site::rowString(row, "project_name");
  std::string name = pn ? *pn : site::rowText(row, "project_slug");
  std::string dir = site::rowText(row, "project_directory");
  if (lk.isSiteName(site::rowText(row, "project_slug"))) {
    std::string direct = pages::T(r, "user_documents_scope_direct");
    return dir.empty() ? direct : dir + " / " + direct;
  }
  std::string priv = pages::T(r, "user_project_private_label");
  return name.empty() ? priv : priv + ": " + name;
}

// The row's project as the public URL reads it (an active project only),
// from the columns the list statement joined.
std::optional<tv::Map> urlProject(const tv::Map& row) {
  int64_t id = site::rowInt(row, "project_id");
  if (id <= 0 || site::rowInt(row, "project_status") != 1) return std::nullopt;
  return tv::Map{{"id", id},
                 {"slug", site::rowText(row, "project_slug")},
                 {"directory_id", site::rowInt(row, "project_directory_id")},
                 {"category_type", site::rowInt(row, "category_type")}};
}

// short_id and url as docs::attachDocumentPublicURL sets them, with the
// page's lookups.
void attachPublicURL(tv::Map& row, const PageLookups& lk) {
  int64_t id = site::rowInt(row, "id");
  if (id > 0 && site::rowText(row, "short_id").empty()) row["short_id"] = docs::EncodeID(id);
  std::string publicID = site::rowText(row, "short_id");
  std::string slug = site::rowText(row, "slug");
  std::optional<tv::Map> project = urlProject(row);
  if (project && !publicID.empty()) {
    std::string own = lk.projectDirectoryPrefix(*project);
    std::string prefix = own.empty() ? PageLookups::defaultPrefix() : own;
    std::string rel;
    if (!slug.empty()) {
      if (!lk.isSiteProject(*project)) {
        rel = site::documentRelPathInUserCategory(slug, slug, prefix, site::rowText(*project, "slug"));
      } else {
        rel = std::string(str::trim(slug, "/"));
        if (rel == prefix) rel.clear();
        else if (str::hasPrefix(rel, prefix + "/")) rel = rel.substr(prefix.size() + 1);
      }
      rel = docs::trimDocumentSlugExtension(rel);
    }
    if (rel.empty()) rel = std::string(str::trimSpace(site::rowText(row, "title")));
    std::string u = docs::BuildDocumentSEOURL(prefix, publicID, rel);
    if (!u.empty()) {
      row["url"] = u;
      return;
    }
  }
  if (id > 0 && !project) {
    std::string u = docs::buildDocumentSEOURLFromFilePathWithProject(id, slug, nullptr);
    if (!u.empty()) row["url"] = u;
  }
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

void decorate(R& r, const ListFilter& f, const std::string& lang, int64_t now, const std::vector<tv::Map>& options,
              const site::ReaderRule& rule, const PageLookups& lk, tv::Map& row) {
  int64_t updated = site::rowInt(row, "updated_at");
  row["updated_at_display"] = updated > 0 ? formatFriendlyTime(lang, updated, now) : "-";
  int64_t chars = std::max<int64_t>(0, site::rowInt(row, "char_count"));
  row["char_count"] = chars;
  row["char_count_display"] = formatDocumentCharCount(chars);
  row["chars_label"] = i18n::Sprintf(pages::T(r, "user_documents_chars"), {formatDocumentCharCount(chars)});
  row["views_label"] = i18n::Sprintf(pages::T(r, "user_documents_views"),
                                     {formatDocumentCharCount(site::rowInt(row, "view_count"))});
  row["state"] = std::string(documentListStateName(
      documentListState(site::rowInt(row, "status"), site::rowInt(row, "audit_status"), rule.auditOn)));
  row["location_label"] = locationLabel(r, row, lk);

  std::string prefix = publicPrefix(row, lk);
  row["project_public_label"] = topLabel(row, prefix, options);
  int64_t publicID = publicDirectoryID(row, prefix, lk);
  row["project_public_directory_id"] = publicID;
  if (publicID > 0) row["project_public_filter_url"] = pageURL(r, f, {{"directory_id", std::to_string(publicID)}});
  auto [userName, userProjectID] = userProjectInfo(row, lk);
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
                lk.isSiteName(site::rowText(row, "project_slug"));
  row["is_direct_site"] = direct;
  attachPublicURL(row, lk);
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
  const site::ReaderRule rule = site::readerRule(db);
  // The counts give the length of the filtered list, so the page window
  // costs no statement of its own.
  StatusCounts counts = countByStatus(db, scope, rule.auditOn);
  const pages::ListPage window = pages::listPage(f.page, kDocumentsPageSize, counts.of(f.state));
  std::vector<tv::Map> rows = loadRows(db, scope, f, rule.auditOn, window);
  PageLookups lookups(db, rows);
  tv::List documents;
  for (auto& row : rows) {
    decorate(r, f, lang, now, options, rule, lookups, row);
    documents.emplace_back(std::move(row));
  }
  tv::List categories;
  for (auto& c : listUserCategories(db, user->UserID)) categories.emplace_back(std::move(c));
  tv::List dirs;
  for (auto& o : options) dirs.emplace_back(std::move(o));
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
  data["Import"] = importDialogLimits(r, data);
  data["Flash"] = flash;
  data["FlashText"] = flashText(r, flash);
  data["FilterURLAll"] = pageURL(r, f, {}, {"status"});
  data["FilterURLPublished"] = pageURL(r, f, {{"status", "published"}});
  data["FilterURLDraft"] = pageURL(r, f, {{"status", "draft"}});
  data["FilterURLReview"] = pageURL(r, f, {{"status", "review"}});
  data["FilterURLRejected"] = pageURL(r, f, {{"status", "rejected"}});
  data["State"] = f.state ? std::string(documentListStateName(*f.state)) : std::string();
  data["ClearFilterURL"] = pageURL(r, f, {}, {"project_id", "directory_id"});
  data["CountAll"] = counts.all;
  data["CountPublished"] = counts.published;
  data["CountDraft"] = counts.draft;
  data["CountReview"] = counts.review;
  data["CountRejected"] = counts.rejected;
  // The tabs write their counts as the pager does ("10,380").
  for (auto [key, n] : {std::pair<const char*, int64_t>{"CountAllLabel", counts.all},
                        {"CountPublishedLabel", counts.published},
                        {"CountDraftLabel", counts.draft},
                        {"CountReviewLabel", counts.review},
                        {"CountRejectedLabel", counts.rejected}})
    data[key] = formatDocumentCharCount(n);
  // The pager: the filters, the sort and the order stay in its links.
  data["Page"] = window.page;
  data["TotalPages"] = window.totalPages;
  data["TotalRecords"] = window.total;
  data["PageSize"] = window.size;
  auto pageLink = [&](int64_t page) {
    return page <= 1 ? pageURL(r, f, {}) : pageURL(r, f, {{"page", std::to_string(page)}});
  };
  data["PrevURL"] = window.hasPrev() ? pageLink(std::min(window.page - 1, window.totalPages)) : std::string();
  data["NextURL"] = window.hasNext() ? pageLink(window.page + 1) : std::string();
  data["LastURL"] = window.page > window.totalPages ? pageLink(window.totalPages) : std::string();
  data["PageLabel"] = i18n::Sprintf(pages::T(r, "user_documents_page_of"),
                                    {static_cast<long long>(std::min(window.page, window.totalPages)),
                                     static_cast<long long>(window.totalPages)});
  data["RowsLabel"] = i18n::Sprintf(
      pages::T(r, "user_documents_rows_of"),
      {formatDocumentCharCount(window.empty() ? 0 : window.offset() + 1),
       formatDocumentCharCount(window.empty() ? 0 : std::min(window.total, window.offset() + window.size)),
       formatDocumentCharCount(window.total)});
  pages::TemplateData frame = openUserPage(r, "user_page_documents_manage", "user-documents");
  tv::ignoreError(renderUserPage(w, std::move(frame), "user/documents.html", tv::Value(std::move(data))));
}

}  // namespace tv::author
