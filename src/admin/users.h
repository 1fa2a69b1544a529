// The user administration: the paged user list (a page, or JSON with
// format=json) with the place of each user's last sign-in address, one user
// for the edit dialog, the save (create or update) and the delete. Each act
// runs behind the console's gate; the JSON messages are fixed English texts.
#pragma once

#include "http/handler.h"

namespace tv::admin {

// "users": query keyword, role, gid, page, format.
void adminUsers(http::ResponseWriter& w, http::Request& r);
// "user-get": query id; the row without the password hash.
void adminUserGet(http::ResponseWriter& w, http::Request& r);
// "user-save" (POST form): userid (or id), username, email, nickname,
// password, gid, money, status. A new password ends the user's sessions.
void adminUserSave(http::ResponseWriter& w, http::Request& r);
// "user-delete" (POST form): id. The configured administrator's account is
// never deleted.
void adminUserDelete(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
