/*
 * Turns document rows into the entries of one tree level and puts them in order. Rows go through
 * listingFromRows, which works out each path relative to the directory or category, keeps those
 * below the asked sub-path, and makes either a document entry or one folder per distinct next
 * segment. Listings from different sources are joined by entry key, the earlier entry winning, and
 * are sorted afterwards. The paging parser and the navigation summary stand apart from that path,
 * and no function here keeps state between calls.
 */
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

namespace {

std::string lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An item's place in its level, made once per sort: folders first, those
// with a sort order (by order, then id) before those without, then by the
// name's key (the number before a dash, then the rest in lower case);
// documents by the key of their file name. Unicode lower case is
// approximated by ASCII lower case plus the bytes as they are, which
// orders every ASCII name as the rule says.
struct SortKey {
  int group = 0;  // 0 ordered folder, 1 other folder, 2 document
  // Order and id stay 0 outside group 0, so the comparison there falls through to number and name.
  int64_t order = 0, id = 0, number = 0;
  std::string name;
  bool operator<(const SortKey& o) const {
    if (group != o.group) return group < o.group;
    if (order != o.order) return order < o.order;
    if (id != o.id) return id < o.id;
    if (number != o.number) return number < o.number;
    return name < o.name;
  }
};

SortKey sortKeyOf(const TreeItem& item) {
  SortKey k;
  std::pair<int64_t, std::string> named;
  if (item.document) {
    k.group = 2;
    // Documents sort by the file name in their path, not by their title: "guide/02-Setup.md" gives
    // number 2 and name "setup.md".
    named = parseFileSortKey(lastSegment(item.path));
  } else {
    // A "directory" folder without a sort order counts as order 0, so it shares the first group
    // with the ordered ones. The name decides only between folders whose order and id are both
    // equal.
    if (item.source == "directory" || item.sortOrder) {
      k.order = item.sortOrder.value_or(0);
      int64_t id = item.id.value_or(0);
      // Without a positive id of its own the folder is placed by its directory id, so equal orders
      // still get a fixed sequence.
      k.id = id > 0 ? id : item.directoryID.value_or(0);
    } else {
      k.group = 1;
    }
    named = parseFileSortKey(item.name);
  }
  k.number = named.first;
  k.name = str::toLower(named.second);
  return k;
}

}  // namespace

tv::Map TreeItem::toMap() const {
  tv::Map m{{"type", document ? "document" : "category"}, {"name", name}, {"path", path}};
  // An optional that is set is written even when it holds 0 or an empty string; only an unset one
  // leaves its key out.
  if (id) m.emplace("id", *id);
  if (slug) m.emplace("slug", *slug);
  if (fileExt) m.emplace("file_ext", *fileExt);
  if (icon) m.emplace("icon", *icon);
  if (shortID) m.emplace("short_id", *shortID);
  if (url) m.emplace("url", *url);
  if (source) m.emplace("source", *source);
  if (categorySlug) m.emplace("category_slug", *categorySlug);
  if (projectID) m.emplace("project_id", *projectID);
  if (directoryID) m.emplace("directory_id", *directoryID);
  if (sortOrder) m.emplace("sort_order", *sortOrder);
  return m;
}

std::string TreeItem::key() const {
  // Documents without an id all share "doc:0", so a merge keeps just the first of them.
  if (document) return "doc:" + std::to_string(id.value_or(0));
  return "cat:" + path;
}

void sortTreeItems(std::vector<TreeItem>& items) {
  if (items.size() < 2) return;
  std::vector<std::pair<SortKey, size_t>> keyed;
  keyed.reserve(items.size());
  // Each key is paired with its item's index, so the sort moves small pairs about and every item
  // is moved once, at the end.
  for (size_t i = 0; i < items.size(); i++) keyed.emplace_back(sortKeyOf(items[i]), i);
  // Stability matters for equal keys: folders "Guide" and "guide" both become "guide" and keep the
  // order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TreeItem> out;
  out.reserve(items.size());
  for (auto& [key, at] : keyed) out.push_back(std::move(items[at]));
  items = std::move(out);
}

void appendNewTreeItems(std::vector<TreeItem>& a, std::vector<TreeItem> b, std::set<std::string>& known) {
  // The insert both tests and records the key, so repeats within b are dropped too. It has to run
  // before the move, which empties the item.
  for (TreeItem& item : b)
    if (known.insert(item.key()).second) a.push_back(std::move(item));
}

// Duplicates already inside a stay; only items coming from b are checked.
std::vector<TreeItem> mergeTreeItems(std::vector<TreeItem> a, std::vector<TreeItem> b) {
  std::set<std::string> known;
  for (const TreeItem& item : a) known.insert(item.key());
  appendNewTreeItems(a, std::move(b), known);
  sortTreeItems(a);
  return a;
}

namespace {

TreeItem documentItem(const data::documents::TreeDocument& row, const std::string& rel, std::string_view directory) {
  std::string file = lastSegment(rel);
  size_t dot = file.rfind('.');
  // The extension keeps its dot, "intro.md" giving ".md"; a file name without a dot has an empty
  // one.
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  TreeItem item;
  item.document = true;
  item.id = row.id;
  item.slug = row.slug;
  item.path = row.slug;
  // The icon is looked up before ext is moved into the item on the next line.
  item.icon = site::getFileTypeIcon(ext);
  item.fileExt = std::move(ext);
  item.name = row.title;
  // Without a positive id there is no public id to encode, so url and short_id stay unset.
  if (row.id > 0) {
    std::string publicID = EncodeID(row.id);
    // The address text is taken from the relative path first, then from the public slug of the
    // row, then from the stored slug, so a later source is used only when the ones before it gave
    // nothing.
    std::string slugPart = trimDocumentSlugExtension(rel);
    if (slugPart.empty()) {
      tv::Map doc{{"slug", row.slug}};
      slugPart = documentPublicSlugForURL(&doc, nullptr);
    }
    if (slugPart.empty()) slugPart = trimDocumentSlugExtension(row.slug);
    item.url = BuildDocumentSEOURL(directory, publicID, slugPart);
    item.shortID = std::move(publicID);
  }
  return item;
}

}  // namespace

// Unlike a listing by level, this makes no folders: each kept row becomes one document item, in
// the rows' order, and the caller sorts if it needs to. The file extension only picks the icon and
// is not stored in the item.
std::vector<TreeItem> userCategoryDocumentItems(const std::vector<data::documents::TreeDocument>& rows,
                                                std::string_view root, int64_t rootID, std::string_view slug) {
  // The category's substitute project row, for its documents' addresses.
  const tv::Map project{{"slug", std::string(slug)}, {"category_type", 1}, {"directory_id", rootID}};
  std::vector<TreeItem> out;
  for (const data::documents::TreeDocument& d : rows) {
    if (d.id <= 0 || d.title.empty()) continue;
    std::string rel = site::documentRelPathInUserCategory("", d.slug, root, slug);
    // Without a slash the whole relative path is the file name; otherwise the part after the last
    // slash is.
    std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    std::string ext = site::logicalPathExtension(base);
    TreeItem item;
    item.document = true;
    item.id = d.id;
    item.name = d.title;
    item.slug = d.slug;
    item.path = d.slug;
    item.icon = site::getFileTypeIcon(ext);
    std::string publicID = EncodeID(d.id);
    const tv::Map doc{{"slug", d.slug}};
    std::string urlSlug = documentPublicSlugForURL(&doc, &project);
    // An empty public slug falls back to the last segment of the stored slug, without its
    // extension.
    if (urlSlug.empty()) urlSlug = lastSegment(trimDocumentSlugExtension(d.slug));
    item.url = BuildDocumentSEOURL(root, publicID, urlSlug);
    item.shortID = std::move(publicID);
    out.push_back(std::move(item));
  }
  return out;
}

// "12-intro" gives (12, "intro"), while "intro" and "12" give 99999 with the name unchanged, which
// puts them after names with smaller numbers.
std::pair<int64_t, std::string> parseFileSortKey(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') i++;
  // At most 18 digits are accepted, because any such number fits in int64_t and std::stoll cannot
  // throw for range.
  if (i == 0 || i >= name.size() || name[i] != '-' || i > 18) return {99999, std::string(name)};
  return {std::stoll(std::string(name.substr(0, i))), std::string(name.substr(i + 1))};
}

std::vector<TreeItem> buildFilesystemTreeFromRows(const std::vector<data::documents::TreeDocument>& rows,
                                                  std::string_view directory, std::string_view categorySlug,
                                                  std::string_view subpath, bool userCategory,
                                                  std::string_view sitePrefix) {
  std::vector<const data::documents::TreeDocument*> all;
  all.reserve(rows.size());
  // The pointers refer into rows, which outlives the call below; the returned items hold their own
  // strings.
  for (const data::documents::TreeDocument& row : rows) all.push_back(&row);
  return listingFromRows(all, directory, categorySlug, subpath, userCategory, sitePrefix);
}

std::vector<TreeItem> listingFromRows(const std::vector<const data::documents::TreeDocument*>& rows,
                                      std::string_view directory, std::string_view categorySlug,
                                      std::string_view subpath, bool userCategory, std::string_view sitePrefix,
                                      bool sorted) {
  std::string sub(str::trim(subpath, "/"));
  // Folder paths in category mode carry the category slug in front, though rows are matched
  // without it: category "guides", sub-path "a" and row path "a/b/c.md" give folder "b" with path
  // "guides/a/b".
  std::string base =
      userCategory ? (sub.empty() ? std::string(categorySlug) : std::string(categorySlug) + "/" + sub) : sub;
  std::string prefix = sitePrefix.empty() ? std::string(directory) : std::string(sitePrefix);
  // The closing slash keeps a sibling such as "ab/c.md" out of the listing of "a".
  const std::string under = sub + "/";
  std::vector<TreeItem> items;
  std::set<std::string, std::less<>> folders;
  for (const data::documents::TreeDocument* rowp : rows) {
    const data::documents::TreeDocument& row = *rowp;
    std::string logical = site::normalizeLogicalPath(row.slug);
    std::string rel = userCategory ? site::documentRelPathInUserCategory(logical, row.slug, directory, categorySlug)
                                   : site::documentLogicalRelativePath(logical, row.slug, directory, prefix);
    if (rel.empty()) continue;
    std::string_view part = rel;
    if (!sub.empty()) {
      if (rel == sub || !str::hasPrefix(rel, under)) continue;
      part = part.substr(under.size());
    }
    // What is left after the sub-path decides the kind: no slash means a document of this level, a
    // slash means something deeper, shown here only as its first folder.
    size_t slash = part.find('/');
    if (slash == std::string_view::npos) {
      items.push_back(documentItem(row, rel, directory));
    } else {
      std::string_view name = part.substr(0, slash);
      if (folders.find(name) != folders.end()) continue;
      // The set stores a copy, since name is a view into rel, which ends with this round of the
      // loop.
      folders.emplace(name);
      TreeItem folder;
      folder.name = std::string(name);
      folder.path = base.empty() ? folder.name : base + "/" + folder.name;
      items.push_back(std::move(folder));
    }
  }
  // A caller that passes sorted as false gets documents and folders mixed, in the order the rows
  // first produced them.
  if (sorted) sortTreeItems(items);
  return items;
}

tv::Value navDocSummaryFromTreeItem(const TreeItem* item) {
  // A null item gives a null value, which stands for the end of the walk.
  if (!item) return tv::Value();
  tv::Value v =
      tv::Value::object({{"id", item->id.value_or(0)}, {"title", item->name}, {"url", item->url.value_or("")}});
  if (item->shortID && !item->shortID->empty()) v["short_id"] = *item->shortID;
  return v;
}

std::optional<TreePage> treePageOf(std::string_view offset, std::string_view limit) {
  // With both texts empty, paged stays false, and the caller must then ignore the default limit in
  // the page.
  if (offset.empty() && limit.empty()) return TreePage{};
  auto number = [](std::string_view text, size_t fallback, size_t* out) {
    if (text.empty()) {
      *out = fallback;
      return true;
    }
    // Nine digits at most keep n below 1,000,000,000, so the multiplication cannot overflow;
    // leading zeros count towards the nine.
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
  // An absent value takes its default: offset "40" alone asks for entries 40 up to 239. Signs,
  // spaces and decimal points are refused, not skipped.
  if (!number(offset, 0, &page.offset) || !number(limit, kTreePageDefault, &page.limit)) return std::nullopt;
  if (page.limit < 1 || page.limit > kTreePageMax) return std::nullopt;
  return page;
}

}  // namespace tv::docs
