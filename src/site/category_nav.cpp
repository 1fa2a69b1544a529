#include "site/category_nav.h"

#include <algorithm>

#include "base/busy.h"
#include "base/strings.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::site {

namespace {

int64_t rootID(std::string_view root) { return root.empty() ? 0 : resolveDirectoryID(root, 0); }

std::optional<tv::Map> userCategory(const tv::db::DatabasePtr& db, std::string_view root, std::string_view slug,
                                    bool approved) {
  if (!db || root.empty() || slug.empty()) return std::nullopt;
  int64_t dir = rootID(root);
  if (dir <= 0) return std::nullopt;
  auto row = approved ? data::projects::listedUserCategoryBySlug(*db, dir, slug, readerAuditOn())
                      : data::projects::userCategoryBySlug(*db, dir, slug);
  return readOrBusy(std::move(row), "user category");
}

std::vector<tv::Map> categories(const tv::db::DatabasePtr& db, std::string_view root, bool approved) {
  if (!db || root.empty()) return {};
  int64_t dir = rootID(root);
  if (dir <= 0) return {};
  auto rows = approved ? data::projects::listedUserCategories(*db, dir, readerAuditOn())
                       : data::projects::unapprovedUserCategories(*db, dir);
  return readOrBusy(std::move(rows), "user categories");
}

}  // namespace

std::optional<tv::Map> findUserCategoryProjectForPathResolve(const tv::db::DatabasePtr& db, std::string_view root,
                                                             std::string_view slug) {
  return userCategory(db, root, slug, false);
}

std::optional<tv::Map> findUserCategoryProject(const tv::db::DatabasePtr& db, std::string_view root,
                                               std::string_view slug) {
  return userCategory(db, root, slug, true);
}

std::vector<tv::Map> listApprovedUserCategories(const tv::db::DatabasePtr& db, std::string_view root) {
  return categories(db, root, true);
}

std::vector<tv::Map> listNonApprovedUserCategories(const tv::db::DatabasePtr& db, std::string_view root) {
  if (!readerAuditOn()) return {};
  return categories(db, root, false);
}

std::vector<tv::Map> buildUserCategoryNavItems(const tv::db::DatabasePtr& db, std::string_view root) {
  return userCategoryNavItems(listApprovedUserCategories(db, root));
}

std::vector<tv::Map> userCategoryNavItems(const std::vector<tv::Map>& categories) {
  std::vector<tv::Map> out;
  for (const auto& c : categories) {
    std::string slug = rowText(c, "slug");
    if (slug.empty()) continue;
    const std::string* name = rowString(c, "name");
    out.push_back(tv::Map{{"name", name ? *name : slug},
                          {"type", "category"},
                          {"path", slug},
                          {"source", "user_category"},
                          {"category_slug", slug},
                          {"project_id", rowInt(c, "id")},
                          {"icon", "bx-folder"}});
  }
  return out;
}

std::vector<tv::Map> buildFlatUserCategoryDocumentNavItems(const tv::db::DatabasePtr& db, int64_t projectID,
                                                           std::string_view root, std::string_view slug,
                                                           const DocumentURLBuilder& url) {
  if (!db || projectID <= 0) return {};
  // Only what readers may see (the category itself need not be approved).
  auto rows = data::documents::visibleTreeRows(*db, readerRule(db), projectID);
  okOrBusy(rows.err, "user category documents");
  return flatUserCategoryDocumentNavItems(rows.value, root, rootID(root), slug, url);
}

std::vector<tv::Map> flatUserCategoryDocumentNavItems(const std::vector<tv::Map>& rows, std::string_view root,
                                                      int64_t rootID, std::string_view slug,
                                                      const DocumentURLBuilder& url) {
  tv::Map project{{"slug", std::string(slug)}, {"category_type", 1}, {"directory_id", rootID}};
  std::vector<tv::Map> out;
  for (const auto& d : rows) {
    int64_t id = rowInt(d, "id");
    if (id <= 0) continue;
    std::string stored = rowText(d, "slug");
    std::string rel = documentRelPathInUserCategory("", stored, root, slug);
    std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    std::string ext = logicalPathExtension(base);
    std::string stem = base.substr(0, base.size() - ext.size());
    const std::string* title = rowString(d, "title");
    std::string name = title ? *title : stem;
    if (name.empty()) continue;
    tv::Map item{{"id", id},           {"name", name},   {"slug", stored},
                 {"type", "document"}, {"path", stored}, {"icon", getFileTypeIcon(ext)}};
    if (url) url(root, d, project, item);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<tv::Map> buildNonApprovedUserCategoryDocNavItems(const tv::db::DatabasePtr& db, std::string_view root,
                                                             std::string_view sub, const DocumentURLBuilder& url) {
  if (!db || !trimLogicalPath(sub).empty()) return {};
  std::vector<tv::Map> out;
  for (const auto& c : listNonApprovedUserCategories(db, root)) {
    std::string slug = rowText(c, "slug");
    if (rowInt(c, "id") <= 0 || slug.empty()) continue;
    out = mergeFilesystemTreeItems(std::move(out),
                                   buildFlatUserCategoryDocumentNavItems(db, rowInt(c, "id"), root, slug, url));
  }
  return out;
}

bool siteDocumentRelPathExcludedByUserCategory(std::string_view rel, const std::set<std::string>& slugs) {
  if (slugs.empty()) return false;
  std::string r(str::trim(rel, "/"));
  size_t at = r.find('/');
  return at != std::string::npos && slugs.count(r.substr(0, at)) > 0;
}

std::pair<std::string, std::string> splitSubpathFirstSegment(std::string_view p) {
  std::string s = trimLogicalPath(p);
  size_t at = s.find('/');
  if (at == std::string::npos) return {s, ""};
  return {s.substr(0, at), s.substr(at + 1)};
}

std::vector<tv::Map> listChildDirectoryNodesForNav(const tv::db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return {};
  return readOrBusy(data::directories::visibleChildren(*db, id), "child directories");
}

std::set<std::string> listHiddenChildDirectorySlugSet(const tv::db::DatabasePtr& db, int64_t id) {
  std::set<std::string> out;
  if (!db || id <= 0) return out;
  auto slugs = data::directories::hiddenChildSlugs(*db, id);
  okOrBusy(slugs.err, "hidden child directories");
  out.insert(slugs.value.begin(), slugs.value.end());
  return out;
}

std::string navCategoryFirstSegment(std::string_view path, std::string_view sub) {
  std::string p = trimLogicalPath(path), s = trimLogicalPath(sub);
  if (p.empty()) return {};
  if (!s.empty()) {
    if (p == s) return {};
    if (str::hasPrefix(p, s + "/")) p = p.substr(s.size() + 1);
  }
  return p.substr(0, p.find('/'));
}

std::vector<tv::Map> filterNavItemsExcludedByHiddenDirectories(const tv::db::DatabasePtr& db, std::string_view root,
                                                               std::string_view sub, std::vector<tv::Map> items) {
  if (!db || items.empty()) return items;
  auto node = resolveDirectoryNodeByRootAndSubpath(db, root, sub);
  if (!node) return items;
  if (!trimLogicalPath(sub).empty() && rowInt(*node, "visible") != 1) return {};
  auto hidden = listHiddenChildDirectorySlugSet(db, rowInt(*node, "id"));
  if (hidden.empty()) return items;
  std::vector<tv::Map> out;
  for (auto& item : items) {
    if (rowText(item, "type") == "category") {
      const std::string* p = rowString(item, "path");
      std::string first = navCategoryFirstSegment(p ? *p : rowText(item, "name"), sub);
      if (hidden.count(first)) continue;
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<tv::Map> directoryNodesToTreeItems(const std::vector<tv::Map>& rows, std::string_view sub) {
  std::string s(str::trim(sub, "/"));
  std::vector<tv::Map> out;
  for (const auto& r : rows) {
    std::string slug = rowText(r, "slug");
    if (slug.empty()) continue;
    const std::string* name = rowString(r, "name");
    int64_t id = rowInt(r, "id");
    tv::Map item{{"id", id},
                 {"name", name ? *name : slug},
                 {"type", "category"},
                 {"path", s.empty() ? slug : s + "/" + slug},
                 {"source", "directory"},
                 {"directory_id", id},
                 {"sort_order", rowInt(r, "sort_order")}};
    if (!rowText(r, "icon").empty()) item["icon"] = rowText(r, "icon");
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<tv::Map> buildDirectoryCategoryTreeItems(const tv::db::DatabasePtr& db, std::string_view root,
                                                     std::string_view sub) {
  if (!db) return {};
  auto node = resolveDirectoryNodeByRootAndSubpath(db, root, sub);
  if (!node) return {};
  return directoryNodesToTreeItems(listChildDirectoryNodesForNav(db, rowInt(*node, "id")), sub);
}

std::string getFileTypeIcon(std::string_view ext) {
  static const std::pair<const char*, const char*> kIcons[] = {
      {".md", "bx-file-blank"}, {".markdown", "bx-file-blank"}, {".txt", "bx-file"},       {".rst", "bx-file"},
      {".log", "bx-file"},      {".py", "bxl-python"},          {".js", "bxl-javascript"}, {".php", "bx-code-alt"},
      {".go", "bx-code-alt"},   {".java", "bx-code-alt"},       {".cpp", "bx-code-alt"},   {".c", "bx-code-alt"},
      {".h", "bx-code-alt"},    {".json", "bx-code-alt"},       {".xml", "bx-code-alt"},   {".yaml", "bx-code-alt"},
      {".yml", "bx-code-alt"},  {".html", "bxl-html5"},         {".css", "bxl-css3"},      {".csv", "bx-table"}};
  std::string e = str::asciiLower(ext);
  for (const auto& [k, v] : kIcons)
    if (e == k) return v;
  return "bx-file-blank";
}

std::string treeItemKey(const tv::Map& item) {
  auto type = item.find("type");
  if (type != item.end() && type->second.isString() && type->second.asString() == "document")
    return "doc:" + std::to_string(rowInt(item, "id"));
  if (const std::string* p = rowString(item, "path")) return "cat:" + *p;
  if (const std::string* n = rowString(item, "name")) return "cat:" + *n;
  return "cat:";
}

std::vector<tv::Map> sortFilesystemTreeItems(std::vector<tv::Map> items) {
  std::stable_partition(items.begin(), items.end(), [](const tv::Map& m) { return rowText(m, "type") == "category"; });
  return items;
}

std::vector<tv::Map> mergeFilesystemTreeItems(std::vector<tv::Map> a, std::vector<tv::Map> b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  std::set<std::string> known;
  for (const auto& item : a) known.insert(treeItemKey(item));
  for (auto& item : b)
    if (known.insert(treeItemKey(item)).second) a.push_back(std::move(item));
  return sortFilesystemTreeItems(std::move(a));
}

}  // namespace tv::site
