/*
 * Decides which documents readers may see, once in memory and once as SQL.
 * hiddenDirectoriesFromRows reduces the directory tree to paths and id sets, and both
 * underHiddenDirectory and readerVisibleSQL apply them: linked ids, then hidden paths, then the
 * fallback for documents no root claims. The two forms must change together, or lists and single
 * documents would disagree.
 */
#include "data/reader_rule.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "base/strings.h"
#include "data/document_states.h"
#include "data/like_patterns.h"
#include "data/reader_sql.h"
#include "db/bound_list.h"
#include "db/row.h"

namespace tv::data {

namespace {

// Deeper than the tree rules allow; a loop of parents ends here.
constexpr int kMaxDepth = 8;

// Strictly below: "guide/a" lies under "guide", but "guide" itself and "guidebook/a" do not. The
// size test comes first because it keeps the index in range. Both texts must already be
// lower-cased and trimmed.
bool underPath(std::string_view slug, std::string_view path) {
  return slug.size() > path.size() && str::hasPrefix(slug, path) && slug[path.size()] == '/';
}

std::string lowerSlug(const ReaderDocument& doc) {
  std::string s = str::asciiLower(doc.slug);
  // Backslashes are turned before the trim, so a leading or trailing one goes too: "\Guide\Intro"
  // becomes "guide/intro", the shape of the hidden paths.
  std::replace(s.begin(), s.end(), '\\', '/');
  return std::string(str::trim(s, "/"));
}

}  // namespace

ReaderDocument ReaderDocument::fromRow(const db::Row& row) {
  ReaderDocument d;
  // Text only: a number is not a slug.
  if (const tv::Value& slug = row.value("slug"); slug.isString()) d.slug = slug.asString();
  d.status = row.int64("status");
  d.auditStatus = row.int64("audit_status");
  d.projectID = row.int64("project_id");
  return d;
}

ReaderProject ReaderProject::fromRow(const db::Row& row) {
  ReaderProject p;
  if (row.has("id")) p.id = row.int64("id");
  if (row.has("status")) p.status = row.int64("status");
  p.directoryID = row.int64("directory_id");
  return p;
}

// Indexes the rows by id first, then resolves each path through its parents, so parents may come
// after their children in rows.
HiddenDirectories hiddenDirectoriesFromRows(const std::vector<DirectoryTreeRow>& rows, std::string_view defaultPrefix) {
  std::unordered_map<int64_t, const DirectoryTreeRow*> byID;
  for (const DirectoryTreeRow& row : rows) byID[row.id] = &row;
  struct Node {
    std::string path;  // "" when the row hangs below no active root
    bool hidden = false;
    bool parentHidden = false;
  };
  std::unordered_map<int64_t, Node> memo;
  std::function<Node(int64_t, int)> node = [&](int64_t id, int depth) -> Node {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    auto row = byID.find(id);
    // A parent not among the rows, or a loop of parents, ends in an empty path that passes down to
    // the nodes below. Such directories are left out of the result.
    if (row == byID.end() || depth > kMaxDepth) return Node{};
    const DirectoryTreeRow& r = *row->second;
    Node n;
    if (r.parentID <= 0) {
      std::string prefix(str::trim(r.pathPrefix, "/"));
      // A root without a path prefix is known by its slug.
      if (prefix.empty()) prefix = std::string(str::trim(r.slug, "/"));
      n.path = str::asciiLower(prefix);
    } else {
      Node up = node(r.parentID, depth + 1);
      std::string slug = str::asciiLower(str::trim(r.slug, "/"));
      // Under the root "guide" a child with slug "Secret" gets "guide/secret". A blank slug leaves
      // the node, and so its descendants, without a path.
      if (!up.path.empty() && !slug.empty()) n.path = up.path + "/" + slug;
      n.parentHidden = up.hidden;
    }
    n.hidden = n.parentHidden || !r.visible;
    memo[id] = n;
    return n;
  };

  HiddenDirectories out;
  std::string def = str::asciiLower(str::trim(defaultPrefix, "/"));
  for (const DirectoryTreeRow& row : rows) {
    int64_t id = row.id;
    Node n = node(id, 0);
    if (n.path.empty()) continue;
    bool root = row.parentID <= 0;
    if (root) {
      // Visible roots are collected too, ahead of the hidden test, because telling which documents
      // are unclaimed needs every root.
      out.rootPrefixes.push_back(n.path);
      out.allRootIDs.insert(id);
      if (row.projectID > 0) out.allRootProjectIDs.insert(row.projectID);
    }
    if (!n.hidden) continue;
    // With "guide" and "guide/secret" both hidden, just "guide" is listed, as its prefix already
    // covers the other.
    if (!n.parentHidden) out.paths.push_back(n.path);
    if (root) {
      out.rootIDs.insert(id);
      if (row.projectID > 0) out.projectIDs.insert(row.projectID);
      if (!def.empty() && n.path == def) out.defaultRootHidden = true;
    }
  }
  return out;
}

// The default "1" means that a missing or unreadable setting leaves audit on, the stricter side.
// Any other stored value turns it off.
bool readerAuditOn() { return tv::db::GetSystemConfig("enable_content_audit", "1") == "1"; }

std::string HiddenDirectories::key() const {
  std::string k;
  for (const std::string& p : paths) k += p + "\n";
  for (int64_t id : rootIDs) k += "r" + std::to_string(id);
  for (int64_t id : projectIDs) k += "p" + std::to_string(id);
  // The root prefixes and full id sets affect visibility only while the default directory is
  // hidden, so otherwise a change in them leaves the key alone.
  if (defaultRootHidden) {
    k += "d";
    for (const std::string& p : rootPrefixes) k += "|" + p;
    for (int64_t id : allRootIDs) k += "R" + std::to_string(id);
    for (int64_t id : allRootProjectIDs) k += "P" + std::to_string(id);
  }
  return k;
}

bool readerCanSee(const ReaderRule& rule, const ReaderDocument& doc, const ReaderProject* project) {
  if (!project) return false;
  if (project->status && *project->status != states::kProjectActive) return false;
  if (!states::isPublished(doc.status, doc.auditStatus, rule.auditOn)) return false;
  return !underHiddenDirectory(*rule.hidden, doc, *project);
}

bool underHiddenDirectory(const HiddenDirectories& h, const ReaderDocument& doc, const ReaderProject& project) {
  if (h.empty()) return false;
  int64_t projectID = project.id ? *project.id : doc.projectID;
  int64_t directoryID = project.directoryID;
  // A link by id hides the document whatever its slug says, so it is tested before any path.
  if (h.projectIDs.count(projectID) || h.rootIDs.count(directoryID)) return true;
  std::string slug = lowerSlug(doc);
  for (const std::string& path : h.paths)
    if (underPath(slug, path)) return true;
  if (h.defaultRootHidden) {
    // With roots "guide" and "docs", where "docs" is the hidden default, the slug "misc/a" is
    // claimed by neither and is hidden, while "guide/a" is claimed and stays visible.
    bool claimed = h.allRootIDs.count(directoryID) || h.allRootProjectIDs.count(projectID);
    for (const std::string& prefix : h.rootPrefixes) claimed = claimed || underPath(slug, prefix);
    if (!claimed) return true;
  }
  return false;
}

// Unlike a document, a folder may be the hidden directory itself, so equality counts as well.
// Linked ids and the default directory are not consulted.
bool folderHidden(const HiddenDirectories& h, std::string_view folder) {
  std::string f = str::asciiLower(folder);
  std::replace(f.begin(), f.end(), '\\', '/');
  std::string_view shaped = str::trim(f, "/");
  for (const std::string& path : h.paths)
    if (shaped == path || underPath(shaped, path)) return true;
  return false;
}

std::string readerPublishedSQL(bool auditOn, std::string_view d) { return states::published(d, auditOn); }

std::string readerPublishedInProjectSQL(bool auditOn, std::string_view d, std::string_view p) {
  return states::projectActive(p) + " AND " + states::published(d, auditOn);
}

std::string readerApprovedCategorySQL(bool auditOn, std::string_view p) {
  // When this is empty, the caller must leave out the joining AND too.
  return auditOn ? states::approved(p) : std::string();
}

// Each placeholder's value is appended to args as its clause is written, so clauses and arguments
// must be reordered together. Both aliases must be non-empty, since a dot is always put after
// them. Hidden root 3 and path "guide" add "p.directory_id NOT IN (?)" and one NOT LIKE, with 3
// bound before the pattern.
SQLCondition readerVisibleSQL(const ReaderRule& rule, std::string_view dAlias, std::string_view pAlias) {
  std::string d = std::string(dAlias) + ".", p = std::string(pAlias) + ".";
  SQLCondition c;
  c.sql = readerPublishedInProjectSQL(rule.auditOn, dAlias, pAlias);
  const HiddenDirectories& h = *rule.hidden;
  if (h.empty()) return c;
  // Empty sets are skipped because MySQL rejects an empty IN list.
  if (!h.projectIDs.empty()) c.sql += " AND " + d + "project_id NOT IN (" + db::boundList(h.projectIDs, c.args) + ")";
  if (!h.rootIDs.empty()) c.sql += " AND " + p + "directory_id NOT IN (" + db::boundList(h.rootIDs, c.args) + ")";
  for (const std::string& path : h.paths) {
    c.sql += " AND " + d + "slug NOT LIKE ? ESCAPE '!'";
    c.args.emplace_back(belowPathPattern(path));
  }
  if (h.defaultRootHidden) {
    std::string claimed;
    auto orClause = [&](const std::string& s) { claimed += (claimed.empty() ? "" : " OR ") + s; };
    for (const std::string& prefix : h.rootPrefixes) {
      orClause(d + "slug LIKE ? ESCAPE '!'");
      c.args.emplace_back(belowPathPattern(prefix));
    }
    if (!h.allRootIDs.empty()) orClause(p + "directory_id IN (" + db::boundList(h.allRootIDs, c.args) + ")");
    if (!h.allRootProjectIDs.empty())
      orClause(d + "project_id IN (" + db::boundList(h.allRootProjectIDs, c.args) + ")");
    // The parentheses keep the ORs from loosening the conditions before them. With no claim to
    // test, "1 = 0" hides every document, as the in-memory check does.
    c.sql += " AND (" + (claimed.empty() ? std::string("1 = 0") : claimed) + ")";
  }
  return c;
}

}  // namespace tv::data
