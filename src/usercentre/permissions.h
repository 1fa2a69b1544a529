// Who may do what with documents and projects outside the admin console.
// Every right of the user centre, the author workspace and attachments is
// decided here. The group's rights come from its permission keys
// (security/permission.h); the administrator is the user of group 1.
//
// A null user has no right. The predicates never fail: no database, a
// failed lookup or a missing row answers false.
#pragma once

#include <cstdint>

#include "base/value.h"
#include "session/session.h"

namespace tv::db {
class Database;
}

namespace tv::usercentre {

// A user of group 1.
bool isAdminUser(const session::UserInfo* user);

// The administrator, or a group holding "document:create".
bool userCanCreateDocument(db::Database* db, const session::UserInfo* user);
// The administrator, or a group holding "document:skip_audit".
bool userCanSkipDocumentAudit(db::Database* db, const session::UserInfo* user);
// Content review is on (setting enable_content_audit, default "1", exactly
// "1") and the user may not skip it.
bool userRequiresDocumentAudit(db::Database* db, const session::UserInfo* user);

// The administrator; a group with "document:edit"; or, with
// "document:edit:own", the document's author (author_id above 0 and equal
// to the user's id). document is the row as read (column -> value).
bool userCanEditDocument(db::Database* db, const session::UserInfo* user, const tv::Map& document);
// The same for a document by this author.
bool userCanEditDocumentOf(db::Database* db, const session::UserInfo* user, int64_t authorID);
// The same with "document:delete" and "document:delete:own".
bool userCanDeleteDocument(db::Database* db, const session::UserInfo* user, const tv::Map& document);

// An active project (status 1) the user may work in: any for the
// administrator; a site project (category_type 0, or a slug that names a
// site directory, a blank slug included) for users who may create
// documents; a user's own project for its owner and its members. A project
// id of 0 or below is no project.
bool userCanAccessProject(db::Database* db, const session::UserInfo* user, int64_t projectID);

}  // namespace tv::usercentre
