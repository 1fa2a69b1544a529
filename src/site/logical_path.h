// Logical document paths: the place of a document in the site, stored in
// documents.slug as "prefix/folders/file.ext" (a user category's slug comes
// right after the prefix). The pure operations normalise, split, build and
// move paths; the database-backed ones walk the directory tree and list the
// folders that document paths hold. Path operations never fail: inputs that
// do not fit give "" or 0.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "config/config.h"
#include "data/directories.h"
#include "data/projects.h"
#include "db/database.h"
#include "site/directories.h"

namespace tv::site {

// ---- slug and segment rules ----

// A category slug after lower-casing and trimming: 1 to 31 characters, a
// letter or digit first, then letters, digits, "_" and "-". Checked on every
// input, whatever its length.
bool isValidCategorySlug(std::string_view slug);
// A folder name of a logical path: not blank, none of < > : " / \ | ? * or
// NUL, and neither "." nor "..".
bool isValidDirectoryName(std::string_view name);
// A directory-map key or name: letters, digits, "_" and "-" only, non-empty.
bool isValidDirectoryMapToken(std::string_view s);

// ---- pure path operations ----

// The extension of the last segment ("\" read as "/", outer "/" ignored)
// with its dot; "" when it has no dot.
std::string logicalPathExtension(std::string_view path);
// "\" to "/", "/" trimmed at both ends.
std::string trimLogicalPath(std::string_view path);
// trimLogicalPath, and the extension removed.
std::string normalizeLogicalPath(std::string_view path);
// The first segment of the normalised path (the root prefix).
std::string documentPublicCategoryPath(std::string_view path);
// What the navigation reads of a document: its logical path, the slug of
// the user category that holds it, and its project's slug and public
// directory (either may be "").
struct DocumentNavFields {
  std::string_view slug, userCategorySlug, projectSlug, publicDirectory;
};
// The folder path the navigation opens for a document: the user category
// when it names one, else the folders of its path below the project's slug
// (else its public directory).
std::string documentNavCategoryPath(const DocumentNavFields& doc);
// The path below prefix a, else below prefix b, else the cleaned path.
std::string trimProjectPathPrefix(std::string_view path, std::string_view a, std::string_view b);
// The path of a document relative to its directory.
std::string documentLogicalRelativePath(std::string_view logical, std::string_view slug, std::string_view a,
                                        std::string_view b);
// The path of a document inside a user category (root and category slug).
std::string documentRelPathInUserCategory(std::string_view logical, std::string_view slug, std::string_view root,
                                          std::string_view category);
// All segments but the last, or fallback for at most one segment.
std::string documentDirectoryPathFromFilePath(std::string_view path, std::string_view fallback);
// (root id, sub-folder) of a path whose first segment is a cached root.
std::pair<int64_t, std::string> documentFilterParamsFromFilePath(std::string_view path);
// "directory_id=..&subdir=.." ("" for an id of 0 or less).
std::string buildDocumentDirectoryFilterQuery(int64_t directoryID, std::string_view subdir);
// The title as a file stem: lower case, blanks, slashes, control characters
// and the characters a file name cannot hold (<>:"|?*) to "-".
std::string titleSlug(std::string_view title);
// The one file-name rule of a path a writer wishes for (the save's file path
// and file name, the import's relative paths): "\" read as "/", and in each
// segment control characters and the characters a file name cannot hold
// (<>:"|?*) become "-", as in titleSlug. Case, blanks and "." or ".."
// segments stay, for the path checks to judge.
std::string cleanWishedFilePath(std::string_view path);
// The first allowed extension of the configuration, else ".md".
std::string defaultDocumentExtension(const core::Config* config);
std::string buildLogicalFilePath(std::string_view prefix, std::string_view rel, std::string_view title,
                                 const core::Config* config);
// Segment limit: 5, or 6 for documents of a user category; never empty.
bool validateLogicalFilePathDepth(std::string_view path, bool userCategory);
// The directory logical path of a node: its prefix, then its slugs below
// the root.
std::string directoryLogicalPath(const DirectoryNode& node);
// Whether every segment of a normalised logical path is a valid folder or
// file name (no "." or "..", no forbidden characters, no empty segment).
bool logicalPathSegmentsValid(std::string_view path);

// ---- projects ----
//
// A project is read here as its row gives it: id, user_id, slug,
// directory_id and category_type (a kind always known).

// A user category is a project that is not a site project: its
// category_type is not 0 and no active directory points to it. (The
// directory link is read from the database; without one only the type
// counts, and a project of id 0 is never looked up.)
bool isUserCategoryProject(const data::Project& project);
// Owner or member of the project.
bool canAccessUserCategory(const tv::db::DatabasePtr& db, const data::Project& project, int64_t userID);
// The prefix a project's documents start with.
std::string projectPathPrefix(const data::Project& project);
std::string buildLogicalFilePathForProject(const data::Project& project, std::string_view rel, std::string_view title,
                                           const core::Config* config);
std::string resolveDirectoryLogicalPathByID(int64_t id);
// project may be nullptr (a directory chosen without one).
std::string buildLogicalFilePathForSelectedDirectory(const data::Project* project, int64_t directoryID,
                                                     std::string_view rel, std::string_view title,
                                                     const core::Config* config);
// The document's path inside its current project.
std::string documentInnerPathForMove(std::string_view logical, std::string_view slug, const data::Project& project);
// The path in the target project; the error "invalid document path" for an
// empty inner path.
tv::Result<std::string> buildMovedDocumentPath(const data::Project& target, std::string_view inner,
                                               const core::Config* config);

// ---- tree walks and folder lists ----

// The directory reached from the cached root prefix along sub's slugs.
std::optional<data::DirectoryChild> findDirectoryNodeByRootAndSubpath(const tv::db::DatabasePtr& db,
                                                                      std::string_view root, std::string_view sub);
// The directory a document's stored path (slug) lies in: its root by the
// path's first segment (else the project's own prefix; project may be
// nullptr), then the deepest active sub-directory its folders reach.
int64_t resolveDirectoryIDFromDocumentPath(const data::Project* project, std::string_view slug);
// One option per active directory (keys: id, directory_id, slug, name,
// path, path_prefix, level, option_value; folder options also subdir).
std::vector<tv::Map> collectPublicCategoryFilterOptions();
// The directories those options stand for, in tree order (those with a
// path prefix).
std::vector<DirectoryNode> publicCategoryDirectories();
// Every active directory and configured root as a logical directory item,
// then (withFolders) the folders up to three levels below each configured
// root that the documents' paths hold.
void collectLogicalDirectoriesFromDB(const tv::db::DatabasePtr& db, std::vector<tv::Map>& list,
                                     std::set<std::string>& seen, bool withFolders = true);
// The configured roots whose folders collectLogicalDirectoriesFromDB reads
// from the documents' paths: their logical path and directory id.
std::vector<std::pair<std::string, int64_t>> logicalDirectoryRoots();
void scanLogicalSubDirectories(const tv::db::DatabasePtr& db, std::string_view root, int64_t rootID, int depth,
                               std::vector<tv::Map>& list, std::set<std::string>& seen);

}  // namespace tv::site
