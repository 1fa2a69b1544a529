// robots.txt and sitemap.xml: fixed text and the site's entry pages from
// the cached directory tree; no database, no sign-in, not localised.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::docs {

// Both write the site's address as pages::siteBaseURL gives it: the
// configured site address once it is set, never a request's headers.
void RobotsTxtHandler(http::ResponseWriter& w, http::Request& r);
void SitemapXMLHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
