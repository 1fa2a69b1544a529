// The admin screens of the site's appearance: the navigation editor and the
// site configuration (settings, logos, a generated token secret). These run
// behind the console's gate, which has checked the administrator, the
// method and the security token; they read the request and answer.
#pragma once

#include <string>

#include "http/handler.h"

namespace tv::site {

// Pages.
void adminNavConfig(http::ResponseWriter& w, http::Request& r);
void adminSiteConfig(http::ResponseWriter& w, http::Request& r);

// JSON acts.
void adminDocConfigGet(http::ResponseWriter& w, http::Request& r);
void adminDocConfigSave(http::ResponseWriter& w, http::Request& r);
void adminSiteConfigGet(http::ResponseWriter& w, http::Request& r);
void adminSiteConfigSave(http::ResponseWriter& w, http::Request& r);
void adminSiteConfigLogoUpload(http::ResponseWriter& w, http::Request& r);
void adminSiteConfigGenSecret(http::ResponseWriter& w, http::Request& r);

// "tolvex_" and 48 lower-case hex digits of 24 random bytes.
std::string generateTokenSecret();
// At start-up: an empty token.secret is replaced by a generated one and
// saved, since an empty secret refuses every admin write.
void ensureTokenSecret();

}  // namespace tv::site
