#include "author/projects_access.h"

#include <fmt/format.h>

#include "security/permission.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

bool has(const db::DatabasePtr& db, const session::UserInfo& u, std::string_view key) {
  return security::GroupHasPermission(db.get(), u.GID, key);
}

bool ownRight(const db::DatabasePtr& db, const session::UserInfo& u, const tv::Map& doc, std::string_view all,
              std::string_view own) {
  if (isAdminUser(u)) return true;
  if (has(db, u, all)) return true;
  if (!has(db, u, own)) return false;
  int64_t author = site::rowInt(doc, "author_id");
  return author > 0 && author == u.UserID;
}

}  // namespace

bool isAdminUser(const session::UserInfo& u) { return u.GID == 1; }

bool userCanCreateDocument(const db::DatabasePtr& db, const session::UserInfo& u) {
  return isAdminUser(u) || has(db, u, "document:create");
}

bool userRequiresDocumentAudit(const db::DatabasePtr& db, const session::UserInfo& u) {
  if (db::GetSystemConfig("enable_content_audit", "1") != "1") return false;
  return !(isAdminUser(u) || has(db, u, "document:skip_audit"));
}

bool userCanEditDocument(const db::DatabasePtr& db, const session::UserInfo& u, const tv::Map& doc) {
  return ownRight(db, u, doc, "document:edit", "document:edit:own");
}

bool userCanDeleteDocument(const db::DatabasePtr& db, const session::UserInfo& u, const tv::Map& doc) {
  return ownRight(db, u, doc, "document:delete", "document:delete:own");
}

bool userCanAccessProject(const db::DatabasePtr& db, const session::UserInfo& u, int64_t projectID) {
  if (projectID <= 0 || !db) return false;
  if (isAdminUser(u)) return true;
  auto row = db->GetRowPrepared(
      fmt::format("SELECT id, user_id, slug, category_type FROM {} WHERE id = ? AND status = 1", db->table("projects")),
      {projectID});
  if (!row.ok() || !row.value) return false;
  if (site::isSiteProjectRow(*row.value)) return userCanCreateDocument(db, u);
  return site::canAccessUserCategory(db, *row.value, u.UserID);
}

}  // namespace tv::author
