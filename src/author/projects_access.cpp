/*
 * Passes the author workspace's permission questions on to the user centre's predicates, so both
 * decide by the same rules. The wrappers unpack the caller's shared database handle and user
 * reference into plain pointers, which are good only for the length of the call.
 */
#include "author/projects_access.h"

#include <fmt/format.h>

#include "site/directories.h"
#include "site/logical_path.h"
#include "usercentre/permissions.h"

namespace tv::author {

bool isAdminUser(const session::UserInfo& u) { return usercentre::isAdminUser(&u); }

bool userCanCreateDocument(const db::DatabasePtr& db, const session::UserInfo& u) {
  return usercentre::userCanCreateDocument(db.get(), &u);
}

bool userRequiresDocumentAudit(const db::DatabasePtr& db, const session::UserInfo& u) {
  return usercentre::userRequiresDocumentAudit(db.get(), &u);
}

// The user centre's predicates read the author from a document row.
bool userCanEditDocument(const db::DatabasePtr& db, const session::UserInfo& u, int64_t authorID) {
  // A map with the single field author_id takes the place of the whole row, so callers need to
  // know only the document's author.
  return usercentre::userCanEditDocument(db.get(), &u, tv::Map{{"author_id", authorID}});
}

bool userCanDeleteDocument(const db::DatabasePtr& db, const session::UserInfo& u, int64_t authorID) {
  return usercentre::userCanDeleteDocument(db.get(), &u, tv::Map{{"author_id", authorID}});
}

bool userCanAccessProject(const db::DatabasePtr& db, const session::UserInfo& u, int64_t projectID) {
  return usercentre::userCanAccessProject(db.get(), &u, projectID);
}

}  // namespace tv::author
