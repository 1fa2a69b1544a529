// The public site pages (/<stem>) and the site pages' route table, plus the
// page-frame sources of the footer links and the navigation announcements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "pages/route_table.h"
#include "pages/template_data.h"

namespace tv::site {

// GET only (HEAD included in the refusal): renders public_page.html for a
// built-in or custom page in the request's language; 404 for a non-page.
void PublicSitePageHandler(http::ResponseWriter& w, http::Request& r, const std::string& stem);

// The footer links of a language with the announcements link.
std::vector<pages::FooterNavLink> footerLinksWithAnnouncements(std::string_view lang);

// /announcements and the five built-in pages (custom pages are reached
// through IsPublicPageOverlayStem).
pages::RouteTables sitePagesRoutes();

}  // namespace tv::site
