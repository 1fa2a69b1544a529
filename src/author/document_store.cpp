/*
 * Reads what a writer's group allows, decides whether a project is open to that writer, measures a
 * write against the database's statement limit and selects document, project and directory ids.
 * loadWriterFacts comes first in a request, because canAccessProject works on its result and does
 * not read the group again. The id lookups give the same empty, false or zero answer for a null
 * database, an id below 1 and a failed query, so a caller cannot tell an error from an absent row.
 */
#include "author/document_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "author/folder_index.h"
#include "data/directories.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/row.h"
#include "security/permission.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::author {

namespace {

// Order and duplicates stay: {3, 0, -1, 3} becomes {3, 3}.
std::vector<int64_t> positive(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids)
    if (id > 0) out.push_back(id);
  return out;
}

}  // namespace

// The one DocumentState is split here into the status and audit columns. Keep this object alive
// and unchanged while the result is in use.
data::documents::WrittenDocument DocumentWrite::columns() const {
  data::documents::WrittenDocument out;
  out.projectID = projectID;
  out.title = title;
  out.slug = slug;
  out.content = content;
  out.description = description;
  out.fileHash = fileHash;
  out.status = state.status;
  out.auditStatus = state.audit;
  out.authorID = authorID;
  out.authorName = authorName;
  out.commentsEnabled = commentsEnabled;
  out.now = now;
  return out;
}

data::Project pathProject(const data::projects::ProjectRow& p) {
  return {p.id, p.userID, p.directoryID, p.categoryType, p.slug};
}

WriterFacts loadWriterFacts(const db::DatabasePtr& db, const session::UserInfo& user) {
  WriterFacts w;
  w.userID = user.UserID;
  w.admin = user.GID == 1;
  w.auditSetting = data::readerAuditOn();
  // The user id, the administrator mark and the review setting are already set here, so they
  // survive each early return. An administrator whose group row is missing keeps admin but gains
  // no single permission.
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
  auto row = data::projects::activeWholeRow(*db, projectID);
  if (!row.ok() || !row.value) return false;
  // Tested after the row was read, so an administrator is also refused a missing or inactive
  // project.
  if (w.admin) return true;
  const data::Project project = pathProject(*row.value);
  // The kind of project picks the rule. For a user category canAccessUserCategory alone decides,
  // and the writer's create permission is not asked.
  if (!site::isSiteProject(project)) return site::canAccessUserCategory(db, project, w.userID);
  return canCreateDocument(w);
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

// 1,000 bytes of content beside 100 bytes of other columns count as 2,000 + 100 + 65,536 = 67,636.
int64_t documentStatementBytes(const DocumentWrite& d) {
  return 2 * static_cast<int64_t>(d.content.size()) + columnBytesBesideText(d);
}

// The inverse of documentStatementBytes. A limit of 1,048,576 with 100 bytes of other columns
// leaves (1,048,576 - 65,636) / 2 = 491,470. The division rounds down, so the result does not
// overshoot the limit. 0 also comes back when the other columns use up all the room.
int64_t maxDocumentTextBytes(int64_t statementLimit, const DocumentWrite& d) {
  if (statementLimit <= 0) return 0;
  return std::max<int64_t>(0, (statementLimit - columnBytesBesideText(d)) / 2);
}

bool documentFitsDatabase(const db::Database& db, const DocumentWrite& d) {
  const int64_t limit = db.maxStatementBytes();
  // A limit of 0 or below means none is set; a statement of exactly the limit still fits.
  return limit <= 0 || documentStatementBytes(d) <= limit;
}

bool isActiveDirectory(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return false;
  auto row = data::directories::activeWholeDirectory(*db, id);
  return row.ok() && row.value.has_value();
}

int64_t rootDirectoryOfProject(const db::DatabasePtr& db, int64_t projectID) {
  if (!db || projectID <= 0) return 0;
  auto id = data::directories::firstActiveRootOfProject(*db, projectID);
  return id.ok() ? id.value.value_or(0) : 0;
}

int64_t rootDirectoryBySlug(const db::DatabasePtr& db, std::string_view slug) {
  if (!db || slug.empty()) return 0;
  auto id = data::directories::firstActiveRootBySlug(*db, slug);
  return id.ok() ? id.value.value_or(0) : 0;
}

std::vector<int64_t> listDocumentIDsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects,
                                               int64_t authorID, int64_t offset, int64_t limit) {
  std::vector<int64_t> ids = positive(projects);
  // Without a positive project id the answer is no documents, and no query is sent.
  if (!db || ids.empty()) return {};
  auto found = data::documents::liveIDsInProjectsOf(*db, ids, authorID, offset, limit);
  std::vector<int64_t> out;
  if (!found.ok()) return out;
  // This filter runs after the query has applied offset and limit, so the result can be shorter
  // than the page the query returned.
  for (int64_t id : found.value)
    if (id > 0) out.push_back(id);
  return out;
}

int64_t countDocumentsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects, int64_t authorID) {
  // The same filter as in listDocumentIDsInProjects, so the count and the list cover the same
  // projects.
  std::vector<int64_t> ids = positive(projects);
  if (!db || ids.empty()) return 0;
  auto n = data::documents::countLiveInProjectsOf(*db, ids, authorID);
  return n.ok() ? n.value : 0;
}

std::vector<int64_t> listAuthorDocumentProjects(const db::DatabasePtr& db, int64_t authorID) {
  if (!db || authorID <= 0) return {};
  auto projects = data::documents::liveProjectsOfAuthor(*db, authorID);
  return projects.ok() ? std::move(projects.value) : std::vector<int64_t>();
}

std::string projectName(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return {};
  auto name = data::projects::nameByID(*db, id);
  return name.ok() ? std::move(name.value) : std::string();
}

std::vector<std::string> listFolderPathsForWriter(const db::DatabasePtr& db, int64_t authorID) {
  // db is only tested for null here; the folders come from the kept index.
  if (!db) return {};
  // The writer's own folders, and those of documents readers may see: a
  // folder below a hidden directory is not shown to other writers.
  return keptFoldersForWriter(authorID, kFolderPathsShown);
}

}  // namespace tv::author
