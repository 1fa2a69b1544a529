// robots.txt and sitemap.xml: fixed text and the site's entry pages from
// the cached directory tree; no database, no sign-in, not localised.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::docs {

// Scheme and host of the request as the client saw it (forwarding headers
// first); "http://localhost" without a host.
std::string publicSiteBaseURL(const http::Request& r);

void RobotsTxtHandler(http::ResponseWriter& w, http::Request& r);
void SitemapXMLHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
