// The sign-in and registration pages.
#pragma once

#include <string_view>

#include "http/handler.h"
#include "pages/template_data.h"

namespace tv::accounts {

// A signed-in visitor goes to the redirect target (or /user); with local
// sign-in switched off the browser goes to the provider unless an OAuth2
// error is to be shown.
void showLoginPage(http::ResponseWriter& w, http::Request& r);
// Likewise for registration (a signed-in visitor goes to /user).
void showRegisterPage(http::ResponseWriter& w, http::Request& r);

// The opened frame shared by the sign-in and registration pages: the title
// of titleKey in the request's language ("Sign in" / "Sign up" without one).
pages::TemplateData authPageFrame(http::Request& r, std::string_view titleKey, std::string_view pageName);

}  // namespace tv::accounts
