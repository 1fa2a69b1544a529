#include "docs/resolve.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "data/documents.h"
#include "data/projects.h"
#include "docs/document_url.h"
#include "docs/known_names.h"
#include "docs/publicid.h"
#include "docs/tree_builder.h"
#include "site/category_nav.h"
#include "site/directories.h"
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

// The lookups apply the reader rule's published part, without the audit
// part for Reach::PublishedOnly. The directories are checked on the row
// found.
bool auditApplies(Reach reach) { return reach == Reach::Public && data::readerAuditOn(); }

// One lookup of a document row: the row, none ("not found"), or an error
// (kind Unavailable) when the lookup could not be made.
using Lookup = Result<std::optional<data::DocumentRow>>;

// Lookups tried in turn until one finds a row or one cannot be made. One
// that could not be made proves nothing missing, so the first failure is
// the answer instead of "not found"; and it ends the turn: each lookup
// after it would ask the same database again, each waiting as long (a
// stopped server's connect time-out), so that a reader would wait for all
// of them.
class Tries {
 public:
  // The row a lookup made already found; none otherwise (its failure kept).
  std::optional<data::DocumentRow> take(Lookup r) {
    note(r.err);
    return r.ok() ? std::move(r.value) : std::nullopt;
  }
  // Makes the lookup unless one before it failed, and takes its answer.
  template <typename Make>
  std::optional<data::DocumentRow> attempt(const Make& lookup) {
    if (failed()) return std::nullopt;
    return take(lookup());
  }
  bool failed() const { return !failed_.ok(); }
  void note(const Error& e) {
    if (!e.ok() && failed_.ok()) failed_ = ErrDocumentUnreadable(e);
  }
  Lookup found(std::optional<data::DocumentRow> row) const { return {std::move(row), {}}; }
  // None found: "not found", or the first failure.
  Lookup none() const { return {std::nullopt, failed_}; }
  // An answer that found nothing is the first failure when there was one.
  Result<data::DocumentRow> settle(Result<data::DocumentRow> r) const {
    if (!r.ok() && !failed_.ok()) return {{}, failed_};
    return r;
  }

 private:
  Error failed_;
};

Lookup rowBySlug(const db::DatabasePtr& db, int64_t projectID, const std::string& slug, Reach reach) {
  auto row = data::documents::publishedBySlugInProject(*db, projectID, slug, auditApplies(reach));
  if (!row.ok()) return {std::nullopt, ErrDocumentUnreadable(row.err)};
  return row;
}

// One document of an active project with that slug, site-wide.
Lookup logicalRow(const db::DatabasePtr& db, const std::string& slug, Reach reach) {
  auto row = data::documents::publishedByPath(*db, slug, auditApplies(reach));
  if (!row.ok()) return {std::nullopt, ErrDocumentUnreadable(row.err)};
  return row;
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
template <typename Each>
Lookup withExtensionRetry(std::string_view path, const Each& lookup) {
  Tries tries;
  std::string shaped = shape(path);
  if (shaped.empty()) return tries.none();
  if (auto row = tries.attempt([&] { return lookup(shaped); })) return tries.found(std::move(row));
  if (hasExtension(shaped)) return tries.none();
  for (const std::string& ext : configuredExtensions())
    if (auto row = tries.attempt([&] { return lookup(shaped + ext); })) return tries.found(std::move(row));
  return tries.none();
}

// A document of an active project with the logical path, site-wide.
Lookup logicalPathLookup(const db::DatabasePtr& db, std::string_view path, Reach reach) {
  Tries tries;
  std::string normal = site::normalizeLogicalPath(shape(path));
  if (normal.empty()) return tries.none();
  if (auto row = tries.attempt([&] { return logicalRow(db, normal, reach); })) return tries.found(std::move(row));
  std::string decoded;
  if (url::queryUnescape(normal, decoded) && decoded != normal)
    if (auto row = tries.attempt([&] { return logicalRow(db, site::normalizeLogicalPath(decoded), reach); }))
      return tries.found(std::move(row));
  return tries.none();
}

Lookup findPublishedDocumentByLogicalPath(const db::DatabasePtr& db, std::string_view path, Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) { return logicalPathLookup(db, p, reach); });
}

Lookup findDocumentByLogicalFilePath(const db::DatabasePtr& db, int64_t projectID, std::string_view path, Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) { return findDocumentByPath(db, projectID, p, reach); });
}

// A document of a user category by path: the normalised path, then that
// path decoded as a path segment ("+" stays "+").
Lookup findUserCategoryDocumentByLogicalFilePath(const db::DatabasePtr& db, int64_t projectID, std::string_view path,
                                                 Reach reach) {
  return withExtensionRetry(path, [&](const std::string& p) -> Lookup {
    Tries tries;
    std::string normal = site::normalizeLogicalPath(p);
    if (auto row = tries.attempt([&] { return rowBySlug(db, projectID, normal, reach); }))
      return tries.found(std::move(row));
    std::string decoded;
    if (url::pathUnescape(normal, decoded) && decoded != normal)
      if (auto row = tries.attempt([&] { return rowBySlug(db, projectID, decoded, reach); }))
        return tries.found(std::move(row));
    return tries.none();
  });
}

// A document inside a user category of a directory: the category's folders
// with and without the directory prefix, then exact slugs, then the
// folders' default documents.
Lookup findDocumentInUserCategoryProject(const db::DatabasePtr& db, int64_t projectID, std::string_view directory,
                                         std::string_view category, std::string_view rest, Reach reach) {
  Tries tries;
  if (projectID <= 0) return tries.none();
  std::string dir(str::trim(directory, "/")), cat(category), tail(str::trim(rest, "/"));
  std::vector<std::string> candidates =
      tail.empty() ? std::vector<std::string>{dir + "/" + cat, cat}
                   : std::vector<std::string>{dir + "/" + cat + "/" + tail, dir + "/" + tail, cat + "/" + tail, tail};
  auto inCategory = [&](std::optional<data::DocumentRow> row) {
    return row && row->projectID == projectID ? row : std::nullopt;
  };
  auto distinct = [&](auto&& each) -> std::optional<data::DocumentRow> {
    std::vector<std::string> tried;
    for (const std::string& c : candidates) {
      std::string t(str::trim(c, "/"));
      if (t.empty() || std::find(tried.begin(), tried.end(), t) != tried.end()) continue;
      tried.push_back(t);
      if (auto row = each(t)) return row;
    }
    return std::nullopt;
  };
  if (auto row = distinct([&](const std::string& c) -> std::optional<data::DocumentRow> {
        if (auto r = inCategory(tries.attempt([&] { return findPublishedDocumentByLogicalPath(db, c, reach); })))
          return r;
        return tries.attempt([&] { return findUserCategoryDocumentByLogicalFilePath(db, projectID, c, reach); });
      }))
    return tries.found(std::move(row));
  if (!tail.empty())
    for (const std::string& exact : {tail, cat + "/" + tail, dir + "/" + tail, dir + "/" + cat + "/" + tail})
      if (auto row = tries.attempt([&] { return rowBySlug(db, projectID, exact, reach); }))
        return tries.found(std::move(row));
  if (auto row = distinct([&](const std::string& c) -> std::optional<data::DocumentRow> {
        for (const std::string& def : directoryDefaultDocCandidatePaths(c)) {
          if (auto r =
                  tries.attempt([&] { return findUserCategoryDocumentByLogicalFilePath(db, projectID, def, reach); }))
            return r;
          if (auto r = inCategory(tries.attempt([&] { return findPublishedDocumentByLogicalPath(db, def, reach); })))
            return r;
        }
        return std::nullopt;
      }))
    return tries.found(std::move(row));
  return tries.none();
}

// The row when the reach is public and readers may see it; a preview
// resolution hands rows back as found.
Result<data::DocumentRow> finish(const db::DatabasePtr& db, Reach reach, std::optional<data::DocumentRow> row,
                                 Error err) {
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
  auto row = data::projects::activeBySlug(*db, dir, data::ProjectKind::Site);
  std::string decoded;
  if ((!row.ok() || !row.value) && url::queryUnescape(dir, decoded) && decoded != dir)
    row = data::projects::activeBySlug(*db, decoded, data::ProjectKind::Site);
  if (!row.ok()) return {0, ErrDocumentUnreadable(row.err)};
  return {row.value ? row.value->id : 0, {}};
}

Result<std::optional<data::DocumentRow>> findDocumentByPath(const db::DatabasePtr& db, int64_t projectID,
                                                            std::string_view path, Reach reach) {
  if (!db) return {std::nullopt, Error::make("database not initialized")};
  std::vector<std::string> variants = {site::normalizeLogicalPath(path)};
  std::string decoded;
  if (url::queryUnescape(path, decoded) && decoded != path) variants.push_back(decoded);
  if (path.find('%') == std::string_view::npos) {
    std::vector<std::string> parts;
    for (std::string_view seg : str::split(path, "/")) parts.push_back(url::queryEscape(seg));
    variants.push_back(str::join(parts, "/"));
  }
  Tries tries;
  for (const std::string& v : variants)
    if (auto row = tries.attempt([&] { return rowBySlug(db, projectID, v, reach); }))
      return tries.found(std::move(row));
  return tries.none();
}

Result<data::DocumentRow> findDirectoryDefaultDocument(const db::DatabasePtr& db, int64_t projectID,
                                                       std::string_view folder, Reach reach) {
  Tries tries;
  for (const std::string& candidate : directoryDefaultDocCandidatePaths(folder))
    if (auto row = tries.attempt([&] { return findDocumentByPath(db, projectID, candidate, reach); }))
      return {std::move(*row), {}};
  return tries.settle({{}, ErrDocumentNotFound()});
}

namespace {

// Whether the path below the directory (slashes trimmed, segments decoded)
// names a folder of the directory's last built tree, as readers see it.
bool namesFolder(const db::DatabasePtr& db, std::string_view directory, const std::string& path) {
  if (path.empty()) return false;
  BuiltTreePtr tree = directoryTree(db, directory);
  return tree->folderTrail.count(str::asciiLower(path)) > 0;
}

// The public ID a one-segment path may be (any form ParseID reads); 0 for
// a path of more segments, a text no ID reads, or the name of a folder of
// the directory, which the path names instead.
int64_t oneSegmentID(const db::DatabasePtr& db, std::string_view directory, const std::string& path) {
  if (path.find('/') != std::string::npos) return 0;
  auto id = ParseID(path);
  if (!id.ok() || id.value <= 0) return 0;
  return namesFolder(db, directory, path) ? 0 : id.value;
}

// The path as a logical path: a user category of the directory, the
// logical path site-wide, the directory's site project, the folder's
// default document. Its failed statements are noted in tries.
Result<data::DocumentRow> resolveByPath(const db::DatabasePtr& db, std::string_view directory, const std::string& path,
                                        Reach reach, Tries& tries) {
  // A first segment naming a user category of the directory: what is found
  // inside the category is final.
  size_t slash = path.find('/');
  std::string first = path.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (auto category = site::findUserCategory(db, directory, first, false)) {
    std::string slug = category->slug;
    if (slug.empty()) slug = first;
    if (auto row = tries.attempt(
            [&] { return findDocumentInUserCategoryProject(db, category->id, directory, slug, rest, reach); }))
      return finish(db, reach, std::move(row), {});
  }

  std::string logical = std::string(str::trim(directory, "/"));
  logical = logical.empty() ? path : logical + "/" + path;
  if (auto row = tries.attempt([&] { return findPublishedDocumentByLogicalPath(db, logical, reach); }))
    return finish(db, reach, std::move(row), {});

  if (tries.failed()) return {{}, ErrDocumentNotFound()};
  auto project = getProjectIDByDirectory(db, directory);
  if (isDocumentUnreadable(project.err)) tries.note(project.err);
  if (!project.ok()) return {{}, project.err};
  if (auto row = tries.attempt([&] { return findDocumentByLogicalFilePath(db, project.value, logical, reach); }))
    return finish(db, reach, std::move(row), {});

  if (tries.failed()) return {{}, ErrDocumentNotFound()};
  auto def = findDirectoryDefaultDocument(db, project.value, logical, reach);
  tries.note(def.err.is(ErrorKind::NotFound) ? Error{} : def.err);
  if (!def.ok()) return {{}, reach == Reach::Public ? ErrDocumentNotFound() : def.err};
  return finish(db, reach, std::move(def.value), {});
}

}  // namespace

// The first statement of the resolution that failed ends it, and its
// failure is the answer (never "not found").
Result<data::DocumentRow> resolveDocumentByPublicPath(const db::DatabasePtr& db, std::string_view directory,
                                                      std::string_view publicPath, Reach reach) {
  if (!db) return {{}, Error::make("database not initialized")};
  std::string path = shape(publicPath);
  if (path.empty()) return {{}, Error::make("empty document path")};
  Tries tries;

  // A one-segment path may hold a document's public ID. What the directory
  // holds by that name comes first: a folder (then no ID is tried), else a
  // document by path; the ID's document, when it belongs to the directory,
  // only where the path finds nothing.
  const int64_t id = oneSegmentID(db, directory, path);
  auto byID = [&]() -> std::optional<data::DocumentRow> {
    if (id <= 0) return std::nullopt;
    auto row =
        tries.attempt([&] { return data::documents::publishedByIDInActiveProject(*db, id, auditApplies(reach)); });
    if (row && documentBelongsToDirectory(db, row->projectID, directory)) return row;
    return std::nullopt;
  };

  // Every path lookup compares a stored path whose last segment (or, for a
  // folder's default document, whose folder) is the path's own last
  // segment: for a name no published document carries, only the ID is left.
  if (!documentNameMayExist(db, path.substr(path.rfind('/') + 1))) {
    if (auto row = byID()) return tries.settle(finish(db, reach, std::move(row), {}));
    return tries.settle({{}, ErrDocumentNotFound()});
  }
  auto named = resolveByPath(db, directory, path, reach, tries);
  if (!named.ok() && !tries.failed())
    if (auto row = byID()) return tries.settle(finish(db, reach, std::move(row), {}));
  return tries.settle(std::move(named));
}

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
    auto row = data::documents::withActiveProjectByID(*db, id);
    int where = 0;
    if (row.ok() && row.value) {
      const data::documents::DocumentPlace& at = *row.value;
      tv::Map project{{"id", at.projectID},
                      {"slug", at.projectSlug},
                      {"directory_id", at.directoryID},
                      {"category_type", at.categoryType}};
      where = documentProjectInDirectory(project, directory) ? 1 : 2;
      tv::Map doc{{"id", id}, {"slug", at.slug}, {"title", at.title}};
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
    return other.ok() && other.value.id != id;
  };
  auto pass = [&](auto&& accept) -> IDSegment {
    for (int i : order)
      if (accept(segments[i], i)) return {i, segments[i], true};
    return {};
  };
  auto masked = [](const std::string& seg) -> int64_t {
    auto id = DeobfuscateDocumentID(seg);
    return id.ok() && id.value > 0 ? id.value : 0;
  };
  if (IDSegment s = pass([&](const std::string& seg, int) {
        int64_t id = masked(seg);
        return id > 0 && placeOf(id) == 1;
      });
      s.found)
    return pathOfAnother(s) ? IDSegment{} : s;
  if (IDSegment s = pass([&](const std::string& seg, int) {
        int64_t id = masked(seg);
        return id > 0 && placeOf(id) == 2;
      });
      s.found)
    return pathOfAnother(s) ? IDSegment{} : s;
  // The older forms name a document only where the path up to them names
  // no folder of the directory: a folder called 2024 is that folder.
  auto folderUpTo = [&](int last) {
    std::vector<std::string> decoded;
    for (int i = 0; i <= last; i++) {
      std::string d;
      decoded.push_back(url::pathUnescape(segments[i], d) ? d : segments[i]);
    }
    return namesFolder(db, directory, str::join(decoded, "/"));
  };
  IDSegment legacy = pass([&](const std::string& seg, int i) {
    if (!IsLikelyPublicDocumentIDSegment(seg)) return false;
    auto id = ParseID(seg);
    return id.ok() && id.value > 0 && !folderUpTo(i) && placeOf(id.value) == 1;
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
    if (any.ok() &&
        (documentRowAdminPreviewable(db, &any.value, user) || documentRowAdminHiddenPreviewable(db, &any.value, user)))
      return {{std::move(any.value), true}, {}};
  }
  return {{}, ErrDocumentNotFound()};
}

}  // namespace tv::docs
