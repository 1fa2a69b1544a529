#include "docs/resolve.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "docs/document_url.h"
#include "docs/known_names.h"
#include "docs/publicid.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/document_states.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

// Backslashes read as slashes, slashes trimmed from both ends.
std::string shape(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return std::string(str::trim(s, "/"));
}

bool hasExtension(std::string_view shaped) {
  size_t slash = shaped.rfind('/');
  std::string_view last = slash == std::string_view::npos ? shaped : shaped.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

// The row condition on documents (optionally qualified with an alias): the
// reader rule's published part, without the audit part for
// Reach::PublishedOnly. The directories are checked on the row found.
bool auditApplies(Reach reach) { return reach == Reach::Public && site::readerAuditOn(); }
std::string condition(Reach reach, std::string_view alias) {
  return site::readerPublishedSQL(auditApplies(reach), alias);
}

// The first failed statement of the resolution under way on this thread: a
// lookup that could not be made proves nothing missing, so the resolution
// reports it instead of "not found".
thread_local Error* tlsReadFailure = nullptr;
void noteReadFailure(const Error& e) {
  if (!e.ok() && tlsReadFailure && tlsReadFailure->ok()) *tlsReadFailure = ErrDocumentUnreadable(e);
}
template <typename T>
Result<T> noted(Result<T> r) {
  noteReadFailure(r.err);
  return r;
}

Result<std::optional<tv::Map>> rowBySlug(const db::DatabasePtr& db, int64_t projectID, const std::string& slug,
                                         Reach reach) {
  return noted(db->GetRowPrepared("SELECT * FROM " + db::GetTableName("documents") + " WHERE project_id = ? AND slug = ? AND " +
                                condition(reach, ""),
                            {tv::Value(projectID), tv::Value(slug)}));
}

// One document of an active project with that slug, site-wide.
std::optional<tv::Map> logicalRow(const db::DatabasePtr& db, const std::string& slug, Reach reach) {
  auto row = db->GetRowPrepared("SELECT d.* FROM " + db::GetTableName("documents") + " d JOIN " +
                                    db::GetTableName("projects") + " p ON p.id = d.project_id WHERE d.slug = ? AND " +
                                    site::readerPublishedInProjectSQL(auditApplies(reach), "d", "p"),
                                {tv::Value(slug)});
  noteReadFailure(row.err);
  if (!row.ok() || !row.value) return std::nullopt;
  return row.value;
}

// The site settings' document extensions in their stored order; ".md"
// when none are configured.
std::vector<std::string> configuredExtensions() {
  core::ConfigPtr cfg = core::GetConfig();
  if (cfg && !cfg->document.allowed_extensions.empty()) return cfg->document.allowed_extensions;
  return {".md"};
}

// The path as given, then (when its last segment has no extension) with
// each configured extension; the first row wins.
template <typename Lookup>
std::optional<tv::Map> withExtensionRetry(std::string_view path, const Lookup& lookup) {
  std::string shaped = shape(path);
  if (shaped.empty()) return std::nullopt;
  if (auto row = lookup(shaped)) return row;
  if (hasExtension(shaped)) return std::nullopt;
  for (const std::string& ext : configuredExtensions())
    if (auto row = lookup(shaped + ext)) return row;
  return std::nullopt;
}

// A document of an active project with the logical path, site-wide.
std::optional<tv::Map> logicalPathLookup(const db::DatabasePtr& db, std::string_view path, Reach reach) {
  std::string normal = site::normalizeLogicalPath(shape(path));
  if (normal.empty()) return std::nullopt;
  if (auto row = logicalRow(db, normal, reach)) return row;
  std::string decoded;
  if (url::queryUnescape(normal, decoded) && decoded != normal)
    if (auto row = logicalRow(db, site::normalizeLogicalPath(decoded), reach)) return row;
  return std::nullopt;
}

std::optional<tv::Map> findPublishedDocumentByLogicalPath(const db::DatabasePtr& db, std::string_view path,
                                                          Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) { return logicalPathLookup(db, p, reach); });
}

std::optional<tv::Map> findDocumentByLogicalFilePath(const db::DatabasePtr& db, int64_t projectID,
                                                     std::string_view path, Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) -> std::optional<tv::Map> {
    auto found = findDocumentByPath(db, projectID, p, reach);
    if (found.ok() && found.value) return found.value;
    return std::nullopt;
  });
}

// A document of a user category by path: the normalised path, then that
// path decoded as a path segment ("+" stays "+").
std::optional<tv::Map> findUserCategoryDocumentByLogicalFilePath(const db::DatabasePtr& db, int64_t projectID,
                                                                 std::string_view path, Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) -> std::optional<tv::Map> {
    std::string normal = site::normalizeLogicalPath(p);
    auto row = rowBySlug(db, projectID, normal, reach);
    if (row.ok() && row.value) return row.value;
    std::string decoded;
    if (url::pathUnescape(normal, decoded) && decoded != normal) {
      row = rowBySlug(db, projectID, decoded, reach);
      if (row.ok() && row.value) return row.value;
    }
    return std::nullopt;
  });
}

// A document inside a user category of a directory: the category's folders
// with and without the directory prefix, then exact slugs, then the
// folders' default documents.
std::optional<tv::Map> findDocumentInUserCategoryProject(const db::DatabasePtr& db, int64_t projectID,
                                                         std::string_view directory, std::string_view category,
                                                         std::string_view rest, Reach reach) {
  if (projectID <= 0) return std::nullopt;
  std::string dir(str::trim(directory, "/")), cat(category), tail(str::trim(rest, "/"));
  std::vector<std::string> candidates =
      tail.empty() ? std::vector<std::string>{dir + "/" + cat, cat}
                   : std::vector<std::string>{dir + "/" + cat + "/" + tail, dir + "/" + tail, cat + "/" + tail, tail};
  auto inCategory = [&](std::optional<tv::Map> row) {
    return row && site::rowInt(*row, "project_id") == projectID ? row : std::nullopt;
  };
  auto distinct = [&](auto&& each) -> std::optional<tv::Map> {
    std::vector<std::string> tried;
    for (const std::string& c : candidates) {
      std::string t(str::trim(c, "/"));
      if (t.empty() || std::find(tried.begin(), tried.end(), t) != tried.end()) continue;
      tried.push_back(t);
      if (auto row = each(t)) return row;
    }
    return std::nullopt;
  };
  if (auto row = distinct([&](const std::string& c) -> std::optional<tv::Map> {
        if (auto r = inCategory(findPublishedDocumentByLogicalPath(db, c, reach))) return r;
        return findUserCategoryDocumentByLogicalFilePath(db, projectID, c, reach);
      }))
    return row;
  if (!tail.empty())
    for (const std::string& exact : {tail, cat + "/" + tail, dir + "/" + tail, dir + "/" + cat + "/" + tail}) {
      auto row = rowBySlug(db, projectID, exact, reach);
      if (row.ok() && row.value) return row.value;
    }
  return distinct([&](const std::string& c) -> std::optional<tv::Map> {
    for (const std::string& def : directoryDefaultDocCandidatePaths(c)) {
      if (auto r = findUserCategoryDocumentByLogicalFilePath(db, projectID, def, reach)) return r;
      if (auto r = inCategory(findPublishedDocumentByLogicalPath(db, def, reach))) return r;
    }
    return std::nullopt;
  });
}

// The row when the reach is public and readers may see it; a preview
// resolution hands rows back as found.
Result<tv::Map> finish(const db::DatabasePtr& db, Reach reach, std::optional<tv::Map> row, Error err) {
  if (reach == Reach::Public) return acceptResolvedPublicDocument(db, row, err);
  if (!err.ok()) return {{}, err};
  if (!row) return {{}, ErrDocumentNotFound()};
  return {std::move(*row), {}};
}

}  // namespace

std::vector<std::string> directoryDefaultDocCandidatePaths(std::string_view folder) {
  std::string shaped = shape(folder);
  std::vector<std::string> out;
  for (const char* name : {"index", "README"})
    out.push_back(shaped.empty() ? std::string(name) + ".md" : shaped + "/" + name + ".md");
  return out;
}

Result<int64_t> getProjectIDByDirectory(const db::DatabasePtr& db, std::string_view directory) {
  std::string dir(str::trim(directory, "/"));
  if (dir.empty()) return {0, Error::make("directory path required")};
  auto viaDirectory = site::getSiteProjectIDByPathPrefix(dir);
  if (viaDirectory.ok() && viaDirectory.value > 0) return {viaDirectory.value, {}};
  if (!db) return {0, Error::make("database not initialized")};
  auto lookup = [&](const std::string& slug) {
    return db->GetRowPrepared("SELECT id FROM " + db::GetTableName("projects") +
                                  " WHERE slug = ? AND category_type = 0 AND " + site::states::projectActive(""),
                              {tv::Value(slug)});
  };
  auto row = lookup(dir);
  std::string decoded;
  if ((!row.ok() || !row.value) && url::queryUnescape(dir, decoded) && decoded != dir) row = lookup(decoded);
  if (!row.ok()) {
    noteReadFailure(row.err);
    return {0, ErrDocumentUnreadable(row.err)};
  }
  if (!row.value) return {0, {}};
  return {site::rowInt(*row.value, "id"), {}};
}

Result<std::optional<tv::Map>> findDocumentByPath(const db::DatabasePtr& db, int64_t projectID, std::string_view path,
                                                  Reach reach) {
  if (!db) return {std::nullopt, Error::make("database not initialized")};
  std::vector<std::string> variants = {site::normalizeLogicalPath(path)};
  std::string decoded;
  if (url::queryUnescape(path, decoded) && decoded != path) variants.push_back(decoded);
  if (path.find('%') == std::string_view::npos) {
    std::vector<std::string> parts;
    for (std::string_view seg : str::split(path, "/")) parts.push_back(url::queryEscape(seg));
    variants.push_back(str::join(parts, "/"));
  }
  Error last;
  for (const std::string& v : variants) {
    auto row = rowBySlug(db, projectID, v, reach);
    last = row.err;
    if (row.ok() && row.value) return row;
  }
  return {std::nullopt, last};
}

Result<tv::Map> findDirectoryDefaultDocument(const db::DatabasePtr& db, int64_t projectID, std::string_view folder,
                                             Reach reach) {
  Error last;
  for (const std::string& candidate : directoryDefaultDocCandidatePaths(folder)) {
    auto found = findDocumentByPath(db, projectID, candidate, reach);
    if (found.ok() && found.value) return {std::move(*found.value), {}};
    last = found.err;
  }
  return {{}, last.ok() ? ErrDocumentNotFound() : last};
}

namespace {
Result<tv::Map> resolveByPublicPath(const db::DatabasePtr& db, std::string_view directory, std::string_view publicPath,
                                    Reach reach);
}  // namespace

// Any failed statement of the resolution makes its answer that failure
// when it found nothing.
Result<tv::Map> resolveDocumentByPublicPath(const db::DatabasePtr& db, std::string_view directory,
                                            std::string_view publicPath, Reach reach) {
  Error failed;
  Error* outer = std::exchange(tlsReadFailure, &failed);
  Result<tv::Map> found = resolveByPublicPath(db, directory, publicPath, reach);
  tlsReadFailure = outer;
  if (!found.ok() && !failed.ok()) {
    noteReadFailure(failed);
    return {{}, failed};
  }
  return found;
}

namespace {
Result<tv::Map> resolveByPublicPath(const db::DatabasePtr& db, std::string_view directory, std::string_view publicPath,
                                    Reach reach) {
  if (!db) return {{}, Error::make("database not initialized")};
  std::string path = shape(publicPath);
  if (path.empty()) return {{}, Error::make("empty document path")};

  if (path.find('/') == std::string::npos) {
    auto id = ParseID(path);
    if (id.ok() && id.value > 0) {
      auto row = db->GetRowPrepared("SELECT d.* FROM " + db::GetTableName("documents") + " d JOIN " +
                                        db::GetTableName("projects") + " p ON p.id = d.project_id WHERE d.id = ? AND " +
                                        site::readerPublishedInProjectSQL(auditApplies(reach), "d", "p"),
                                    {tv::Value(id.value)});
      noteReadFailure(row.err);
      if (row.ok() && row.value && documentBelongsToDirectory(db, &*row.value, directory))
        return finish(db, reach, row.value, {});
      // Not an ID of this directory's documents: a name like any other.
    }
  }

  // Every lookup below compares a stored path whose last segment (or, for a
  // folder's default document, whose folder) is the path's own last
  // segment: a name no published document carries ends here.
  if (!documentNameMayExist(db, path.substr(path.rfind('/') + 1))) return {{}, ErrDocumentNotFound()};

  // A first segment naming a user category of the directory: what is found
  // inside the category is final.
  size_t slash = path.find('/');
  std::string first = path.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (auto category = site::findUserCategoryProjectForPathResolve(db, directory, first)) {
    std::string slug = site::rowText(*category, "slug");
    if (slug.empty()) slug = first;
    if (auto row = findDocumentInUserCategoryProject(db, site::rowInt(*category, "id"), directory, slug, rest, reach))
      return finish(db, reach, row, {});
  }

  std::string logical = std::string(str::trim(directory, "/"));
  logical = logical.empty() ? path : logical + "/" + path;
  if (auto row = findPublishedDocumentByLogicalPath(db, logical, reach)) return finish(db, reach, row, {});

  auto project = getProjectIDByDirectory(db, directory);
  if (!project.ok()) return {{}, project.err};
  if (auto row = findDocumentByLogicalFilePath(db, project.value, logical, reach)) return finish(db, reach, row, {});

  auto def = findDirectoryDefaultDocument(db, project.value, logical, reach);
  if (!def.ok()) return {{}, reach == Reach::Public ? ErrDocumentNotFound() : def.err};
  return finish(db, reach, std::move(def.value), {});
}
}  // namespace

IDSegment findDocumentIDSegment(const db::DatabasePtr& db, std::string_view directory,
                                const std::vector<std::string>& segments) {
  if (!db) return FindPublicDocumentIDSegmentIndex(segments);
  // Only the last kIDCandidateSegments segments are candidates: each costs
  // a lookup, and a path may hold thousands of ID-like segments.
  const int n = static_cast<int>(segments.size());
  std::vector<int> order;
  for (int i = std::max(0, n - kIDCandidateSegments); i < n; i++) order.push_back(i);

  // Where each named document lives: 1 this directory, 2 another, 0 none;
  // and its own public address.
  std::map<int64_t, int> place;
  std::map<int64_t, std::string> address;
  auto placeOf = [&](int64_t id) {
    auto it = place.find(id);
    if (it != place.end()) return it->second;
    auto row = db->GetRowPrepared(
        "SELECT d.id, d.slug AS doc_slug, d.title, d.project_id, p.id AS pid, p.slug, "
        "p.directory_id, p.category_type FROM " +
            db::GetTableName("documents") + " d JOIN " + db::GetTableName("projects") +
            " p ON p.id = d.project_id WHERE d.id = ? AND " + site::states::projectActive("p"),
        {tv::Value(id)});
    int where = 0;
    if (row.ok() && row.value) {
      tv::Map project{{"id", (*row.value)["pid"]},
                      {"slug", (*row.value)["slug"]},
                      {"directory_id", (*row.value)["directory_id"]},
                      {"category_type", (*row.value)["category_type"]}};
      where = documentProjectInDirectory(project, directory) ? 1 : 2;
      tv::Map doc{{"id", id}, {"slug", (*row.value)["doc_slug"]}, {"title", (*row.value)["title"]}};
      address[id] = buildDocumentPublicURLFromRow(&doc, &project);
    }
    return place[id] = where;
  };
  // A folder or file may be named like another document's masked ID. A
  // path that is not the named document's own address but is a document's
  // logical path reaches that document, not the named one.
  std::string wholePath = str::join(segments, "/");
  auto pathOfAnother = [&](const IDSegment& s) {
    int64_t id = DeobfuscateDocumentID(s.segment).value;
    std::string dir(str::trim(directory, "/"));
    if (documentPublicPathsEqual(dir.empty() ? wholePath : dir + "/" + wholePath, address[id])) return false;
    auto other = resolveDocumentByPublicPath(db, directory, wholePath, Reach::PublishedOnly);
    return other.ok() && site::rowInt(other.value, "id") != id;
  };
  auto pass = [&](auto&& accept) -> IDSegment {
    for (int i : order)
      if (accept(segments[i])) return {i, segments[i], true};
    return {};
  };
  auto masked = [](const std::string& seg) -> int64_t {
    auto id = DeobfuscateDocumentID(seg);
    return id.ok() && id.value > 0 ? id.value : 0;
  };
  if (IDSegment s = pass([&](const std::string& seg) { int64_t id = masked(seg); return id > 0 && placeOf(id) == 1; });
      s.found)
    return pathOfAnother(s) ? IDSegment{} : s;
  if (IDSegment s = pass([&](const std::string& seg) { int64_t id = masked(seg); return id > 0 && placeOf(id) == 2; });
      s.found)
    return pathOfAnother(s) ? IDSegment{} : s;
  IDSegment legacy = pass([&](const std::string& seg) {
    if (!IsLikelyPublicDocumentIDSegment(seg)) return false;
    auto id = ParseID(seg);
    return id.ok() && id.value > 0 && placeOf(id.value) == 1;
  });
  // A short or decimal ID is also an ordinary folder or file name (2024,
  // 01): a document at that logical path keeps its path.
  if (legacy.found && resolveDocumentByPublicPath(db, directory, str::join(segments, "/"), Reach::PublishedOnly).ok())
    return {};
  return legacy;
}

Result<DisplayedDocument> resolveDocumentForDisplay(const db::DatabasePtr& db, std::string_view directory,
                                                    std::string_view publicPath, const session::UserInfo* user) {
  auto pub = resolveDocumentByPublicPath(db, directory, publicPath, Reach::Public);
  if (pub.ok()) return {{std::move(pub.value), false}, {}};
  if (isDocumentUnreadable(pub.err)) return {{}, pub.err};
  if (isAdminUser(user)) {
    auto any = resolveDocumentByPublicPath(db, directory, publicPath, Reach::PublishedOnly);
    if (isDocumentUnreadable(any.err)) return {{}, any.err};
    if (any.ok() && (documentRowAdminPreviewable(db, &any.value, user) ||
                     documentRowAdminHiddenPreviewable(db, &any.value, user)))
      return {{std::move(any.value), true}, {}};
  }
  return {{}, ErrDocumentNotFound()};
}

}  // namespace tv::docs
