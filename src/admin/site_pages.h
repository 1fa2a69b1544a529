// The site pages editor (act "site-pages"): one public page in one content
// language with its texts, the footer navigation, the custom pages and the
// compliance texts. GET shows it; POST runs one action and answers JSON
// when the request asks for it, else a 303 back to the editor (a failure
// without JSON renders the editor with the error).
#pragma once

#include "http/handler.h"

namespace tv::admin {

void adminSitePages(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
