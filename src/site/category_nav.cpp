/*
 * Looks up user categories under a root directory and builds, filters and merges the category
 * items of the documentation tree. A category lookup turns the root name into a directory id
 * first, then runs either the query for readers or the one for all categories. For directories, a
 * root and subpath are resolved to a node, whose visible children become tree items and whose
 * hidden children serve to drop items. The functions keep no state between calls: lists come in by
 * value or reference and go out as new lists.
 */
#include "site/category_nav.h"

#include <algorithm>

#include "base/busy.h"
#include "base/strings.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/row.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::site {

namespace {

// An empty root gives 0 without a lookup; callers take 0 and below as "no such directory" and stop
// before querying.
int64_t rootID(std::string_view root) { return root.empty() ? 0 : resolveDirectoryID(root, 0); }

// The row form of a user category, for the callers that take rows.
tv::Map categoryRow(const data::projects::SiteUserCategory& c) {
  // A missing name or directory id leaves its key out of the row, so callers must test for the key
  // before reading it.
  tv::Map m{{"id", c.id}, {"slug", c.slug}};
  if (c.name) m["name"] = *c.name;
  if (c.directoryID) m["directory_id"] = *c.directoryID;
  return m;
}

std::vector<tv::Map> categoryRows(const std::vector<data::projects::SiteUserCategory>& cats) {
  std::vector<tv::Map> out;
  out.reserve(cats.size());
  for (const auto& c : cats) out.push_back(categoryRow(c));
  return out;
}

std::vector<data::projects::SiteUserCategory> categories(const tv::db::DatabasePtr& db, std::string_view root,
                                                         bool approved) {
  if (!db || root.empty()) return {};
  int64_t dir = rootID(root);
  if (dir <= 0) return {};
  auto rows = approved ? data::projects::listedSiteUserCategories(*db, dir, data::readerAuditOn())
                       : data::projects::unapprovedSiteUserCategories(*db, dir);
  return readOrBusy(std::move(rows), "user categories");
}

}  // namespace

// The approved flag picks the query, and only the query for readers also takes the audit setting.
std::optional<data::projects::SiteUserCategory> findUserCategory(const tv::db::DatabasePtr& db, std::string_view root,
                                                                 std::string_view slug, bool approved) {
  if (!db || root.empty() || slug.empty()) return std::nullopt;
  int64_t dir = rootID(root);
  if (dir <= 0) return std::nullopt;
  auto row = approved ? data::projects::listedUserCategoryBySlug(*db, dir, slug, data::readerAuditOn())
                      : data::projects::userCategoryBySlug(*db, dir, slug);
  return readOrBusy(std::move(row), "user category");
}

// Passes false, so a path still resolves when its category is not listed for readers.
std::optional<tv::Map> findUserCategoryProjectForPathResolve(const tv::db::DatabasePtr& db, std::string_view root,
                                                             std::string_view slug) {
  auto found = findUserCategory(db, root, slug, false);
  return found ? std::optional<tv::Map>(categoryRow(*found)) : std::nullopt;
}

std::optional<tv::Map> findUserCategoryProject(const tv::db::DatabasePtr& db, std::string_view root,
                                               std::string_view slug) {
  auto found = findUserCategory(db, root, slug, true);
  return found ? std::optional<tv::Map>(categoryRow(*found)) : std::nullopt;
}

std::vector<data::projects::SiteUserCategory> approvedUserCategories(const tv::db::DatabasePtr& db,
                                                                     std::string_view root) {
  return categories(db, root, true);
}

std::vector<tv::Map> listApprovedUserCategories(const tv::db::DatabasePtr& db, std::string_view root) {
  return categoryRows(approvedUserCategories(db, root));
}

// Only a path with something below its first segment can match. With the slug "ann" in the set,
// "/ann/notes.md" gives true, while "ann/" is trimmed to "ann", has no slash left and gives false.
bool siteDocumentRelPathExcludedByUserCategory(std::string_view rel, const std::set<std::string>& slugs) {
  if (slugs.empty()) return false;
  std::string r(str::trim(rel, "/"));
  size_t at = r.find('/');
  return at != std::string::npos && slugs.count(r.substr(0, at)) > 0;
}

// "a/b/c" gives {"a", "b/c"}; a single segment "a" gives {"a", ""}.
std::pair<std::string, std::string> splitSubpathFirstSegment(std::string_view p) {
  std::string s = trimLogicalPath(p);
  size_t at = s.find('/');
  if (at == std::string::npos) return {s, ""};
  return {s.substr(0, at), s.substr(at + 1)};
}

std::vector<data::DirectoryChild> listChildDirectoryNodesForNav(const tv::db::DatabasePtr& db, int64_t id) {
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

// Gives the segment directly below sub. With sub "guide", the path "guide/api/v1" gives "api" and
// "guide" itself gives "". A path outside sub is taken as already relative, so "api/v1" also gives
// "api".
std::string navCategoryFirstSegment(std::string_view path, std::string_view sub) {
  std::string p = trimLogicalPath(path), s = trimLogicalPath(sub);
  if (p.empty()) return {};
  if (!s.empty()) {
    if (p == s) return {};
    // The added slash keeps "guidebook/x" from losing its start when sub is "guide".
    if (str::hasPrefix(p, s + "/")) p = p.substr(s.size() + 1);
  }
  // Without a slash find returns npos, and substr then yields the whole string.
  return p.substr(0, p.find('/'));
}

// Items pass through unchanged when there is no database, no matching directory or no hidden
// child. Only category items are ever dropped one by one; documents directly in the directory
// stay.
std::vector<tv::Map> filterNavItemsExcludedByHiddenDirectories(const tv::db::DatabasePtr& db, std::string_view root,
                                                               std::string_view sub, std::vector<tv::Map> items) {
  if (!db || items.empty()) return items;
  auto node = findDirectoryNodeByRootAndSubpath(db, root, sub);
  if (!node) return items;
  // A hidden sub-directory empties the whole list, documents included. For an empty subpath the
  // node's own visible flag is not looked at.
  if (!trimLogicalPath(sub).empty() && !node->visible) return {};
  auto hidden = listHiddenChildDirectorySlugSet(db, node->id);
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

std::vector<tv::Map> directoryNodesToTreeItems(const std::vector<data::DirectoryChild>& rows, std::string_view sub) {
  std::string s(str::trim(sub, "/"));
  std::vector<tv::Map> out;
  for (const auto& r : rows) {
    std::string slug = r.slug.value_or("");
    // The slug is the last segment of the item's path, so a row without one cannot become an item.
    if (slug.empty()) continue;
    tv::Map item{{"id", r.id},
                 {"name", r.name.value_or(slug)},
                 {"type", "category"},
                 {"path", s.empty() ? slug : s + "/" + slug},
                 {"source", "directory"},
                 {"directory_id", r.id},
                 {"sort_order", r.sortOrder}};
    if (!r.icon.empty()) item["icon"] = r.icon;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<tv::Map> buildDirectoryCategoryTreeItems(const tv::db::DatabasePtr& db, std::string_view root,
                                                     std::string_view sub) {
  if (!db) return {};
  auto node = findDirectoryNodeByRootAndSubpath(db, root, sub);
  if (!node) return {};
  return directoryNodesToTreeItems(listChildDirectoryNodesForNav(db, node->id), sub);
}

// The extension must carry its dot: ".MD" is lowered and matches, "md" falls through to the
// default icon.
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

// Documents are keyed by id and categories by path, or by name when there is no path. The prefixes
// keep document 5 and a category named "5" apart.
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

// On equal keys the item from a wins, and repeats inside b are dropped too. If either list is
// empty the other comes back as it is, neither sorted nor checked for repeats.
std::vector<tv::Map> mergeFilesystemTreeItems(std::vector<tv::Map> a, std::vector<tv::Map> b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  std::set<std::string> known;
  for (const auto& item : a) known.insert(treeItemKey(item));
  // The key is built and recorded before the item is moved from; insert reports false for a key
  // already known.
  for (auto& item : b)
    if (known.insert(treeItemKey(item)).second) a.push_back(std::move(item));
  return sortFilesystemTreeItems(std::move(a));
}

}  // namespace tv::site
