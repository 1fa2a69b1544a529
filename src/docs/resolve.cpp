#include "docs/resolve.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "docs/publicid.h"
#include "site/directories.h"
#include "site/logical_path.h"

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

// The row condition on documents (optionally qualified with an alias).
std::string condition(Reach reach, std::string_view alias) {
  std::string a = alias.empty() ? std::string() : std::string(alias) + ".";
  std::string where = a + "status = 1";
  if (reach == Reach::Public && contentAuditEnabled()) where += " AND " + a + "audit_status = 1";
  return where;
}

Result<std::optional<tv::Map>> rowBySlug(const db::DatabasePtr& db, int64_t projectID, const std::string& slug,
                                         Reach reach) {
  return db->GetRowPrepared("SELECT * FROM " + db::GetTableName("documents") + " WHERE project_id = ? AND slug = ? AND " +
                                condition(reach, ""),
                            {tv::Value(projectID), tv::Value(slug)});
}

// One document of an active project with that slug, site-wide.
std::optional<tv::Map> logicalRow(const db::DatabasePtr& db, const std::string& slug, Reach reach) {
  auto row = db->GetRowPrepared("SELECT d.* FROM " + db::GetTableName("documents") + " d JOIN " +
                                    db::GetTableName("projects") + " p ON p.id = d.project_id WHERE p.status = 1 AND "
                                    "d.slug = ? AND " + condition(reach, "d"),
                                {tv::Value(slug)});
  if (!row.ok() || !row.value) return std::nullopt;
  return row.value;
}

std::optional<tv::Map> findPublishedDocumentByLogicalPath(const db::DatabasePtr& db, std::string_view path,
                                                          Reach reach) {
  std::string shaped = shape(path);
  if (shaped.empty()) return std::nullopt;
  std::string normal = site::normalizeLogicalPath(shaped);
  if (auto row = logicalRow(db, normal, reach)) return row;
  std::string decoded;
  if (url::queryUnescape(normal, decoded) && decoded != normal)
    if (auto row = logicalRow(db, site::normalizeLogicalPath(decoded), reach)) return row;
  return std::nullopt;
}

std::optional<tv::Map> findDocumentByLogicalFilePath(const db::DatabasePtr& db, int64_t projectID,
                                                     std::string_view path, Reach reach) {
  std::string shaped = shape(path);
  if (shaped.empty()) return std::nullopt;
  auto found = findDocumentByPath(db, projectID, shaped, reach);
  if (found.ok() && found.value) return found.value;
  if (hasExtension(shaped)) return std::nullopt;
  found = findDocumentByPath(db, projectID, shaped + ".md", reach);
  if (found.ok() && found.value) return found.value;
  return std::nullopt;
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
                                  " WHERE slug = ? AND category_type = 0 AND status = 1",
                              {tv::Value(slug)});
  };
  auto row = lookup(dir);
  std::string decoded;
  if ((!row.ok() || !row.value) && url::queryUnescape(dir, decoded) && decoded != dir) row = lookup(decoded);
  if (!row.ok()) return {0, row.err};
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

Result<tv::Map> resolveDocumentByPublicPath(const db::DatabasePtr& db, std::string_view directory,
                                            std::string_view publicPath, Reach reach) {
  if (!db) return {{}, Error::make("database not initialized")};
  std::string path = shape(publicPath);
  if (path.empty()) return {{}, Error::make("empty document path")};

  if (path.find('/') == std::string::npos) {
    auto id = ParseID(path);
    if (id.ok() && id.value > 0) {
      auto row = db->GetRowPrepared("SELECT d.* FROM " + db::GetTableName("documents") + " d JOIN " +
                                        db::GetTableName("projects") + " p ON p.id = d.project_id WHERE d.id = ? AND "
                                        "p.status = 1 AND " + condition(reach, "d"),
                                    {tv::Value(id.value)});
      if (row.ok() && row.value && documentBelongsToDirectory(db, &*row.value, directory))
        return finish(db, reach, row.value, {});
      return {{}, ErrDocumentNotFound()};
    }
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

Result<DisplayedDocument> resolveDocumentForDisplay(const db::DatabasePtr& db, std::string_view directory,
                                                    std::string_view publicPath, const session::UserInfo* user) {
  auto pub = resolveDocumentByPublicPath(db, directory, publicPath, Reach::Public);
  if (pub.ok()) return {{std::move(pub.value), false}, {}};
  if (isAdminUser(user)) {
    auto any = resolveDocumentByPublicPath(db, directory, publicPath, Reach::PublishedOnly);
    if (any.ok() && (documentRowAdminPreviewable(db, &any.value, user) ||
                     documentRowAdminHiddenPreviewable(db, &any.value, user)))
      return {{std::move(any.value), true}, {}};
  }
  return {{}, ErrDocumentNotFound()};
}

}  // namespace tv::docs
