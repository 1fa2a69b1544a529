// The home page and its two modes: "redirect" (the default directory's
// documents) and "portal" (a card per visible directory).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "http/handler.h"

namespace tv::site {

// "portal" or "redirect" ("redirect" without a configuration).
std::string getHomepageMode();
bool isHomepagePortalMode();
// Normalises the mode and saves it in the site settings; "system
// configuration not loaded" without a configuration.
Error saveHomepageMode(std::string_view mode);
// The cards of the portal home page: every visible cached root with a path
// prefix, in cache order.
tv::List listHomepagePortalDirectories();

// The home page ("index.html", status 200).
void IndexHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::site
