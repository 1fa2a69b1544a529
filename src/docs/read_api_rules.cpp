/*
 * Holds the parts of the read API that need neither the database nor the reply: taking request
 * paths apart and shaping rows into JSON values. A handler splits its path with apiPathSegments
 * and passes the segments to the path functions, which report a refusal as text or false and leave
 * the answering to the caller. The list functions take their rows by value so that they can move
 * the texts out.
 */
#include "docs/read_api_rules.h"

#include <charconv>

#include "base/strings.h"
#include "base/url.h"
#include "docs/publicid.h"
#include "site/directories.h"

namespace tv::docs {

namespace {

// A missing column becomes null, so the tree item still has the key.
tv::Value column(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() ? it->second : tv::Value();
}

}  // namespace

std::vector<std::string> apiPathSegments(std::string_view path) { return str::split(str::trim(path, "/"), "/"); }

// from_chars takes a minus but no plus, so one leading plus is removed first. "+5" gives 5, while
// "", "5x", " 5" and a number too large for 64 bits give no value.
std::optional<int64_t> parseSignedInt(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return out;
}

// The slash is part of the match: with project "guide", "guide/setup" becomes "setup" and
// "guidebook/setup" stays as it is.
std::string stripProjectSlug(const std::string& slug, const std::string& project) {
  if (!project.empty() && !slug.empty() && str::hasPrefix(slug, project + "/")) return slug.substr(project.size() + 1);
  return slug;
}

// Callers must test refusal before they use id or slug. The slug form needs at least five
// segments, so a path of four with "slug" in third place is read as an ID and refused.
ProjectDocumentsTarget projectDocumentsTarget(const std::vector<std::string>& seg, std::string_view path) {
  ProjectDocumentsTarget t;
  if (seg.size() > 4 && seg[2] == "slug") {
    t.bySlug = true;
    // A slug that cannot be unescaped is cleared, so it meets the same refusal as an empty one.
    if (!url::queryUnescape(seg[3], t.slug)) t.slug.clear();
    if (t.slug.empty()) t.refusal = "Project slug cannot be empty";
    return t;
  }
  if (seg.size() < 4) {
    t.refusal = "Invalid request path: " + std::string(path);
    return t;
  }
  if (std::optional<int64_t> id = parseSignedInt(seg[2])) {
    t.id = *id;
  } else {
    t.refusal = "Invalid project ID: " + seg[2];
  }
  return t;
}

bool isDocumentsPath(const std::vector<std::string>& seg) {
  return seg.size() >= 3 && seg[0] == "api" && seg[1] == "documents";
}

// Five segments are needed because the caller reads the directory from the fourth and joins the
// path from the fifth on. Such a path passes isDocumentsPath too, so code that tells them apart
// must test this one first.
bool isDirectoryDocumentPath(const std::vector<std::string>& seg) {
  return seg.size() >= 5 && isDocumentsPath(seg) && seg[2] == "directory";
}

tv::Value shownProjects(std::vector<data::projects::ListedProject> rows, const data::HiddenDirectories& hidden) {
  tv::List l;
  for (data::projects::ListedProject& p : rows) {
    // A project is left out when it is hidden itself or when its directory is.
    if (hidden.projectIDs.count(p.id) || hidden.rootIDs.count(p.directoryID)) continue;
    l.emplace_back(tv::Map{{"id", p.id},
                           {"name", std::move(p.name)},
                           {"slug", std::move(p.slug)},
                           {"description", p.description ? tv::Value(std::move(*p.description)) : tv::Value()},
                           {"visibility", std::move(p.visibility)}});
  }
  // With nothing to show the list is null, not an empty array.
  return l.empty() ? tv::Value() : tv::Value(std::move(l));
}

tv::List listedDocuments(std::vector<data::documents::ListedDocument> rows, const std::string& projectSlug) {
  tv::List out;
  out.reserve(rows.size());
  for (data::documents::ListedDocument& d : rows) {
    tv::Map row{{"id", d.id},
                {"short_id", EncodeID(d.id)},
                {"title", std::move(d.title)},
                {"slug", projectSlug.empty() ? std::move(d.slug) : stripProjectSlug(d.slug, projectSlug)},
                {"description", d.description ? tv::Value(std::move(*d.description)) : tv::Value()},
                {"author_name", std::move(d.authorName)},
                {"view_count", d.viewCount},
                {"updated_at", d.updatedAt}};
    // These keys are left out when the row has no value, unlike description, which is then null.
    if (d.projectID) row["project_id"] = *d.projectID;
    if (d.favoriteCount) row["favorite_count"] = *d.favoriteCount;
    if (d.likeCount) row["like_count"] = *d.likeCount;
    if (d.createdAt) row["created_at"] = *d.createdAt;
    out.emplace_back(std::move(row));
  }
  return out;
}

tv::Value treeCategoryItem(const tv::Map& row) {
  return tv::Value::object({{"id", column(row, "id")}, {"name", column(row, "name")}, {"type", "category"}});
}

// An empty projectSlug leaves the document's slug whole.
tv::Value treeDocumentItem(const data::documents::TreeDocument& d, const std::string& projectSlug) {
  return tv::Value::object({{"id", d.id},
                            {"short_id", EncodeID(d.id)},
                            {"name", d.title},
                            {"slug", stripProjectSlug(d.slug, projectSlug)},
                            {"type", "document"},
                            {"project_slug", projectSlug}});
}

}  // namespace tv::docs
