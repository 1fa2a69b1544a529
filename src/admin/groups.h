// The user groups editor: the groups page with every group, its member
// count and its permissions, one group, the save (create or update) and the
// delete of an empty group; and the document-permission catalogue the
// editor offers. Group 1 (administrators) keeps its name, status 1 and
// "all", and is never deleted. Messages are translation keys.
#pragma once

#include "base/value.h"
#include "http/handler.h"

namespace tv::db {
class Database;
}

namespace tv::admin {

// "groups": the page.
void adminGroups(http::ResponseWriter& w, http::Request& r);
// "group-get": query id; the formatted group.
void adminGroupGet(http::ResponseWriter& w, http::Request& r);
// "group-save" (POST JSON): id, group_name, description, sort_order,
// status, permissions_all, permissions.
void adminGroupSave(http::ResponseWriter& w, http::Request& r);
// "group-delete" (POST JSON): id. A group with members, or whose members
// cannot be counted, is kept.
void adminGroupDelete(http::ResponseWriter& w, http::Request& r);

// The eight permission keys in display order as {key, label, desc, group},
// label and description in the request's language.
tv::List documentPermissionCatalog(http::Request& r);
// Permission key to its label in the request's language.
tv::Map permissionLabelMap(http::Request& r);

}  // namespace tv::admin
