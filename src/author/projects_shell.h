// The user-centre frame the author workspace's pages and actions stand in,
// over the user centre's shell: the admitted user of a request and the
// opening and drawing of a user-centre page.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "http/handler.h"
#include "pages/template_data.h"
#include "session/session.h"

namespace tv::author {

// The user the shell's gate admitted; should a handler run outside the
// gate, the gate's answer is given here and nullptr comes back.
session::UserInfoPtr requireUser(http::ResponseWriter& w, http::Request& r);
// The frame of a user-centre page: the translated title, the page key.
pages::TemplateData openUserPage(http::Request& r, std::string_view titleKey, std::string_view pageKey);
// Draws the page with its data (status 200).
Error renderUserPage(http::ResponseWriter& w, pages::TemplateData&& frame, std::string_view templateName,
                     tv::Value data);

}  // namespace tv::author
