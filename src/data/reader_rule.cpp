#include "data/reader_rule.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "base/strings.h"
#include "data/document_states.h"
#include "db/bound_list.h"
#include "db/like_pattern.h"
#include "db/row.h"

namespace tv::data {

namespace {

int64_t rowInt(const tv::Map& row, std::string_view key) { return tv::db::Row(row).int64(key); }

// Text columns only (a number is not a slug).
std::string rowText(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->second.isString() ? it->second.asString() : std::string();
}

// Deeper than the tree rules allow; a loop of parents ends here.
constexpr int kMaxDepth = 8;

bool underPath(std::string_view slug, std::string_view path) {
  return slug.size() > path.size() && str::hasPrefix(slug, path) && slug[path.size()] == '/';
}

// A LIKE pattern for "path/..." with the pattern characters escaped by "!".
std::string belowPattern(std::string_view path) { return db::likeEscaped(path) + "/%"; }

std::string lowerSlug(const tv::Map& doc) {
  std::string s = str::asciiLower(rowText(doc, "slug"));
  std::replace(s.begin(), s.end(), '\\', '/');
  return std::string(str::trim(s, "/"));
}

}  // namespace

HiddenDirectories hiddenDirectoriesFromRows(const std::vector<tv::Map>& rows, std::string_view defaultPrefix) {
  std::unordered_map<int64_t, const tv::Map*> byID;
  for (const tv::Map& row : rows) byID[rowInt(row, "id")] = &row;
  struct Node {
    std::string path;  // "" when the row hangs below no active root
    bool hidden = false;
    bool parentHidden = false;
  };
  std::unordered_map<int64_t, Node> memo;
  std::function<Node(int64_t, int)> node = [&](int64_t id, int depth) -> Node {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    auto row = byID.find(id);
    if (row == byID.end() || depth > kMaxDepth) return Node{};
    const tv::Map& r = *row->second;
    Node n;
    int64_t parent = rowInt(r, "parent_id");
    if (parent <= 0) {
      std::string prefix(str::trim(rowText(r, "path_prefix"), "/"));
      if (prefix.empty()) prefix = std::string(str::trim(rowText(r, "slug"), "/"));
      n.path = str::asciiLower(prefix);
    } else {
      Node up = node(parent, depth + 1);
      std::string slug = str::asciiLower(str::trim(rowText(r, "slug"), "/"));
      if (!up.path.empty() && !slug.empty()) n.path = up.path + "/" + slug;
      n.parentHidden = up.hidden;
    }
    n.hidden = n.parentHidden || rowInt(r, "visible") != 1;
    memo[id] = n;
    return n;
  };

  HiddenDirectories out;
  std::string def = str::asciiLower(str::trim(defaultPrefix, "/"));
  for (const tv::Map& row : rows) {
    int64_t id = rowInt(row, "id");
    Node n = node(id, 0);
    if (n.path.empty()) continue;
    bool root = rowInt(row, "parent_id") <= 0;
    if (root) {
      out.rootPrefixes.push_back(n.path);
      out.allRootIDs.insert(id);
      if (int64_t p = rowInt(row, "project_id"); p > 0) out.allRootProjectIDs.insert(p);
    }
    if (!n.hidden) continue;
    if (!n.parentHidden) out.paths.push_back(n.path);
    if (root) {
      out.rootIDs.insert(id);
      if (int64_t p = rowInt(row, "project_id"); p > 0) out.projectIDs.insert(p);
      if (!def.empty() && n.path == def) out.defaultRootHidden = true;
    }
  }
  return out;
}

bool readerAuditOn() { return tv::db::GetSystemConfig("enable_content_audit", "1") == "1"; }

std::string HiddenDirectories::key() const {
  std::string k;
  for (const std::string& p : paths) k += p + "\n";
  for (int64_t id : rootIDs) k += "r" + std::to_string(id);
  for (int64_t id : projectIDs) k += "p" + std::to_string(id);
  if (defaultRootHidden) {
    k += "d";
    for (const std::string& p : rootPrefixes) k += "|" + p;
    for (int64_t id : allRootIDs) k += "R" + std::to_string(id);
    for (int64_t id : allRootProjectIDs) k += "P" + std::to_string(id);
  }
  return k;
}

bool readerCanSee(const ReaderRule& rule, const tv::Map& doc, const tv::Map* project) {
  if (!project) return false;
  if (project->count("status") && rowInt(*project, "status") != states::kProjectActive) return false;
  if (!states::isPublished(rowInt(doc, "status"), rowInt(doc, "audit_status"), rule.auditOn)) return false;
  return !underHiddenDirectory(*rule.hidden, doc, *project);
}

bool underHiddenDirectory(const HiddenDirectories& h, const tv::Map& doc, const tv::Map& projectRow) {
  const tv::Map* project = &projectRow;
  if (h.empty()) return false;
  int64_t projectID = project->count("id") ? rowInt(*project, "id") : rowInt(doc, "project_id");
  int64_t directoryID = rowInt(*project, "directory_id");
  if (h.projectIDs.count(projectID) || h.rootIDs.count(directoryID)) return true;
  std::string slug = lowerSlug(doc);
  for (const std::string& path : h.paths)
    if (underPath(slug, path)) return true;
  if (h.defaultRootHidden) {
    bool claimed = h.allRootIDs.count(directoryID) || h.allRootProjectIDs.count(projectID);
    for (const std::string& prefix : h.rootPrefixes) claimed = claimed || underPath(slug, prefix);
    if (!claimed) return true;
  }
  return false;
}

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
  return auditOn ? states::approved(p) : std::string();
}

SQLCondition readerVisibleSQL(const ReaderRule& rule, std::string_view dAlias, std::string_view pAlias) {
  std::string d = std::string(dAlias) + ".", p = std::string(pAlias) + ".";
  SQLCondition c;
  c.sql = readerPublishedInProjectSQL(rule.auditOn, dAlias, pAlias);
  const HiddenDirectories& h = *rule.hidden;
  if (h.empty()) return c;
  if (!h.projectIDs.empty()) c.sql += " AND " + d + "project_id NOT IN (" + db::boundList(h.projectIDs, c.args) + ")";
  if (!h.rootIDs.empty()) c.sql += " AND " + p + "directory_id NOT IN (" + db::boundList(h.rootIDs, c.args) + ")";
  for (const std::string& path : h.paths) {
    c.sql += " AND " + d + "slug NOT LIKE ? ESCAPE '!'";
    c.args.emplace_back(belowPattern(path));
  }
  if (h.defaultRootHidden) {
    std::string claimed;
    auto orClause = [&](const std::string& s) { claimed += (claimed.empty() ? "" : " OR ") + s; };
    for (const std::string& prefix : h.rootPrefixes) {
      orClause(d + "slug LIKE ? ESCAPE '!'");
      c.args.emplace_back(belowPattern(prefix));
    }
    if (!h.allRootIDs.empty()) orClause(p + "directory_id IN (" + db::boundList(h.allRootIDs, c.args) + ")");
    if (!h.allRootProjectIDs.empty())
      orClause(d + "project_id IN (" + db::boundList(h.allRootProjectIDs, c.args) + ")");
    c.sql += " AND (" + (claimed.empty() ? std::string("1 = 0") : claimed) + ")";
  }
  return c;
}

}  // namespace tv::data
