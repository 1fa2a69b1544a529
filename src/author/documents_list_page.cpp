/*
 * Turns the rows of one list page into items ready for display, and the page model into the map
 * the template reads. decorateDocumentRows builds one PageLookups for the page, then decorate
 * takes each row through it to find the public directory, the user category, the filter links, the
 * folder shown and the public URL. The lookups have to be built from the same rows that are
 * decorated, since they load only the project and category names those rows mention.
 */
#include "author/documents_list_page.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "author/list_rules.h"
#include "base/clock.h"
#include "base/strings.h"
#include "data/projects.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "i18n/format.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

using R = http::Request;

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// A project as the page's path rules read it; one without its kind is
// judged by its slug.
struct PathProject {
  // 0 for a project made up from a row's columns; such a project matches no bound directory.
  int64_t id = 0;
  std::string slug;
  int64_t directoryID = 0;
  std::optional<int64_t> categoryType;
};

// What the decoration of a page reads besides the rows, read once for all
// of them: every active directory, which names belong to a site directory
// or site project, and the user categories the rows' paths name. The
// decoration itself then sends no statement.
class PageLookups {
 public:
  // Project slugs and categories that occur in none of the rows are not loaded. isSiteName can
  // therefore answer false for a real site project that this page does not mention.
  PageLookups(const db::DatabasePtr& db, const std::vector<data::documents::WriterListRow>& rows);

  // As site::isSiteDirectoryProject: blank, or a directory's slug or path
  // prefix, or an active site project's slug.
  bool isSiteName(std::string_view name) const {
    std::string s(str::trimSpace(name));
    return s.empty() || dirNames_.count(s) || siteProjects_.count(s);
  }
  // As site::isSiteProjectRow.
  bool isSiteProject(const PathProject& project) const {
    // A missing kind counts as kind 0 here, a site project. projectDirectoryPrefix therefore tests
    // for a missing kind first and asks the slug instead. A project of another kind counts as a
    // site project only when an active directory points to it.
    if (project.categoryType.value_or(0) == 0) return true;
    return project.id > 0 && boundProjects_.count(project.id);
  }
  // The pointer leads into directories_, which only the constructor fills, so it holds as long as
  // this object does.
  const site::DirectoryNode* directoryByID(int64_t id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &directories_[it->second];
  }
  // As site::resolveDirectoryID(name, 0).
  int64_t directoryIDByName(std::string_view name) const {
    if (name.empty()) return 0;
    site::DirectorySnapshotPtr snap = site::getCachedDirectories();
    // Slashes are trimmed for the comparison with path prefixes only: "/guide/" finds the prefix
    // "guide" but not a directory whose slug is "guide".
    std::string_view trimmedName = str::trim(name, "/");
    // Path prefixes are tried over all the directories before any slug, so a prefix wins even when
    // an earlier directory has the same name as its slug. Site projects come last.
    for (const data::Directory& dir : snap->directories)
      if (!trimmedName.empty() && dir.pathPrefix == trimmedName) return dir.id;
    for (const data::Directory& dir : snap->directories)
      if (dir.slug && *dir.slug == name) return dir.id;
    auto it = siteProjects_.find(std::string(name));
    return it != siteProjects_.end() && it->second > 0 ? it->second : 0;
  }
  // As site::resolveProjectDirectoryPrefix for a project row.
  std::string projectDirectoryPrefix(const PathProject& project) const {
    int64_t dirID = project.directoryID;
    // The bound directory wins. If its id is not among the active directories, the search goes on
    // by kind and slug.
    if (dirID > 0)
      if (const site::DirectoryNode* node = directoryByID(dirID)) return node->dir.pathPrefix;
    const std::string& slug = project.slug;
    bool siteKind = project.categoryType ? isSiteProject(project) : isSiteName(slug);
    // A site project without a directory uses the root whose prefix is its slug, or the bare slug
    // when there is no such root. A user category in the same position gets the default prefix, as
    // its slug is not a top directory.
    if (siteKind) {
      if (site::DirectoryPtr root = site::findDirectoryByPathPrefix(slug)) return root->pathPrefix;
      return slug;
    }
    return defaultPrefix();
  }
  // As site::resolveDirectoryIDFromDocumentPath without a project: the
  // deepest directory on the way of the document's folder.
  int64_t directoryIDFromPath(const std::string& logicalPath) const {
    std::string folder = site::documentDirectoryPathFromFilePath(logicalPath, "");
    std::vector<std::string> segs = str::split(str::trim(folder, "/"), "/");
    // A document without a folder has no directory. Both tests are needed for a split of empty
    // text, which may give no segment or one empty segment.
    if (segs.empty() || segs[0].empty()) return 0;
    site::DirectoryPtr root = site::findDirectoryByPathPrefix(segs[0]);
    if (!root) return 0;
    int64_t current = root->id;
    for (size_t i = 1; i < segs.size(); ++i) {
      // A doubled slash leaves an empty segment, which is passed over.
      if (segs[i].empty()) continue;
      auto it = children_.find({current, segs[i]});
      // A segment without a directory answers with the root, not with the last directory matched.
      // If guide is 1 and guide/setup is 4, the folder guide/setup gives 4, but guide/setup/x
      // gives 1 when x is no directory.
      if (it == children_.end()) return root->id;
      current = it->second;
    }
    return current;
  }
  // As site::findUserCategoryProjectForPathResolve.
  const data::projects::UserCategoryRow* userCategory(std::string_view root, std::string_view slug) const {
    // The first segment is turned into a directory id, because the categories are kept by
    // directory. The pointer leads into categories_, which stays unchanged after construction.
    int64_t dir = directoryIDByName(root);
    if (dir <= 0 || slug.empty()) return nullptr;
    auto it = categories_.find({dir, std::string(slug)});
    return it == categories_.end() ? nullptr : &it->second;
  }
  static std::string defaultPrefix() {
    std::string p = site::getCachedDirectories()->defaultPrefix;
    // "doc" stands in while the directory cache has no default prefix.
    return p.empty() ? std::string("doc") : p;
  }

 private:
  std::vector<site::DirectoryNode> directories_;
  std::map<int64_t, size_t> byID_;
  std::map<std::pair<int64_t, std::string>, int64_t> children_;  // (parent, slug) -> id
  // The slugs and path prefixes of the active directories at every level, not of the roots alone.
  std::set<std::string> dirNames_;
  std::set<int64_t> boundProjects_;              // projects an active directory points to
  std::map<std::string, int64_t> siteProjects_;  // active site project slug -> its directory id
  // Keyed by directory id and slug, so equal slugs under two directories stay apart.
  std::map<std::pair<int64_t, std::string>, data::projects::UserCategoryRow> categories_;
};

// The three loads build on each other: directories first, then site projects, then user
// categories. The last step calls isSiteName and directoryIDByName, which read what the first two
// have filled. Without a database all the maps stay empty.
PageLookups::PageLookups(const db::DatabasePtr& db, const std::vector<data::documents::WriterListRow>& rows) {
  if (!db) return;
  directories_ = site::loadDirectoryTree(db);
  for (size_t i = 0; i < directories_.size(); ++i) {
    const data::Directory& d = directories_[i].dir;
    byID_[d.id] = i;
    // A directory without a slug is filed under "", which directoryIDFromPath does not look up, as
    // it skips empty segments.
    children_[{d.parentID, d.slug.value_or("")}] = d.id;
    if (d.slug) dirNames_.insert(*d.slug);
    dirNames_.insert(d.pathPrefix);
    if (d.projectID > 0) boundProjects_.insert(d.projectID);
  }
  // The names the rows ask about that no directory answers: project slugs,
  // top segments and second segments of the paths.
  std::set<std::string> names;
  std::set<std::pair<std::string, std::string>> pairs;  // (top segment, second segment)
  for (const auto& row : rows) {
    names.insert(trimmed(row.projectSlug));
    // The path guide/notes/a.md adds the names guide and notes and the pair (guide, notes).
    auto segs = str::split(site::normalizeLogicalPath(row.slug), "/");
    if (!segs.empty()) names.insert(segs[0]);
    // The second segment may be the file itself, as in guide/a.md. It is asked about like a folder
    // and simply matches nothing if no project or category has that slug.
    if (segs.size() >= 2 && !segs[1].empty()) {
      names.insert(segs[1]);
      pairs.insert({segs[0], segs[1]});
    }
  }
  // Every name no root directory answers: a site project's slug may also
  // be the slug of a directory below a root.
  std::set<std::string> rootNames;
  for (const data::Directory& root : site::getCachedDirectories()->directories) {
    if (root.slug) rootNames.insert(*root.slug);
    rootNames.insert(root.pathPrefix);
  }
  std::set<std::string> asked;
  for (const auto& n : names)
    if (!n.empty() && !rootNames.count(n)) asked.insert(n);
  if (!asked.empty()) {
    // A failed query leaves siteProjects_ empty. The page is still built, with site names judged
    // by the directories alone.
    auto found = data::projects::activeSiteProjectDirectories(*db, asked);
    if (found.ok())
      for (auto& [slug, directoryID] : found.value) siteProjects_.emplace(std::move(slug), directoryID);
  }
  // The user categories of (directory, slug) pairs whose slug is no site name.
  std::set<int64_t> dirs;
  std::set<std::string> slugs;
  for (const auto& [top, second] : pairs) {
    // A site name is not looked up as a user category. This test needs siteProjects_ to be filled
    // already.
    if (isSiteName(second)) continue;
    int64_t dir = directoryIDByName(top);
    if (dir <= 0) continue;
    dirs.insert(dir);
    slugs.insert(second);
  }
  if (!dirs.empty()) {
    // The query is given two separate sets, not the pairs. For (1, a) and (2, b) it may also bring
    // (1, b); the map's key keeps such an extra row from being taken for another.
    auto found = data::projects::activeUserCategories(*db, dirs, slugs);
    if (found.ok())
      for (auto& c : found.value) categories_.emplace(std::make_pair(c.directoryID, c.slug), std::move(c));
  }
}

// The kind is left out on purpose of the lookup: projectDirectoryPrefix then judges the project by
// its slug through isSiteName, even when the row knows its kind.
PathProject madeUpProject(const data::documents::WriterListRow& row) {
  return {0, row.projectSlug, row.projectDirectoryID, std::nullopt};
}

bool inUserCategoryProject(const data::documents::WriterListRow& row) { return row.categoryType.value_or(0) == 1; }

// The name of the directory a prefix names, for the public column.
std::string topLabel(const data::documents::WriterListRow& row, const std::string& prefix,
                     const std::vector<DirectoryOption>& options) {
  // Without a prefix only the directory name joined to the row is left to show.
  if (prefix.empty()) return trimmed(row.directoryName);
  if (site::DirectoryPtr dir = site::findDirectoryByPathPrefix(prefix)) {
    std::string name(str::trimSpace(dir->name.value_or("")));
    if (!name.empty()) return name;
  }
  for (const auto& o : options) {
    if (o.path != prefix) continue;
    std::string label = o.label;
    // The label is cut at its first " (", so "Guides (guide)" becomes "Guides". A label that
    // starts with " (" is kept whole, as the cut would leave nothing.
    size_t cut = label.find(" (");
    if (cut != std::string::npos && cut > 0) label.resize(cut);
    return label;
  }
  return prefix;
}

// The folder shown is the document's own, except for a user category whose document lies outside
// the prefix. With the prefix guide, guide/notes/a.md shows its folder, while notes/a.md shows
// guide.
std::string displayDirectoryPath(const data::documents::WriterListRow& row, const std::string& logical,
                                 const std::string& prefix) {
  std::string p(str::trim(prefix, "/"));
  std::string folder = documentDirectoryPath(logical);
  if (logical.empty()) return p;
  if (p.empty() || !inUserCategoryProject(row)) return folder;
  // The slash is part of the comparison, so guidebook/a.md does not count as lying below guide.
  if (logical == p || str::hasPrefix(logical, p + "/")) return folder.empty() ? p : folder;
  return p;
}

// documentPublicDirectoryPathPrefix with the page's lookups.
std::string publicPrefix(const data::documents::WriterListRow& row, const std::string& logical, const PageLookups& lk) {
  PathProject project = madeUpProject(row);
  std::vector<std::string> candidates;
  // The candidates come in the same order as in documentPublicDirectoryPathPrefix. Change both
  // together, or the two will place the same document in different directories.
  if (inUserCategoryProject(row)) {
    candidates.push_back(trimmed(row.projectDirectory));
    candidates.push_back(lk.projectDirectoryPrefix(project));
  }
  candidates.push_back(logical);
  candidates.push_back(trimmed(row.projectDirectory));
  candidates.push_back(lk.projectDirectoryPrefix(project));
  for (const auto& c : candidates) {
    std::string top = site::documentPublicCategoryPath(c);
    if (!top.empty()) return top;
  }
  return "";
}

int64_t publicDirectoryID(const data::documents::WriterListRow& row, const std::string& logical,
                          const std::string& prefix, const PageLookups& lk) {
  // A user category answers from its bound directory, or else from the prefix, even when that name
  // gives 0. Its path is read only when both are missing.
  if (inUserCategoryProject(row)) {
    if (row.projectDirectoryID > 0) return row.projectDirectoryID;
    if (!prefix.empty()) return lk.directoryIDByName(prefix);
  }
  // For other rows the path comes first, as it can name a directory below the top one, while the
  // prefix names only the public category.
  int64_t fromPath = lk.directoryIDFromPath(logical);
  if (fromPath > 0) return fromPath;
  return prefix.empty() ? 0 : lk.directoryIDByName(prefix);
}

// The user category a row belongs to: its project when that is one, else
// the category its path names (root/category/...).
std::pair<std::string, int64_t> userProjectInfo(const data::documents::WriterListRow& row, const std::string& logical,
                                                const PageLookups& lk) {
  // The slug is tested as well as the kind: a category whose slug is blank or a site name is not
  // shown as a user category, and the path is tried instead.
  if (inUserCategoryProject(row) && !lk.isSiteName(row.projectSlug)) {
    std::string name = trimmed(row.projectName.value_or(""));
    if (name.empty()) name = trimmed(row.projectSlug);
    return {name, row.projectID};
  }
  auto segs = str::split(logical, "/");
  // A category takes at least two segments, root and category. A second segment that is a site
  // name belongs to the site's own tree.
  if (segs.size() < 2 || segs[1].empty() || lk.isSiteName(segs[1])) return {"", 0};
  const data::projects::UserCategoryRow* cat = lk.userCategory(segs[0], segs[1]);
  if (!cat) return {"", 0};
  std::string name = trimmed(cat->name);
  if (name.empty()) name = trimmed(cat->slug);
  return {name, cat->id};
}

// The row's project as the public URL reads it (an active project only),
// from the columns the list statement joined.
std::optional<PathProject> urlProject(const data::documents::WriterListRow& row) {
  if (row.projectID <= 0 || row.projectStatus != 1) return std::nullopt;
  // A missing kind becomes 0 here, so the project counts as a site project, whereas madeUpProject
  // leaves the kind open and lets the slug decide.
  return PathProject{row.projectID, row.projectSlug, row.projectDirectoryID, row.categoryType.value_or(0)};
}

// The url docs::attachDocumentPublicURL sets, with the page's lookups.
std::optional<std::string> publicURL(const data::documents::WriterListRow& row, const PageLookups& lk) {
  const int64_t id = row.id;
  std::string publicID = row.shortID;
  // The stored short id is preferred; the encoded row id stands in when there is none.
  if (id > 0 && publicID.empty()) publicID = docs::EncodeID(id);
  const std::string& slug = row.slug;
  std::optional<PathProject> project = urlProject(row);
  if (project && !publicID.empty()) {
    std::string own = lk.projectDirectoryPrefix(*project);
    std::string prefix = own.empty() ? PageLookups::defaultPrefix() : own;
    std::string rel;
    if (!slug.empty()) {
      if (!lk.isSiteProject(*project)) {
        rel = site::documentRelPathInUserCategory(slug, slug, prefix, project->slug);
      } else {
        rel = std::string(str::trim(slug, "/"));
        if (rel == prefix) rel.clear();
        else if (str::hasPrefix(rel, prefix + "/")) rel = rel.substr(prefix.size() + 1);
      }
      rel = docs::trimDocumentSlugExtension(rel);
    }
    // With no path left, the title supplies the readable part of the URL.
    if (rel.empty()) rel = trimmed(row.title);
    std::string u = docs::BuildDocumentSEOURL(prefix, publicID, rel);
    if (!u.empty()) return u;
  }
  // Only a row without an active project gets its URL from the path alone. A row whose active
  // project gave no URL ends up without one.
  if (id > 0 && !project) {
    std::string u = docs::buildDocumentSEOURLFromFilePathWithProject(id, slug, nullptr);
    if (!u.empty()) return u;
  }
  return std::nullopt;
}

// Whether readers can open the row's public page: the readers' own rule
// (published, approved while content review is on, an active project, no
// hidden directory on the way).
bool readersCanOpen(const data::ReaderRule& rule, const data::documents::WriterListRow& row) {
  const data::ReaderDocument doc{row.slug, row.status, row.auditStatus, row.projectID};
  const data::ReaderProject project{row.projectID, row.projectStatus, row.projectDirectoryID};
  return data::readerCanSee(rule, doc, &project);
}

DocumentListItem decorate(R& r, const std::string& lang, int64_t now, const std::vector<DirectoryOption>& options,
                          const data::ReaderRule& rule, const PageLookups& lk,
                          const std::function<std::string(const char*, int64_t)>& filterURL,
                          const data::documents::WriterListRow& row) {
  // The steps below depend on each other: the logical path gives the prefix, both give the public
  // directory, and the label falls back to the prefix when no user category is found.
  DocumentListItem item;
  item.id = row.id;
  item.projectID = row.projectID;
  item.title = row.title;
  item.slug = row.slug;
  item.rejectReason = row.rejectReason;
  item.auditStatus = row.auditStatus;
  // A row without a time of change shows a dash instead of a date at the start of the epoch.
  item.updatedAtDisplay = row.updatedAt > 0 ? formatFriendlyTime(lang, row.updatedAt, now) : "-";
  // A negative count is shown as 0.
  int64_t chars = std::max<int64_t>(0, row.charCount);
  item.charsLabel = i18n::Sprintf(pages::T(r, "user_documents_chars"), {formatDocumentCharCount(chars)});
  item.viewsLabel = i18n::Sprintf(pages::T(r, "user_documents_views"), {formatDocumentCharCount(row.viewCount)});
  item.state = std::string(documentListStateName(documentListState(row.status, row.auditStatus, rule.auditOn)));

  const std::string logical = site::normalizeLogicalPath(row.slug);
  std::string prefix = publicPrefix(row, logical, lk);
  int64_t publicID = publicDirectoryID(row, logical, prefix, lk);
  // With no directory found the link stays unset, and toValue then leaves its key out.
  if (publicID > 0) item.projectPublicFilterURL = filterURL("directory_id", publicID);
  auto [userName, userProjectID] = userProjectInfo(row, logical, lk);
  // A filter link needs both an id to filter by and a name to show.
  item.projectFilterable = userProjectID > 0 && !userName.empty();
  if (item.projectFilterable) item.projectFilterURL = filterURL("project_id", userProjectID);
  // The user category's name is preferred to the public directory's label, and a dash stands in
  // when both are blank.
  std::string display = !userName.empty() ? userName : topLabel(row, prefix, options);
  item.projectDisplayName = display.empty() ? std::string("\u2014") : display;

  std::string dirPath = displayDirectoryPath(row, logical, prefix);
  // A document that lies in no folder still shows the prefix, or the project's directory when
  // there is no prefix.
  if (dirPath.empty()) dirPath = prefix.empty() ? row.projectDirectory : prefix;
  item.directoryPath = dirPath;
  item.url = publicURL(row, lk);
  item.readerVisible = readersCanOpen(rule, row);
  return item;
}

}  // namespace

// An absent reject reason is written as a null value under its key, while the two filter links and
// the url are left out of the map when unset.
tv::Value DocumentListItem::toValue() const {
  tv::Map m{{"id", id},
            {"project_id", projectID},
            {"title", title},
            {"slug", slug},
            {"state", state},
            {"reject_reason", rejectReason ? tv::Value(*rejectReason) : tv::Value()},
            {"audit_status", auditStatus},
            {"updated_at_display", updatedAtDisplay},
            {"chars_label", charsLabel},
            {"views_label", viewsLabel},
            {"project_filterable", projectFilterable},
            {"project_display_name", projectDisplayName},
            {"directory_path", directoryPath},
            {"reader_visible", readerVisible}};
  if (projectFilterURL) m["project_filter_url"] = *projectFilterURL;
  if (projectPublicFilterURL) m["project_public_filter_url"] = *projectPublicFilterURL;
  if (url) m["url"] = *url;
  return tv::Value(std::move(m));
}

// Callable only on a page that is given up: the categories, directories, move tree and import
// limits are moved out, so a second call would not find them.
tv::Value DocumentsListPage::toValue() && {
  tv::List docs;
  docs.reserve(documents.size());
  for (const DocumentListItem& d : documents) docs.push_back(d.toValue());
  tv::Map data{
      {"Documents", tv::Value(std::move(docs))},
      {"Categories", std::move(categories)},
      {"Directories", std::move(directories)},
      {"MoveDirectoryTree", std::move(moveDirectoryTree)},
      {"Import", std::move(import)},
      {"Status", status},
      {"State", state},
      {"Q", q},
      {"Sort", sort},
      {"Order", order},
      {"ProjectID", projectID},
      {"DirectoryID", directoryID},
      {"AuditEnabled", auditEnabled},
      {"CanCreateDoc", canCreateDoc},
      {"FlashText", flashText},
      {"SortTitleURL", sortTitleURL},
      {"SortUpdatedURL", sortUpdatedURL},
      {"ClearFilterURL", clearFilterURL},
      {"FilterURLAll", filterURLAll},
      {"FilterURLPublished", filterURLPublished},
      {"FilterURLDraft", filterURLDraft},
      {"FilterURLReview", filterURLReview},
      {"FilterURLRejected", filterURLRejected},
      {"CountReview", countReview},
      {"CountRejected", countRejected},
      {"CountAllLabel", countAllLabel},
      {"CountPublishedLabel", countPublishedLabel},
      {"CountDraftLabel", countDraftLabel},
      {"CountReviewLabel", countReviewLabel},
      {"CountRejectedLabel", countRejectedLabel},
      {"TotalPages", totalPages},
      {"TotalRecords", totalRecords},
      {"PrevURL", prevURL},
      {"NextURL", nextURL},
      {"LastURL", lastURL},
      {"PageLabel", pageLabel},
      {"RowsLabel", rowsLabel},
  };
  return tv::Value(std::move(data));
}

std::vector<DocumentListItem> decorateDocumentRows(
    http::Request& r, const db::DatabasePtr& db, const std::vector<data::documents::WriterListRow>& rows,
    const std::vector<DirectoryOption>& directoryOptions, const data::ReaderRule& rule,
    const std::function<std::string(const char* key, int64_t id)>& filterURL) {
  std::string lang = pages::GetLanguageFromRequest(r);
  // Taken once, so all the rows measure their age from the same moment.
  int64_t now = clock::nowUnix();
  // Built before the loop, so its queries are sent once for the page and not once for each row.
  PageLookups lookups(db, rows);
  std::vector<DocumentListItem> items;
  items.reserve(rows.size());
  for (const data::documents::WriterListRow& row : rows)
    items.push_back(decorate(r, lang, now, directoryOptions, rule, lookups, filterURL, row));
  return items;
}

}  // namespace tv::author
