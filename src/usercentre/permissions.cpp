/*
 * Answers each question about a right from the group id, the group's permission keys and, for own
 * documents, a match of user ids. The document predicates end in groupHas, those for editing and
 * deleting by way of documentRight, and userCanAccessProject turns to userCanCreateDocument for
 * site projects. The administrator is let through before a key or project is looked up, so group 1
 * passes even with a null db.
 */
#include "usercentre/permissions.h"

#include <string_view>

#include "data/projects.h"
#include "db/database.h"
#include "db/row.h"
#include "security/permission.h"
#include "site/directories.h"
#include "site/reader_visibility.h"
#include "usercentre/store.h"

namespace tv::usercentre {

namespace {

bool groupHas(db::Database* db, const session::UserInfo* user, std::string_view key) {
  return user && security::GroupHasPermission(db, user->GID, key);
}

// Any-document right, else the own-document right on the document's author.
bool documentRight(db::Database* db, const session::UserInfo* user, int64_t author, std::string_view anyKey,
                   std::string_view ownKey) {
  if (!user) return false;
  if (isAdminUser(user)) return true;
  if (groupHas(db, user, anyKey)) return true;
  if (!groupHas(db, user, ownKey)) return false;
  // Author 0 is no author: without the first test such a document would match a user whose id is
  // 0.
  return author > 0 && author == user->UserID;
}

}  // namespace

bool isAdminUser(const session::UserInfo* user) { return user && user->GID == 1; }

bool userCanCreateDocument(db::Database* db, const session::UserInfo* user) {
  return isAdminUser(user) || groupHas(db, user, "document:create");
}

bool userCanSkipDocumentAudit(db::Database* db, const session::UserInfo* user) {
  return isAdminUser(user) || groupHas(db, user, "document:skip_audit");
}

bool userRequiresDocumentAudit(db::Database* db, const session::UserInfo* user) {
  // With review off the keys are not looked up. With review on, a null user cannot skip it, so the
  // answer is true.
  if (!data::readerAuditOn()) return false;
  return !userCanSkipDocumentAudit(db, user);
}

bool userCanEditDocument(db::Database* db, const session::UserInfo* user, const tv::Map& document) {
  return userCanEditDocumentOf(db, user, db::Row(document).int64("author_id"));
}

bool userCanEditDocumentOf(db::Database* db, const session::UserInfo* user, int64_t authorID) {
  return documentRight(db, user, authorID, "document:edit", "document:edit:own");
}

bool userCanDeleteDocument(db::Database* db, const session::UserInfo* user, const tv::Map& document) {
  return documentRight(db, user, db::Row(document).int64("author_id"), "document:delete", "document:delete:own");
}

bool userCanAccessProject(db::Database* db, const session::UserInfo* user, int64_t projectID) {
  if (projectID <= 0 || !user) return false;
  if (isAdminUser(user)) return true;
  // The project lookup below dereferences db, so null must end here.
  if (!db) return false;
  auto project = data::projects::activeByID(*db, projectID);
  if (!project.ok() || !project.value) return false;
  const data::Project& p = *project.value;
  // What the row is decides (a site project, or a user category bound to a
  // directory), never a slug that happens to match a directory.
  if (site::isSiteProject(p)) return userCanCreateDocument(db, user);
  // The owner passes without a membership query; a failed query counts as no membership.
  if (p.userID == user->UserID) return true;
  auto member = isProjectMember(*db, projectID, user->UserID);
  return member.ok() && member.value;
}

}  // namespace tv::usercentre
