// The site's 404 page.
#pragma once

#include "http/handler.h"

namespace tv::site {

// The 404 page ("404.html", status 404) with the request path.
void NotFoundHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::site
