// The site's own absolute address, as canonical links, Open Graph and
// JSON-LD addresses, the sitemap and robots.txt write it.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

namespace tv::pages {

// admin.site_url as a base address: its scheme (http or https), host and
// path, without a trailing slash, query, fragment or user part; "" when the
// text is empty or no such address.
std::string siteBaseFromSetting(std::string_view siteURL);

// Where the host comes from while admin.site_url is empty: the request's
// Host (the pages and the read API), or a trusted proxy's X-Forwarded-Host
// before it, with "localhost" when there is neither (the crawler files).
enum class RequestHost { Sent, Forwarded };

// The site's absolute base for this request, without a trailing slash. Once
// admin.site_url is set it is that address, whatever the request says
// (Host, X-Forwarded-*): a shared cache in front may hand one answer to
// every later reader, so no client's header may choose it. Without it, the
// scheme the client used (a trusted proxy's X-Forwarded-Proto,
// session::requestScheme) and the host as `host` says.
std::string siteBaseURL(const http::Request& r, RequestHost host);

}  // namespace tv::pages
