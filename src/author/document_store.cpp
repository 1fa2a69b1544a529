#include "author/document_store.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "data/document_states.h"
#include "db/row.h"
#include "security/permission.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::author {

namespace {

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

std::vector<int64_t> positive(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids)
    if (id > 0) out.push_back(id);
  return out;
}

// "project_id IN (?,..) AND status >= 0 [AND author_id = ?]" with its args.
std::string inProjects(const std::vector<int64_t>& ids, int64_t authorID, db::Args& args) {
  for (int64_t id : ids) args.emplace_back(id);
  std::string where = "project_id IN (" + placeholders(ids.size()) + ") AND " + data::states::notRecycled("");
  if (authorID > 0) {
    where += " AND author_id = ?";
    args.emplace_back(authorID);
  }
  return where;
}

}  // namespace

WriterFacts loadWriterFacts(const db::DatabasePtr& db, const session::UserInfo& user) {
  WriterFacts w;
  w.userID = user.UserID;
  w.admin = user.GID == 1;
  w.auditSetting = site::readerAuditOn();
  if (!db || user.GID <= 0) return w;
  auto row = db->GetRowPrepared(
      fmt::format("SELECT permissions FROM {} WHERE id = ? AND status = 1", db->table("user_groups")),
      {int64_t{user.GID}});
  if (!row.ok() || !row.value) return w;
  const tv::Value& perms = db::Row(*row.value).value("permissions");
  auto has = [&](std::string_view key) { return security::PermissionValueHas(perms, key); };
  w.create = has("document:create");
  w.edit = has("document:edit");
  w.editOwn = has("document:edit:own");
  w.del = has("document:delete");
  w.deleteOwn = has("document:delete:own");
  w.skipAudit = has("document:skip_audit");
  return w;
}

bool canAccessProject(const db::DatabasePtr& db, const WriterFacts& w, int64_t projectID) {
  if (!db || projectID <= 0) return false;
  auto row = db->GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND {}", db->table("projects"), data::states::projectActive("")),
      {projectID});
  if (!row.ok() || !row.value) return false;
  if (w.admin) return true;
  if (!site::isSiteProjectRow(*row.value)) return site::canAccessUserCategory(db, *row.value, w.userID);
  return canCreateDocument(w);
}

Result<std::optional<tv::Map>> loadProject(const db::DatabasePtr& db, int64_t id) {
  return db->GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ?", db->table("projects")), {id});
}

Result<std::optional<tv::Map>> loadLiveDocument(const db::DatabasePtr& db, int64_t id) {
  return db->GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND {}", db->table("documents"), data::states::notRecycled("")), {id});
}

Result<std::optional<tv::Map>> loadDocumentInProject(const db::DatabasePtr& db, int64_t id, int64_t projectID) {
  return db->GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ? AND project_id = ?", db->table("documents")),
                            {id, projectID});
}

Result<bool> documentPathTaken(const db::DatabasePtr& db, int64_t projectID, std::string_view slug, int64_t exceptID) {
  auto row = db->GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND slug = ? AND id <> ?", db->table("documents")),
      {projectID, std::string(slug), exceptID});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

Result<int64_t> insertDocument(const db::DatabasePtr& db, const DocumentWrite& d) {
  db::Args args{d.projectID, d.title,       d.slug,         d.content,     d.content,  d.description,
                d.fileHash,  std::string(), d.state.status, d.state.audit, d.authorID, d.authorName};
  std::string cols =
      "project_id, title, slug, content, content_md, description, file_hash, short_id, status, audit_status, "
      "author_id, author_name";
  if (d.commentsEnabled) {
    cols += ", comments_enabled";
    args.emplace_back(*d.commentsEnabled);
  }
  cols += ", created_at, updated_at";
  args.emplace_back(d.now);
  args.emplace_back(d.now);
  return db->InsertPrepared(
      fmt::format("INSERT INTO {} ({}) VALUES ({})", db->table("documents"), cols, placeholders(args.size())), args);
}

Error updateDocument(const db::DatabasePtr& db, int64_t id, const DocumentWrite& d) {
  auto res = db->UpdatePrepared(
      fmt::format("UPDATE {} SET project_id = ?, title = ?, slug = ?, content = ?, content_md = ?, description = ?, "
                  "file_hash = ?, status = ?, audit_status = ?, reject_reason = NULL, author_id = ?, "
                  "author_name = ?, comments_enabled = ?, updated_at = ? WHERE id = ?",
                  db->table("documents")),
      {d.projectID, d.title, d.slug, d.content, d.content, d.description, d.fileHash, d.state.status, d.state.audit,
       d.authorID, d.authorName, d.commentsEnabled.value_or(1), d.now, id});
  return res.err;
}

namespace {
// The statement text, the short columns and the protocol's framing.
constexpr int64_t kStatementRoom = 64 * 1024;

int64_t columnBytesBesideText(const DocumentWrite& d) {
  return static_cast<int64_t>(d.title.size() + d.slug.size() + d.description.size() + d.fileHash.size() +
                              d.authorName.size()) +
         kStatementRoom;
}
}  // namespace

int64_t documentStatementBytes(const DocumentWrite& d) {
  return 2 * static_cast<int64_t>(d.content.size()) + columnBytesBesideText(d);
}

int64_t maxDocumentTextBytes(int64_t statementLimit, const DocumentWrite& d) {
  if (statementLimit <= 0) return 0;
  return std::max<int64_t>(0, (statementLimit - columnBytesBesideText(d)) / 2);
}

bool documentFitsDatabase(const db::Database& db, const DocumentWrite& d) {
  const int64_t limit = db.maxStatementBytes();
  return limit <= 0 || documentStatementBytes(d) <= limit;
}

Error setDocumentShortID(const db::DatabasePtr& db, int64_t id, std::string_view shortID) {
  return db
      ->UpdatePrepared(fmt::format("UPDATE {} SET short_id = ? WHERE id = ?", db->table("documents")),
                       {std::string(shortID), id})
      .err;
}

Error moveDocumentToRecycleBin(const db::DatabasePtr& db, int64_t id, int64_t now) {
  return db
      ->UpdatePrepared(fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ?", db->table("documents")),
                       {data::states::kRecycled, now, id})
      .err;
}

std::optional<tv::Map> activeDirectoryRow(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return std::nullopt;
  auto row =
      db->GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ? AND status = 1", db->table("directories")), {id});
  if (!row.ok()) return std::nullopt;
  return std::move(row.value);
}

int64_t rootDirectoryOfProject(const db::DatabasePtr& db, int64_t projectID) {
  if (!db || projectID <= 0) return 0;
  auto v = db->GetOnePrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND status = 1 AND (parent_id = 0 OR parent_id IS NULL) "
                  "ORDER BY id ASC LIMIT 1",
                  db->table("directories")),
      {projectID});
  return v.ok() ? tv::toInt64(v.value) : 0;
}

int64_t rootDirectoryBySlug(const db::DatabasePtr& db, std::string_view slug) {
  if (!db || slug.empty()) return 0;
  auto v =
      db->GetOnePrepared(fmt::format("SELECT id FROM {} WHERE status = 1 AND (parent_id = 0 OR parent_id IS NULL) AND "
                                     "(slug = ? OR path_prefix = ?) ORDER BY id ASC LIMIT 1",
                                     db->table("directories")),
                         {std::string(slug), std::string(slug)});
  return v.ok() ? tv::toInt64(v.value) : 0;
}

std::vector<int64_t> listDocumentIDsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects,
                                               int64_t authorID, int64_t offset, int64_t limit) {
  std::vector<int64_t> ids = positive(projects);
  if (!db || ids.empty()) return {};
  db::Args args;
  std::string sql = fmt::format("SELECT id FROM {} WHERE {} ORDER BY id ASC", db->table("documents"),
                                inProjects(ids, authorID, args));
  if (limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(limit);
    args.emplace_back(offset);
  }
  auto rows = db->GetAllPrepared(sql, args);
  std::vector<int64_t> out;
  if (!rows.ok()) return out;
  for (const auto& row : rows.value)
    if (int64_t id = db::Row(row).int64("id"); id > 0) out.push_back(id);
  return out;
}

int64_t countDocumentsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects, int64_t authorID) {
  std::vector<int64_t> ids = positive(projects);
  if (!db || ids.empty()) return 0;
  db::Args args;
  auto v = db->GetOnePrepared(
      fmt::format("SELECT COUNT(*) FROM {} WHERE {}", db->table("documents"), inProjects(ids, authorID, args)), args);
  return v.ok() ? tv::toInt64(v.value) : 0;
}

std::vector<int64_t> listAuthorDocumentProjects(const db::DatabasePtr& db, int64_t authorID) {
  std::vector<int64_t> out;
  if (!db || authorID <= 0) return out;
  auto rows = db->GetAllPrepared(
      fmt::format("SELECT DISTINCT project_id FROM {} WHERE author_id = ? AND {} ORDER BY project_id",
                  db->table("documents"), data::states::notRecycled("")),
      {authorID});
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) out.push_back(db::Row(row).int64("project_id"));
  return out;
}

std::string projectName(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return {};
  auto v = db->GetOnePrepared(fmt::format("SELECT name FROM {} WHERE id = ?", db->table("projects")), {id});
  return v.ok() && v.value.isString() ? v.value.asString() : std::string();
}

std::vector<std::string> listFolderPathsForWriter(const db::DatabasePtr& db, int64_t authorID) {
  std::vector<std::string> out;
  if (!db) return out;
  // The writer's own documents, and those of others that readers may see:
  // a folder below a hidden directory is not shown to other writers.
  site::SQLCondition visible = site::readerVisibleSQL(site::readerRule(db));
  db::Args args{authorID};
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  args.emplace_back(std::string("%/%"));
  auto rows = db->GetAllPrepared(
      fmt::format("SELECT DISTINCT d.slug FROM {} d LEFT JOIN {} p ON p.id = d.project_id WHERE {} AND "
                  "(d.author_id = ? OR ({})) AND d.slug LIKE ? ORDER BY d.slug LIMIT 5000",
                  db->table("documents"), db->table("projects"), data::states::notRecycled("d"), visible.sql),
      args);
  if (!rows.ok()) return out;
  std::set<std::string> seen;
  for (const auto& row : rows.value) {
    std::string path = site::normalizeLogicalPath(site::rowText(row, "slug"));
    // Every folder on the way: a/b/c.md holds a and a/b.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      seen.insert(path.substr(0, slash));
      if (seen.size() >= kFolderPathsShown) break;
    }
    if (seen.size() >= kFolderPathsShown) break;
  }
  out.assign(seen.begin(), seen.end());
  return out;
}

}  // namespace tv::author
