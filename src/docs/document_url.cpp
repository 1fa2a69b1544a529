/*
 * Works out the public address of a document and sends requests on another path to it. A stored
 * row gets its short_id and url from attachDocumentPublicURL, which combines the project's
 * directory prefix, the public ID and a readable slug, and falls back to the stored path when the
 * project yields no address. The redirect functions then compare the request's path with that
 * address in decoded form and answer only when the two differ.
 */
#include "docs/document_url.h"

#include "base/strings.h"
#include "base/url.h"
#include "data/projects.h"
#include "db/row.h"
#include "docs/publicid.h"
#include "http/reply.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

namespace {

std::string_view stripSlashes(std::string_view s) { return str::trim(s, "/"); }

// "doc" stands in when the cached directories name no default, so the prefix is never empty.
std::string defaultPrefix() {
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? std::string("doc") : p;
}

std::string projectPrefix(const tv::Map* project) {
  std::string p = project ? site::resolveProjectDirectoryPrefix(project) : std::string();
  return p.empty() ? defaultPrefix() : p;
}

}  // namespace

// A failed lookup gives the same nullopt as a missing project, so callers carry on without one.
std::optional<data::Project> getProjectForDocument(const db::DatabasePtr& db, int64_t projectID) {
  if (!db || projectID <= 0) return std::nullopt;
  auto found = data::projects::activeByID(*db, projectID);
  if (!found.ok()) return std::nullopt;
  return std::move(found.value);
}

// Carries just these five columns; a directory rule that reads another one would find it absent
// here.
std::optional<tv::Map> getProjectRowForDocument(const db::DatabasePtr& db, int64_t projectID) {
  std::optional<data::Project> found = getProjectForDocument(db, projectID);
  if (!found) return std::nullopt;
  const data::Project& p = *found;
  return tv::Map{{"id", p.id},
                 {"user_id", p.userID},
                 {"slug", p.slug},
                 {"directory_id", p.directoryID},
                 {"category_type", p.categoryType}};
}

// Gives the slug relative to the project's directory: with prefix "doc", "doc/guide/intro.md"
// becomes "guide/intro.md" before the extension step. Projects of the user category kind follow
// their own path rule instead.
std::string documentPublicSlugForURL(const tv::Map* document, const tv::Map* project) {
  if (!document) return "";
  std::string slug = db::Row(*document).text("slug");
  if (slug.empty()) return "";
  std::string prefix = defaultPrefix();
  if (project) {
    std::string own = site::resolveProjectDirectoryPrefix(project);
    if (!own.empty()) prefix = own;
  }
  std::string rel;
  if (project && site::isUserCategoryProject(data::Project::fromRow(db::Row(*project)))) {
    rel = site::documentRelPathInUserCategory(slug, slug, prefix, db::Row(*project).text("slug"));
  } else {
    rel = std::string(stripSlashes(slug));
    // The slash in the comparison matters: under prefix "doc", "docs/a" stays whole.
    if (rel == prefix) rel.clear();
    else if (str::hasPrefix(rel, prefix + "/")) rel = rel.substr(prefix.size() + 1);
  }
  return trimDocumentSlugExtension(rel);
}

std::string buildDocumentPublicURLFromRow(const tv::Map* document, const tv::Map* project) {
  if (!document || !project) return "";
  std::string publicID = db::Row(*document).text("short_id");
  if (publicID.empty()) {
    auto it = document->find("id");
    int64_t id = it == document->end() ? 0 : tv::toInt64(it->second);
    if (id > 0) publicID = EncodeID(id);
  }
  if (publicID.empty()) return "";
  std::string slug = documentPublicSlugForURL(document, project);
  // The slug is also empty when the stored one equals the prefix, so the title takes its place.
  if (slug.empty()) slug = std::string(str::trimSpace(db::Row(*document).text("title")));
  return BuildDocumentSEOURL(projectPrefix(project), publicID, slug);
}

// Without a project address, the path's first segment serves as the directory:
// "manual/v1.2/intro.md" gives "manual" and "v1.2/intro". A path of one segment gives "".
std::string buildDocumentSEOURLFromFilePathWithProject(int64_t id, std::string_view filePath, const tv::Map* project) {
  if (id <= 0 || filePath.empty()) return "";
  if (project) {
    tv::Map doc{{"id", tv::Value(id)}, {"slug", tv::Value(std::string(filePath))}};
    std::string u = buildDocumentPublicURLFromRow(&doc, project);
    if (!u.empty()) return u;
  }
  std::vector<std::string> segs = str::split(site::trimLogicalPath(filePath), "/");
  if (segs.size() < 2) return "";
  std::vector<std::string> rest(segs.begin() + 1, segs.end());
  std::string slug = str::join(rest, "/");
  size_t slash = slug.rfind('/');
  size_t dot = slug.rfind('.');
  // Only a dot after the last slash starts an extension, so the one in "v1.2/intro" stays.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) slug.erase(dot);
  return BuildDocumentSEOURL(segs[0], EncodeID(id), slug);
}

// A row without project_id asks for project 0, which the lookup rejects, leaving the path
// fallback.
void attachDocumentPublicURL(const db::DatabasePtr& db, tv::Map* row) {
  if (!row) return;
  auto pit = row->find("project_id");
  std::optional<tv::Map> project = getProjectRowForDocument(db, pit == row->end() ? 0 : tv::toInt64(pit->second));
  attachDocumentPublicURL(row, project ? &*project : nullptr);
}

// Fills a missing short_id even when no address can be built; in that case url is left as it was.
void attachDocumentPublicURL(tv::Map* row, const tv::Map* project) {
  if (!row) return;
  auto it = row->find("id");
  int64_t id = it == row->end() ? 0 : tv::toInt64(it->second);
  if (id > 0 && db::Row(*row).text("short_id").empty()) (*row)["short_id"] = tv::Value(EncodeID(id));
  if (project) {
    std::string u = buildDocumentPublicURLFromRow(row, project);
    if (!u.empty()) {
      (*row)["url"] = tv::Value(u);
      return;
    }
  }
  if (id > 0) {
    auto sit = row->find("slug");
    std::string slug = sit == row->end() ? "" : sit->second.isString() ? sit->second.asString() : "";
    std::string u = buildDocumentSEOURLFromFilePathWithProject(id, slug, project);
    if (!u.empty()) (*row)["url"] = tv::Value(u);
  }
}

std::string documentPublicURL(const db::DatabasePtr& db, const data::DocumentRow& d) {
  // The rules read a row; this one holds the columns they read.
  tv::Map row{
      {"id", d.id}, {"project_id", d.projectID}, {"short_id", EncodeID(d.id)}, {"slug", d.slug}, {"title", d.title}};
  attachDocumentPublicURL(db, &row);
  return db::Row(row).text("url");
}

// "doc/a%20b" and "doc/a b" both come out as "doc/a b". A segment that fails to decode is kept as
// written.
std::string normalizePublicURLPath(std::string_view path) {
  std::string t = site::trimLogicalPath(path);
  if (t.empty()) return "";
  std::vector<std::string> segs = str::split(t, "/");
  for (std::string& s : segs) {
    std::string decoded;
    if (url::pathUnescape(s, decoded)) s = decoded;
  }
  return str::join(segs, "/");
}

bool documentPublicPathsEqual(std::string_view a, std::string_view b) {
  return normalizePublicURLPath(a) == normalizePublicURLPath(b);
}

std::string requestDocumentPublicPath(const http::Request& r) {
  return std::string(stripSlashes(r.rawPath.empty() ? r.path : r.rawPath));
}

bool redirectToCanonicalDocumentURL(http::ResponseWriter& w, const http::Request& r, const tv::Map& row) {
  return redirectToCanonicalURL(w, r, db::Row(row).text("url"));
}

// True means the response has been written and the caller must stop; false leaves the page to be
// served.
bool redirectToCanonicalURL(http::ResponseWriter& w, const http::Request& r, std::string target) {
  if (target.empty()) return false;
  // Without this check, a request already at its address would be redirected to itself endlessly.
  if (documentPublicPathsEqual(requestDocumentPublicPath(r), target)) return false;
  int status = 301;
  // Browsers may cache a 301, which would pin the site root to this document even after another
  // takes its place; hence the temporary, uncached answer.
  if (stripSlashes(r.path).empty()) {
    w.header().set("Cache-Control", "no-store, no-cache, must-revalidate");
    status = 302;
  }
  // A language chosen in the address survives the redirect.
  std::string lang(str::trimSpace(r.queryValue("lang")));
  // Other query parameters are dropped. The target must arrive without a query, because "?" is
  // appended as is.
  if (!lang.empty()) target += "?lang=" + url::queryEscape(lang);
  http::redirect(w, r, target, status);
  return true;
}

}  // namespace tv::docs
