/*
 * Turns document paths and slugs into logical paths below a directory or project, and back into
 * directory ids, subfolders and navigation categories. The pure helpers come first and the rest
 * build on them: backslashes become slashes, outer slashes go, the extension is cut and project
 * prefixes are taken off by whole segments. Building a path goes the other way, from a project or
 * chosen directory to its prefix and then to a relative path or a slug made from the title. The
 * last part walks the directory tree, the configured list and stored document slugs to make the
 * option lists, where a set of seen paths shared by the steps keeps each path to one entry.
 */
#include "site/logical_path.h"

#include <fmt/format.h>

#include "base/busy.h"
#include "base/strings.h"
#include "base/url.h"
#include "data/directories.h"
#include "data/documents.h"
#include "site/directories.h"

namespace tv::site {

namespace {

std::string slashes(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// "\" to "/" and "/" trimmed at both ends.
std::string stripExtension(const std::string& p) {
  // The extension is read from the trimmed path but cut by length from the end of p, so a p that
  // has an extension must not end in a slash.
  std::string ext = logicalPathExtension(p);
  return ext.empty() ? p : p.substr(0, p.size() - ext.size());
}

// An empty path gives an empty list, so callers can test for "no path" with empty() before they
// look at the first segment.
std::vector<std::string> segments(std::string_view p) {
  if (p.empty()) return {};
  return str::split(p, "/");
}

std::string lastSegment(std::string_view p) {
  size_t at = p.rfind('/');
  return std::string(at == std::string_view::npos ? p : p.substr(at + 1));
}

// The option of a directory for the filter and directory lists.
tv::Map directoryOption(const data::Directory& dir, int64_t level, std::string path) {
  // slug and name fall back to the prefix when the directory has none. option_value is the bare id
  // here, while scanLogicalSubDirectories writes "id:folders", so both kinds can stand in one list
  // and still be told apart.
  const std::string& prefix = dir.pathPrefix;
  return tv::Map{{"id", dir.id},
                 {"directory_id", dir.id},
                 {"slug", dir.slug.value_or(prefix)},
                 {"name", dir.name.value_or(prefix)},
                 {"path", std::move(path)},
                 {"path_prefix", prefix},
                 {"level", level},
                 {"option_value", std::to_string(dir.id)}};
}

}  // namespace

// ---- rules ----

bool isValidCategorySlug(std::string_view slug) {
  // The check runs on a trimmed, lower-cased copy, so " News " passes; a caller that stores the
  // slug has to normalize it itself.
  std::string s = str::asciiLower(str::trimSpace(slug));
  if (s.empty() || s.size() > 31) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(s[0])) return false;
  for (char c : s)
    if (!alnum(c) && c != '_' && c != '-') return false;
  return true;
}

// Only the blank test trims: a name with spaces around it is accepted as it stands. NUL has its
// own test because the list of forbidden characters is a C string and ends before its terminator.
bool isValidDirectoryName(std::string_view name) {
  if (str::trimSpace(name).empty()) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\0') return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Looser than isValidCategorySlug: upper case and a leading "_" or "-" are accepted, there is no
// length limit, and nothing is trimmed first.
bool isValidDirectoryMapToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool logicalPathSegmentsValid(std::string_view path) {
  // Trimming first forgives outer slashes and makes backslashes separators, so "a\b" is checked as
  // two segments and not refused for its backslash.
  std::string p = trimLogicalPath(path);
  if (p.empty()) return false;
  for (const auto& seg : segments(p))
    if (seg.empty() || !isValidDirectoryName(seg)) return false;
  return true;
}

// ---- pure path operations ----

std::string logicalPathExtension(std::string_view path) {
  // Only the last segment counts, so a dot in a folder name is no extension. The result keeps its
  // dot: "docs/guide.v2.md" gives ".md". A name that starts with its only dot is all extension, so
  // ".env" gives ".env".
  std::string last = lastSegment(trimLogicalPath(path));
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

std::string trimLogicalPath(std::string_view p) { return std::string(str::trim(slashes(p), "/")); }

// Example: "/docs\api/intro.md" becomes "docs/api/intro". Whatever follows the last dot of the
// last segment is cut, known file type or not, so "docs/guide.v2" becomes "docs/guide".
std::string normalizeLogicalPath(std::string_view path) {
  std::string p = trimLogicalPath(path);
  if (p.empty()) return p;
  return stripExtension(p);
}

std::string documentPublicCategoryPath(std::string_view path) {
  std::string p = normalizeLogicalPath(path);
  return p.substr(0, p.find('/'));
}

// A user category slug wins outright. Otherwise the folder comes from the slug, less the project
// slug or, when that is empty, the public directory: "docs/api/intro.md" with public directory
// "docs" becomes "api/intro" and then "api". A document directly below the prefix gives "".
std::string documentNavCategoryPath(const DocumentNavFields& doc) {
  std::string cat(str::trim(str::trimSpace(doc.userCategorySlug), "/"));
  if (!cat.empty()) return cat;
  std::string p = normalizeLogicalPath(doc.slug);
  if (p.empty()) return {};
  std::string_view prefix = doc.projectSlug.empty() ? doc.publicDirectory : doc.projectSlug;
  std::string r(str::trim(trimProjectPathPrefix(p, prefix, ""), "/"));
  size_t at = r.rfind('/');
  return at == std::string::npos ? std::string() : r.substr(0, at);
}

// Removes at most one prefix, trying a before b, and only at a segment boundary: with "docs",
// "docs/x" becomes "x" but "docs-old/x" stays. A path equal to a prefix gives "". The prefixes are
// compared as given, so they must come without outer slashes.
std::string trimProjectPathPrefix(std::string_view path, std::string_view a, std::string_view b) {
  std::string s = trimLogicalPath(path);
  if (s.empty()) return s;
  for (int i = 0; i < 2; ++i) {
    std::string_view p = i == 0 ? a : b;
    if (p.empty() || (i == 1 && p == a)) continue;
    if (s == p) return {};
    if (s.size() > p.size() && str::hasPrefix(s, p) && s[p.size()] == '/') return s.substr(p.size() + 1);
  }
  return s;
}

std::string documentLogicalRelativePath(std::string_view logical, std::string_view slug, std::string_view a,
                                        std::string_view b) {
  // A slug takes precedence over the logical path; it is tried against a alone and keeps its
  // extension. In both branches a path that is nothing but the prefix is returned itself, not as
  // "".
  if (!slug.empty()) {
    std::string r = trimProjectPathPrefix(slug, a, "");
    return r.empty() ? std::string(str::trim(slug, "/")) : r;
  }
  if (logical.empty()) return {};
  std::string base = stripExtension(std::string(logical));
  std::string r = trimProjectPathPrefix(base, a, b);
  return r.empty() ? std::string(str::trim(base, "/")) : r;
}

std::string documentRelPathInUserCategory(std::string_view logical, std::string_view slug, std::string_view root,
                                          std::string_view category) {
  // The root is taken off first, because the category is expected right after it:
  // "docs/team/api/intro.md" as logical path, with root "docs" and category "team", goes through
  // "team/api/intro" to "api/intro". A slug, when given, is used instead and keeps its extension.
  std::string base;
  if (!slug.empty()) base = trimLogicalPath(slug);
  else if (!logical.empty()) base = std::string(str::trim(stripExtension(slashes(logical)), "/"));
  if (base.empty()) return {};
  std::string r(str::trim(root, "/"));
  std::string c(str::trim(category, "/"));
  if (!r.empty()) {
    if (str::hasPrefix(base, r + "/")) base = base.substr(r.size() + 1);
    else if (base == r) return {};
  }
  if (!c.empty()) {
    if (str::hasPrefix(base, c + "/")) return base.substr(c.size() + 1);
    if (base == c) return {};
    // The category may also sit deeper, as when the path lies under another root: for "team",
    // "x/team/a" gives "a". The first match counts, and a category in last place gives "".
    auto segs = segments(base);
    for (size_t i = 0; i < segs.size(); ++i) {
      if (segs[i] == c) {
        std::vector<std::string> rest(segs.begin() + static_cast<std::ptrdiff_t>(i) + 1, segs.end());
        return str::join(rest, "/");
      }
    }
  }
  // A path that still starts with another known directory keeps only its last segment, so that
  // directory's folders are not carried into this category: with root "docs" and a directory
  // "blog", "blog/news/note" gives "note".
  if (!r.empty()) {
    auto segs = segments(base);
    if (segs.size() > 1 && !segs[0].empty() && segs[0] != r && findDirectoryByPathPrefix(segs[0])) return segs.back();
  }
  return base;
}

std::string documentDirectoryPathFromFilePath(std::string_view path, std::string_view fallback) {
  auto segs = segments(path);
  if (segs.size() <= 1) return std::string(fallback);
  segs.pop_back();
  return str::join(segs, "/");
}

std::pair<int64_t, std::string> documentFilterParamsFromFilePath(std::string_view path) {
  // "docs/api/v1/intro.md" gives the id of "docs" and "api/v1"; the last segment is the document
  // and never part of the subfolder. An id of 0 means no directory, for which
  // buildDocumentDirectoryFilterQuery returns an empty query.
  auto segs = segments(trimLogicalPath(path));
  if (segs.empty()) return {0, ""};
  DirectoryPtr root = findDirectoryByPathPrefix(segs[0]);
  if (!root || root->pathPrefix != segs[0]) return {0, ""};
  std::string sub;
  if (segs.size() >= 3) sub = str::join(std::vector<std::string>(segs.begin() + 1, segs.end() - 1), "/");
  return {root->id, sub};
}

std::string buildDocumentDirectoryFilterQuery(int64_t directoryID, std::string_view subdir) {
  if (directoryID <= 0) return {};
  std::string q = "directory_id=" + std::to_string(directoryID);
  std::string_view sub = str::trim(subdir, "/");
  if (!sub.empty()) q += "&subdir=" + url::queryEscape(sub);
  return q;
}

namespace {

// Control characters and those isValidDirectoryName refuses (the slash and
// backslash too, unless they separate segments) become "-".
void dashForbiddenFileNameChars(std::string& s, bool keepSlash) {
  for (char& c : s) {
    if (keepSlash && c == '/') continue;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there, count
    // as below 0x20 and be dashed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '-';
  }
}

}  // namespace

std::string titleSlug(std::string_view title) {
  // Characters are replaced one for one and runs are not merged: "A/B: C" becomes "a-b--c".
  std::string out;
  for (char c : title) out.push_back(c == ' ' || c == '\t' || c == '\n' || c == '\r' ? '-' : c);
  out = str::toLower(out);
  // The title itself keeps the characters a file name cannot hold.
  dashForbiddenFileNameChars(out, false);
  return out;
}

std::string cleanWishedFilePath(std::string_view path) {
  // Backslashes must become slashes before the dashing, which spares only "/"; the other way round
  // "a\b" would end as "a-b" and lose its folder.
  std::string out = slashes(path);
  dashForbiddenFileNameChars(out, true);
  return out;
}

std::string defaultDocumentExtension(const core::Config* config) {
  if (config && !config->document.allowed_extensions.empty()) return config->document.allowed_extensions.front();
  return ".md";
}

std::string buildLogicalFilePath(std::string_view prefix, std::string_view rel, std::string_view title,
                                 const core::Config* config) {
  // A given rel is used with its own extension and the title is ignored. Only its backslashes are
  // changed, so it should come without a leading slash. Without rel, prefix "docs" and title "My
  // Page" give "docs/my-page.md" when no extension is configured.
  if (!rel.empty()) return std::string(prefix) + "/" + slashes(rel);
  return std::string(prefix) + "/" + titleSlug(title) + defaultDocumentExtension(config);
}

bool validateLogicalFilePathDepth(std::string_view path, bool userCategory) {
  std::string p = normalizeLogicalPath(path);
  if (p.empty()) return false;
  // The document's own name counts: five segments are a directory, three folders and the name. A
  // user category gets one more for the project slug that buildLogicalFilePathForProject puts
  // after the prefix.
  return segments(p).size() <= (userCategory ? 6u : 5u);
}

std::string directoryLogicalPath(const DirectoryNode& node) {
  const std::string& prefix = node.dir.pathPrefix;
  if (node.level == 0) return prefix;
  // A full slug that does not lie below the prefix is not used, and the node then shares the
  // prefix as its path; collectLogicalDirectoriesFromDB skips such repeats through its seen set.
  if (str::hasPrefix(node.fullSlug, prefix + "/")) return prefix + "/" + node.fullSlug.substr(prefix.size() + 1);
  return prefix;
}

// ---- projects ----

namespace {

// The project's own directory prefix, its kind known.
std::string ownPrefix(const data::Project& project) { return projectDirectoryPrefix(project, true); }

}  // namespace

bool isUserCategoryProject(const data::Project& project) { return !isSiteProject(project); }

bool canAccessUserCategory(const tv::db::DatabasePtr& db, const data::Project& p, int64_t userID) {
  if (userID <= 0) return false;
  // The owner is let in without a read; anyone else needs a project_members row, and without a
  // database or a project id the answer is no.
  if (p.userID == userID) return true;
  int64_t id = p.id;
  if (!db || id <= 0) return false;
  auto res = db->GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND user_id = ?", db->table("project_members")),
      {id, userID});
  return readOrBusy(std::move(res), "project member").has_value();
}

std::string projectPathPrefix(const data::Project& project) {
  // The project's own prefix comes first. A user category without one goes under the default
  // directory, or "doc" when there is no default; a site project falls back to its slug.
  std::string prefix = ownPrefix(project);
  if (!prefix.empty()) return prefix;
  if (isUserCategoryProject(project)) {
    prefix = getCachedDirectories()->defaultPrefix;
    return prefix.empty() ? std::string("doc") : prefix;
  }
  return project.slug;
}

std::string buildLogicalFilePathForProject(const data::Project& project, std::string_view rel, std::string_view title,
                                           const core::Config* config) {
  std::string prefix = projectPathPrefix(project);
  if (!isUserCategoryProject(project)) return buildLogicalFilePath(prefix, rel, title, config);
  // The project slug becomes a folder of its own: prefix "doc", slug "team" and title "My Page"
  // give "doc/team/my-page.md" by default.
  std::string base = prefix + "/" + project.slug + "/";
  if (!rel.empty()) return base + trimLogicalPath(rel);
  return base + titleSlug(title) + defaultDocumentExtension(config);
}

std::string resolveDirectoryLogicalPathByID(int64_t id) {
  auto db = tv::db::GetDB();
  if (id <= 0 || !db) return {};
  for (const auto& node : loadDirectoryTree(db))
    if (node.dir.id == id) return directoryLogicalPath(node);
  // A directory the tree leaves out: its prefix (text from the database).
  if (DirectoryPtr d = findDirectoryByID(id)) return d->pathPrefix;
  return {};
}

std::string buildLogicalFilePathForSelectedDirectory(const data::Project* project, int64_t directoryID,
                                                     std::string_view rel, std::string_view title,
                                                     const core::Config* config) {
  // An empty path means the directory could not be resolved; the project's own rule then decides,
  // and without a project the result is "".
  std::string d = resolveDirectoryLogicalPathByID(directoryID);
  if (d.empty()) return project ? buildLogicalFilePathForProject(*project, rel, title, config) : std::string();
  // A user category stays below its own prefix: with "docs", a choice of "docs/api" stands while
  // "blog" or "docs-old" is replaced by "docs". The slash in the comparison is what tells
  // "docs-old" from a subfolder.
  if (project && isUserCategoryProject(*project)) {
    std::string own(str::trim(ownPrefix(*project), "/"));
    std::string dt(str::trim(d, "/"));
    if (!own.empty() && dt != own && !str::hasPrefix(dt, own + "/")) d = own;
  }
  return buildLogicalFilePath(d, rel, title, config);
}

std::string documentInnerPathForMove(std::string_view logical, std::string_view slug, const data::Project& project) {
  // The extension is saved first because the logical path loses it below. With prefix "docs" and
  // project slug "team", "docs/team/api/intro.md" and no slug give "api/intro", then
  // "api/intro.md", which buildMovedDocumentPath puts below the target.
  std::string ext = logicalPathExtension(logical);
  if (ext.empty()) ext = logicalPathExtension(slug);
  std::string prefix = ownPrefix(project);
  std::string r;
  if (project.categoryType == 1 || isUserCategoryProject(project)) {
    r = documentRelPathInUserCategory(logical, slug, prefix, project.slug);
  } else {
    r = std::string(str::trim(stripExtension(slashes(logical)), "/"));
    if (!prefix.empty()) {
      if (str::hasPrefix(r, prefix + "/")) r = r.substr(prefix.size() + 1);
      else if (r == prefix) r.clear();
    }
  }
  // A path taken from the slug may still carry its extension; the suffix test keeps it from being
  // added twice.
  if (!r.empty() && !str::hasSuffix(r, ext)) r += ext;
  if (!r.empty()) return r;
  // Reached when nothing is left below the prefix: the name then comes from the logical path's
  // last segment, next from the slug, and last is "document".
  std::string base = lastSegment(str::trimRight(logical, "/"));
  if (!base.empty() && base != ".") return base;
  if (slug.empty()) return "document" + ext;
  std::string s = trimLogicalPath(slug);
  if (logicalPathExtension(s).empty()) s += ext;
  return s;
}

tv::Result<std::string> buildMovedDocumentPath(const data::Project& target, std::string_view inner,
                                               const core::Config*) {
  std::string in = trimLogicalPath(inner);
  // An empty inner path is refused, since the result would name a folder and no document.
  if (in.empty()) return {"", Error::make("invalid document path")};
  std::string prefix = projectPathPrefix(target);
  if (!isUserCategoryProject(target)) return {prefix + "/" + in, {}};
  return {prefix + "/" + target.slug + "/" + in, {}};
}

// ---- tree walks and folder lists ----

std::optional<data::DirectoryChild> findDirectoryNodeByRootAndSubpath(const tv::db::DatabasePtr& db,
                                                                      std::string_view root, std::string_view sub) {
  DirectoryPtr r = findDirectoryByPathPrefix(root);
  if (!r) return std::nullopt;
  data::DirectoryChild current = data::DirectoryChild::of(*r);
  std::string s = trimLogicalPath(sub);
  if (s.empty()) return current;
  if (!db) return std::nullopt;
  // One lookup per segment, each below the directory found before. A missing segment ends the walk
  // with nothing, not with the deepest match; resolveDirectoryIDFromDocumentPath falls back to the
  // root itself.
  for (const auto& seg : segments(s)) {
    if (seg.empty()) continue;
    auto child = readOrBusy(tv::data::directories::activeChildBySlug(*db, current.id, seg), "directory");
    if (!child) return std::nullopt;
    current = std::move(*child);
  }
  return current;
}

int64_t resolveDirectoryIDFromDocumentPath(const data::Project* project, std::string_view slug) {
  std::string p = normalizeLogicalPath(slug);
  if (p.empty()) return 0;
  // "docs/api/intro.md" leaves the folder "docs/api": "docs" picks the root and "api" is looked up
  // below it. A bare file name has no folder and gives 0, as does a path for which no root is
  // found.
  std::string folder = documentDirectoryPathFromFilePath(p, "");
  auto segs = segments(folder);
  if (segs.empty() || segs[0].empty()) return 0;
  DirectoryPtr root = findDirectoryByPathPrefix(segs[0]);
  // When the first segment names no directory, the project's own prefix supplies the root; the
  // walk below still starts at the second segment.
  if (!root) root = findDirectoryByPathPrefix(project ? ownPrefix(*project) : std::string());
  if (!root) return 0;
  int64_t rootID = root->id;
  if (segs.size() == 1) return rootID;
  std::vector<std::string> rest(segs.begin() + 1, segs.end());
  auto node = findDirectoryNodeByRootAndSubpath(tv::db::GetDB(), root->pathPrefix, str::join(rest, "/"));
  return node ? node->id : rootID;
}

std::vector<DirectoryNode> publicCategoryDirectories() {
  std::vector<DirectoryNode> out;
  for (auto& node : loadDirectoryTree(tv::db::GetDB()))
    if (!node.dir.pathPrefix.empty()) out.push_back(std::move(node));
  return out;
}

std::vector<tv::Map> collectPublicCategoryFilterOptions() {
  std::vector<tv::Map> out;
  for (const auto& node : publicCategoryDirectories())
    out.push_back(directoryOption(node.dir, node.level, directoryLogicalPath(node)));
  return out;
}

std::vector<std::pair<std::string, int64_t>> logicalDirectoryRoots() {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& entry : configuredDirectoryList()) {
    // The path is the entry's url without leading slashes, or its slug when that is empty.
    // collectLogicalDirectoriesFromDB derives it the same way, so the two must change together.
    std::string path(str::trimLeft(entry.url, "/"));
    if (path.empty()) path = entry.slug;
    if (!path.empty()) out.emplace_back(std::move(path), entry.id);
  }
  return out;
}

void collectLogicalDirectoriesFromDB(const tv::db::DatabasePtr& db, std::vector<tv::Map>& list,
                                     std::set<std::string>& seen, bool withFolders) {
  if (!db) return;
  // The tree goes first, so its entry, with its real level, wins over a configured one of the same
  // path. seen belongs to the caller and carries over between calls.
  for (const auto& node : loadDirectoryTree(db)) {
    if (node.dir.pathPrefix.empty()) continue;
    std::string path = directoryLogicalPath(node);
    if (seen.count(path)) continue;
    seen.insert(path);
    list.push_back(directoryOption(node.dir, node.level, path));
  }
  for (const auto& entry : configuredDirectoryList()) {
    std::string path(str::trimLeft(entry.url, "/"));
    if (path.empty()) path = entry.slug;
    if (path.empty()) continue;
    int64_t id = entry.id;
    if (!seen.count(path)) {
      seen.insert(path);
      list.push_back(tv::Map{{"id", id},
                             {"directory_id", id},
                             {"slug", entry.slug},
                             {"name", entry.name},
                             {"path", path},
                             {"path_prefix", path},
                             {"level", 0},
                             {"option_value", std::to_string(id)}});
    }
    // Outside the test above on purpose of coverage: a directory already listed from the tree
    // still has its document folders scanned.
    if (withFolders) scanLogicalSubDirectories(db, path, id, 1, list, seen);
  }
}

void scanLogicalSubDirectories(const tv::db::DatabasePtr& db, std::string_view root, int64_t rootID, int depth,
                               std::vector<tv::Map>& list, std::set<std::string>& seen) {
  if (!db || depth > 3 || root.empty()) return;
  auto res = tv::data::documents::slugsBelow(*db, root);
  okOrBusy(res.err, "document paths");
  // The slash keeps "docs-old/x" out of the folders of "docs".
  const std::string head = std::string(root) + "/";
  for (const std::string& slug : res.value) {
    std::string p = normalizeLogicalPath(slug);
    if (!str::hasPrefix(p, head)) continue;
    auto segs = segments(p.substr(head.size()));
    std::string folders;
    // Folders are read off the document paths, the last segment being the document. For root
    // "docs" with id 7, "docs/a/b/page.md" adds "docs/a" (level 1, "7:a") and "docs/a/b" (level 2,
    // "7:a/b"); folders below the third are not listed.
    for (size_t i = 0; i + 1 < segs.size() && i < 3; ++i) {
      // Extended before the seen test, because a deeper folder needs its parents' names even when
      // they are already listed.
      folders += (i ? "/" : "") + segs[i];
      std::string path = head + folders;
      if (seen.count(path)) continue;
      seen.insert(path);
      list.push_back(tv::Map{{"id", rootID},
                             {"directory_id", rootID},
                             {"slug", std::string(root)},
                             {"name", segs[i]},
                             {"path", path},
                             {"path_prefix", std::string(root)},
                             {"level", static_cast<int64_t>(i + 1)},
                             {"subdir", folders},
                             {"option_value", fmt::format("{}:{}", rootID, folders)}});
    }
  }
}

}  // namespace tv::site
