#include "docs/tree.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "base/json.h"
#include "base/strings.h"
#include "docs/document_page.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/visibility.h"
#include "http/request.h"
#include "http/response.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/document_states.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

using site::rowInt;
using site::rowText;

// Unicode lower case is approximated by ASCII lower case plus the bytes as
// they are, which orders every ASCII name as the rule says.
bool nameKeyLess(std::string_view a, std::string_view b) {
  auto ka = parseFileSortKey(a), kb = parseFileSortKey(b);
  if (ka.first != kb.first) return ka.first < kb.first;
  return str::toLower(ka.second) < str::toLower(kb.second);
}

std::string lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<int64_t> sortOrderOf(const tv::Map& item) {
  if (rowText(item, "source") == "directory" || item.count("sort_order")) return rowInt(item, "sort_order");
  return std::nullopt;
}

int64_t sortIDOf(const tv::Map& item) {
  int64_t id = rowInt(item, "id");
  return id > 0 ? id : rowInt(item, "directory_id");
}

bool categoryLess(const tv::Map& a, const tv::Map& b) {
  auto oa = sortOrderOf(a), ob = sortOrderOf(b);
  if (oa && ob) {
    if (*oa != *ob) return *oa < *ob;
    if (sortIDOf(a) != sortIDOf(b)) return sortIDOf(a) < sortIDOf(b);
  } else if (oa || ob) {
    return oa.has_value();
  }
  return nameKeyLess(rowText(a, "name"), rowText(b, "name"));
}

std::vector<tv::Map> sortTree(std::vector<tv::Map> items) {
  auto mid = std::stable_partition(items.begin(), items.end(),
                                   [](const tv::Map& m) { return rowText(m, "type") == "category"; });
  std::stable_sort(items.begin(), mid, categoryLess);
  std::stable_sort(mid, items.end(), [](const tv::Map& a, const tv::Map& b) {
    return nameKeyLess(lastSegment(rowText(a, "path")), lastSegment(rowText(b, "path")));
  });
  return items;
}

std::vector<tv::Map> merge(std::vector<tv::Map> a, std::vector<tv::Map> b) {
  std::set<std::string> known;
  for (const auto& item : a) known.insert(site::treeItemKey(item));
  for (auto& item : b)
    if (known.insert(site::treeItemKey(item)).second) a.push_back(std::move(item));
  return sortTree(std::move(a));
}

tv::Map documentItem(const tv::Map& row, const std::string& rel, std::string_view directory) {
  std::string file = lastSegment(rel);
  size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  int64_t id = rowInt(row, "id");
  tv::Map item{{"id", id},
               {"slug", rowText(row, "slug")},
               {"type", "document"},
               {"path", rowText(row, "slug")},
               {"file_ext", ext},
               {"icon", site::getFileTypeIcon(ext)}};
  const std::string* title = site::rowString(row, "title");
  item["name"] = title ? *title : (dot == std::string::npos ? file : file.substr(0, dot));
  if (id > 0) {
    std::string publicID = EncodeID(id);
    std::string slugPart = trimDocumentSlugExtension(rel);
    if (slugPart.empty()) slugPart = documentPublicSlugForURL(&row, nullptr);
    if (slugPart.empty()) slugPart = trimDocumentSlugExtension(rowText(row, "slug"));
    item["short_id"] = publicID;
    item["url"] = BuildDocumentSEOURL(directory, publicID, slugPart);
  }
  return item;
}

// short_id and url of a flat document item of a user category, built with
// the category's substitute project row.
void userCategoryDocumentURL(std::string_view root, const tv::Map& doc, const tv::Map& project, tv::Map& item) {
  int64_t id = rowInt(doc, "id");
  if (id <= 0) return;
  std::string publicID = EncodeID(id);
  std::string slug = documentPublicSlugForURL(&doc, &project);
  if (slug.empty()) {
    std::string file = lastSegment(trimDocumentSlugExtension(rowText(doc, "slug")));
    slug = file;
  }
  item["short_id"] = publicID;
  item["url"] = BuildDocumentSEOURL(root, publicID, slug);
}

void writeJSON(http::ResponseWriter& w, const tv::Value& v) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(json::encodeReply(v));
}

tv::Value failure(std::string message) {
  return tv::Value::object({{"success", false}, {"message", std::move(message)}});
}

std::string directoryOrDefault(std::string_view directory) {
  if (!directory.empty()) return std::string(directory);
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? "doc" : p;
}

}  // namespace

std::pair<int64_t, std::string> parseFileSortKey(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') i++;
  if (i == 0 || i >= name.size() || name[i] != '-' || i > 18) return {99999, std::string(name)};
  return {std::stoll(std::string(name.substr(0, i))), std::string(name.substr(i + 1))};
}

std::vector<tv::Map> buildFilesystemTreeFromRows(const std::vector<tv::Map>& rows, std::string_view directory,
                                                 std::string_view categorySlug, std::string_view subpath,
                                                 bool userCategory, std::string_view sitePrefix) {
  std::vector<const tv::Map*> all;
  all.reserve(rows.size());
  for (const tv::Map& row : rows) all.push_back(&row);
  return listingFromRows(all, directory, categorySlug, subpath, userCategory, sitePrefix);
}

std::vector<tv::Map> listingFromRows(const std::vector<const tv::Map*>& rows, std::string_view directory,
                                     std::string_view categorySlug, std::string_view subpath, bool userCategory,
                                     std::string_view sitePrefix) {
  std::string sub(str::trim(subpath, "/"));
  std::string base = userCategory ? (sub.empty() ? std::string(categorySlug) : std::string(categorySlug) + "/" + sub)
                                  : sub;
  std::string prefix = sitePrefix.empty() ? std::string(directory) : std::string(sitePrefix);
  std::vector<tv::Map> items;
  std::set<std::string> folders;
  for (const tv::Map* rowp : rows) {
    const tv::Map& row = *rowp;
    std::string logical = site::documentLogicalPath(&row);
    std::string slug = rowText(row, "slug");
    std::string rel = userCategory ? site::documentRelPathInUserCategory(logical, slug, directory, categorySlug)
                                   : site::documentLogicalRelativePath(logical, slug, directory, prefix);
    if (rel.empty()) continue;
    std::string part = rel;
    if (!sub.empty()) {
      if (rel == sub || !str::hasPrefix(rel, sub + "/")) continue;
      part = rel.substr(sub.size() + 1);
    }
    size_t slash = part.find('/');
    if (slash == std::string::npos) {
      items.push_back(documentItem(row, rel, directory));
    } else {
      std::string name = part.substr(0, slash);
      if (!folders.insert(name).second) continue;
      items.push_back(tv::Map{{"name", name}, {"type", "category"}, {"path", base.empty() ? name : base + "/" + name}});
    }
  }
  return sortTree(std::move(items));
}

const site::ReaderRule& TreeBuilder::rule() {
  if (!rule_) rule_ = site::readerRule(db_);
  return *rule_;
}

const std::vector<tv::Map>& TreeBuilder::projectRows(int64_t projectID) {
  auto it = rows_.find(projectID);
  if (it != rows_.end()) return it->second;
  std::vector<tv::Map> rows;
  site::SQLCondition visible = site::readerVisibleSQL(rule());
  db::Args args{tv::Value(projectID)};
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  auto res = db_->GetAllPrepared("SELECT d.id, d.title, d.slug FROM " + db::GetTableName("documents") + " d JOIN " +
                                     db::GetTableName("projects") + " p ON p.id = d.project_id WHERE d.project_id = ? AND " +
                                     visible.sql,
                                 args);
  if (res.ok()) rows = std::move(res.value);
  return rows_.emplace(projectID, std::move(rows)).first->second;
}

const TreeBuilder::FolderIndex& TreeBuilder::folderIndex(int64_t projectID, const std::string& directory,
                                                        const std::string& sitePrefix) {
  std::string key = std::to_string(projectID) + "\n" + directory + "\n" + sitePrefix;
  auto it = folders_.find(key);
  if (it != folders_.end()) return it->second;
  FolderIndex index;
  std::string prefix = sitePrefix.empty() ? directory : sitePrefix;
  for (const tv::Map& row : projectRows(projectID)) {
    std::string rel = site::documentLogicalRelativePath(site::documentLogicalPath(&row), rowText(row, "slug"),
                                                        directory, prefix);
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      index[rel.substr(0, slash)].push_back(&row);
  }
  return folders_.emplace(std::move(key), std::move(index)).first->second;
}

std::vector<tv::Map> TreeBuilder::siteListing(int64_t projectID, const std::string& directory,
                                              const std::string& sitePrefix, const std::string& subpath) {
  const std::vector<tv::Map>& rows = projectRows(projectID);
  // Below the root only the rows under the folder are looked at, so a whole
  // walk reads each row once per level it sits in, not once per folder.
  if (!subpath.empty()) {
    const FolderIndex& index = folderIndex(projectID, directory, sitePrefix);
    auto under = index.find(subpath);
    if (under == index.end()) return {};
    return listingFromRows(under->second, directory, "", subpath, false, sitePrefix);
  }
  std::set<std::string> categories;
  for (const tv::Map& c : site::listApprovedUserCategories(db_, directory)) categories.insert(rowText(c, "slug"));
  std::string prefix = sitePrefix.empty() ? directory : sitePrefix;
  std::vector<tv::Map> kept;
  for (const tv::Map& row : rows) {
    std::string rel = site::documentLogicalRelativePath(site::documentLogicalPath(&row), rowText(row, "slug"),
                                                        directory, prefix);
    if (rel.empty() || site::siteDocumentRelPathExcludedByUserCategory(rel, categories)) continue;
    kept.push_back(row);
  }
  return buildFilesystemTreeFromRows(kept, directory, "", "", false, sitePrefix);
}

std::vector<tv::Map> TreeBuilder::listing(std::string_view directoryIn, std::string_view subpathIn) {
  if (!db_) return {};
  std::string directory = directoryOrDefault(directoryIn);
  if (!site::isKnownDirectory(directory)) return {};
  std::string sub = subpathIn.empty() ? std::string() : std::string(subpathIn);
  std::replace(sub.begin(), sub.end(), '\\', '/');
  sub = std::string(str::trim(sub, "/"));
  auto project = getProjectIDByDirectory(db_, directory);
  if (!project.ok()) return {};
  std::string sitePrefix;
  if (project.value > 0) {
    auto p = db_->GetRowPrepared("SELECT slug, directory FROM " + db::GetTableName("projects") + " WHERE id = ? AND " +
                                     site::states::projectActive(""),
                                 {tv::Value(project.value)});
    if (p.ok() && p.value) sitePrefix = site::resolveProjectDirectoryPrefix(&*p.value);
  }
  if (sitePrefix.empty()) sitePrefix = directory;
  // A hidden directory lists nothing, its root listing included.
  if (site::folderHidden(*rule().hidden, sub.empty() ? directory : directory + "/" + sub)) return {};

  std::vector<tv::Map> items;
  if (sub.empty()) {
    items = site::buildDirectoryCategoryTreeItems(db_, directory, "");
    for (auto& c : site::buildUserCategoryNavItems(db_, directory)) items.push_back(std::move(c));
    if (project.value > 0) items = merge(std::move(items), siteListing(project.value, directory, sitePrefix, ""));
    items = merge(std::move(items), site::buildNonApprovedUserCategoryDocNavItems(db_, directory, "", userCategoryDocumentURL));
    items = sortTree(std::move(items));
  } else {
    auto [first, rest] = site::splitSubpathFirstSegment(sub);
    std::optional<tv::Map> category = site::findUserCategoryProject(db_, directory, first);
    if (!category) category = site::findUserCategoryProjectForPathResolve(db_, directory, first);
    if (category) {
      std::string slug = rowText(*category, "slug");
      if (slug.empty()) slug = first;
      return buildFilesystemTreeFromRows(projectRows(rowInt(*category, "id")), directory, slug, rest, true, "");
    }
    items = site::buildDirectoryCategoryTreeItems(db_, directory, sub);
    if (project.value > 0) items = merge(std::move(items), siteListing(project.value, directory, sitePrefix, sub));
  }
  return site::filterNavItemsExcludedByHiddenDirectories(db_, directory, sub, std::move(items));
}

std::vector<tv::Map> TreeBuilder::walk(std::string_view directory, std::string_view subpath) {
  std::vector<tv::Map> out;
  // A loop of folder paths cannot recurse without end.
  if (depth_ > 64) return out;
  depth_++;
  for (tv::Map& item : listing(directory, subpath)) {
    std::string type = rowText(item, "type");
    if (type == "document") {
      out.push_back(std::move(item));
    } else if (type == "category" && !rowText(item, "path").empty()) {
      for (tv::Map& d : walk(directory, rowText(item, "path"))) out.push_back(std::move(d));
    }
  }
  depth_--;
  return out;
}

tv::Value navDocSummaryFromTreeItem(const tv::Map* item) {
  if (!item) return tv::Value();
  tv::Value v = tv::Value::object({{"id", rowInt(*item, "id")}, {"title", rowText(*item, "name")},
                                   {"url", rowText(*item, "url")}});
  std::string shortID = rowText(*item, "short_id");
  if (!shortID.empty()) v["short_id"] = shortID;
  return v;
}

Result<PrevNext> resolveDocumentPrevNext(const db::DatabasePtr& db, int64_t id, std::string_view directoryIn) {
  if (!db || id <= 0) return {{}, Error::make("invalid document")};
  auto row = fetchPublicDocumentByID(db, id);
  if (!row.ok()) return {{}, ErrDocumentNotFound()};
  std::string directory(directoryIn);
  if (directory.empty()) {
    attachDocumentProjectMeta(db, &row.value);
    directory = rowText(row.value, "public_directory");
    if (directory.empty()) directory = rowText(row.value, "directory");
  }
  if (directory.empty() || !site::isKnownDirectory(directory)) return {{}, {}};
  auto project = getProjectIDByDirectory(db, directory);
  if (!project.ok()) return {{}, project.err};
  // The walk of the tree the document pages keep: the same order and ends
  // as a walk built now, without building one per request.
  std::optional<KeptNeighbours> kept = keptTreeNeighbours(db, directory, id);
  if (!kept) return {{}, {}};
  return {PrevNext{std::move(kept->prev), std::move(kept->next)}, {}};
}

std::optional<TreePage> treePageOf(std::string_view offset, std::string_view limit) {
  if (offset.empty() && limit.empty()) return TreePage{};
  auto number = [](std::string_view text, size_t fallback, size_t* out) {
    if (text.empty()) {
      *out = fallback;
      return true;
    }
    if (text.size() > 9) return false;
    size_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    *out = n;
    return true;
  };
  TreePage page;
  page.paged = true;
  if (!number(offset, 0, &page.offset) || !number(limit, kTreePageDefault, &page.limit)) return std::nullopt;
  if (page.limit < 1 || page.limit > kTreePageMax) return std::nullopt;
  return page;
}

void APIDocsFilesystemTreeHandler(http::ResponseWriter& w, http::Request& r) {
  std::string directory = directoryOrDefault(r.queryValue("directory"));
  if (!site::isKnownDirectory(directory)) return writeJSON(w, failure("Directory not found: " + directory));
  db::DatabasePtr db = db::GetDB();
  if (!db) return writeJSON(w, failure("Database not initialized"));
  std::optional<TreePage> page = treePageOf(r.queryValue("offset"), r.queryValue("limit"));
  if (!page)
    return writeJSON(w, failure("Invalid offset or limit: offset is a whole number from 0, limit from 1 to " +
                                std::to_string(kTreePageMax)));
  // Every level is answered from the tree the document pages keep (built
  // off the request, once per announced change): a sub-path it does not
  // hold as written (no such folder, a hidden one, another spelling) lists
  // nothing, as a listing built for it would.
  std::string sub = r.queryValue("subpath");
  std::replace(sub.begin(), sub.end(), '\\', '/');
  size_t offset = page->paged ? page->offset : 0;
  size_t limit = page->paged ? page->limit : SIZE_MAX;
  std::optional<KeptTreeLevel> level = keptTreeListing(db, directory, std::string(str::trim(sub, "/")), offset, limit);
  if (!level) level.emplace();
  size_t total = level->total, from = level->offset;
  tv::List data;
  data.reserve(level->items.size());
  for (tv::Map& item : level->items) data.push_back(tv::Value(std::move(item)));
  tv::Value reply = tv::Value::object({{"success", true}, {"data", tv::Value(std::move(data))}});
  // A paged answer says how many entries the level has in all.
  if (page->paged) {
    reply["total"] = static_cast<int64_t>(total);
    reply["offset"] = static_cast<int64_t>(from);
  }
  writeJSON(w, reply);
}

void APIDocumentNavigationHandler(http::ResponseWriter& w, http::Request& r) {
  std::vector<std::string> parts = str::split(str::trim(r.path, "/"), "/");
  if (parts.size() < 4 || parts[0] != "api" || parts[1] != "documents" || parts[3] != "navigation")
    return writeJSON(w, failure("Invalid request path"));
  auto id = ParseID(parts[2]);
  if (!id.ok() || id.value < 1) return writeJSON(w, failure("Invalid document ID"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return writeJSON(w, failure("Database not initialized"));
  auto pn = resolveDocumentPrevNext(db, id.value, str::trimSpace(r.queryValue("directory")));
  if (!pn.ok()) return writeJSON(w, failure(pn.err.message()));
  writeJSON(w, tv::Value::object({{"success", true},
                                  {"data", tv::Value::object({{"prev", pn.value.prev}, {"next", pn.value.next}})}}));
}

}  // namespace tv::docs
