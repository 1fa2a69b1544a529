// The self-service user API: /api?mod=user&act=<action>, used by the
// profile, password and favourites pages. Unlike the other JSON actions it
// answers failures with HTTP statuses: {success: false, message} with 400,
// 401, 403, 404, 405 or 500; success is 200 with {success: true, data}.
//
//   act=password  POST old_password, new_password: changes the password,
//                 issues a new session token to this browser (new cookies)
//                 and so ends every other session of the account.
//   act=profile   POST username, email, nickname (trimmed): the nickname may
//                 change once in 30 days; a changed nickname is written into
//                 the author names of the user's documents.
//   act=favorites GET: the user's favourites, newest first (data null when
//                 there are none).
//
// A signed-in account whose group id is 0 or below is refused with 403, as
// everywhere in the user centre.
#pragma once

#include <string_view>

#include "http/handler.h"

namespace tv::usercentre {

// The entry for /api (any mod but docs) and mod=api: dispatches on the
// query key mod ("user"; anything else is 400 "Unknown API module.").
void ApiHandler(http::ResponseWriter& w, http::Request& r);
// The actions of mod=user (an unknown one is 400 "Unknown API action.").
void userApiHandler(http::ResponseWriter& w, http::Request& r, std::string_view action);

}  // namespace tv::usercentre
