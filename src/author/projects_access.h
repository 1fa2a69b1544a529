// Who may do what with documents and projects in the author workspace: the
// user centre's predicates, and the access to a project for writing by the
// site structure's rule: a site project (category_type 0, or one an active
// directory points to) is open to every user who may create documents; any
// other project only to its owner and its members. A slug that happens to
// match a directory opens nothing.
#pragma once

#include <cstdint>

#include "base/value.h"
#include "db/database.h"
#include "session/session.h"

namespace tv::author {

bool isAdminUser(const session::UserInfo& u);
bool userCanCreateDocument(const db::DatabasePtr& db, const session::UserInfo& u);
// The saves of the user go to review: content audit is on ("1") and the
// user may not skip it.
bool userRequiresDocumentAudit(const db::DatabasePtr& db, const session::UserInfo& u);
// Editing and deleting: the broad permission, else the "own" one on a
// document whose author is the user.
bool userCanEditDocument(const db::DatabasePtr& db, const session::UserInfo& u, int64_t authorID);
bool userCanDeleteDocument(const db::DatabasePtr& db, const session::UserInfo& u, int64_t authorID);
// Writing into the active project projectID.
bool userCanAccessProject(const db::DatabasePtr& db, const session::UserInfo& u, int64_t projectID);

}  // namespace tv::author
