// The announcements editor (act "announcements"): the newest 200 with a form
// to create, edit and delete. POST saves or deletes and answers JSON when
// the request asks for it, else a 303 to the list with a notice; a failed
// post without JSON renders the editor with the error.
#pragma once

#include "http/handler.h"

namespace tv::admin {

void adminAnnouncements(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
