#include "docs/tree_rules.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

using site::rowInt;
using site::rowText;

namespace {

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

}  // namespace

std::vector<tv::Map> sortTreeItems(std::vector<tv::Map> items) {
  auto mid = std::stable_partition(items.begin(), items.end(),
                                   [](const tv::Map& m) { return rowText(m, "type") == "category"; });
  std::stable_sort(items.begin(), mid, categoryLess);
  std::stable_sort(mid, items.end(), [](const tv::Map& a, const tv::Map& b) {
    return nameKeyLess(lastSegment(rowText(a, "path")), lastSegment(rowText(b, "path")));
  });
  return items;
}

std::vector<tv::Map> mergeTreeItems(std::vector<tv::Map> a, std::vector<tv::Map> b) {
  std::set<std::string> known;
  for (const auto& item : a) known.insert(site::treeItemKey(item));
  for (auto& item : b)
    if (known.insert(site::treeItemKey(item)).second) a.push_back(std::move(item));
  return sortTreeItems(std::move(a));
}

namespace {

tv::Map documentItem(const tv::Map& row, const std::string& rel, std::string_view directory) {
  std::string file = lastSegment(rel);
  size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  int64_t id = rowInt(row, "id");
  tv::Map item{{"id", id},           {"slug", rowText(row, "slug")},
               {"type", "document"}, {"path", rowText(row, "slug")},
               {"file_ext", ext},    {"icon", site::getFileTypeIcon(ext)}};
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

}  // namespace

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
  std::string base =
      userCategory ? (sub.empty() ? std::string(categorySlug) : std::string(categorySlug) + "/" + sub) : sub;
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
  return sortTreeItems(std::move(items));
}

tv::Value navDocSummaryFromTreeItem(const tv::Map* item) {
  if (!item) return tv::Value();
  tv::Value v = tv::Value::object(
      {{"id", rowInt(*item, "id")}, {"title", rowText(*item, "name")}, {"url", rowText(*item, "url")}});
  std::string shortID = rowText(*item, "short_id");
  if (!shortID.empty()) v["short_id"] = shortID;
  return v;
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

}  // namespace tv::docs
