// The user-centre frame the author workspace's pages and actions stand in:
// the signed-in user of a request and the opening of a user-centre page.
#pragma once

#include <string_view>

#include "http/handler.h"
#include "pages/template_data.h"
#include "session/session.h"

namespace tv::author {

// The signed-in user, or nullptr after answering: a page request goes to
// the sign-in page, an action gets a JSON failure.
session::UserInfoPtr requireUser(http::ResponseWriter& w, http::Request& r, bool json);
// The frame of a user-centre page: the translated title, the page key.
pages::TemplateData openUserPage(http::Request& r, std::string_view titleKey, std::string_view pageKey);

}  // namespace tv::author
