// Sign-in, registration and sign-out: the two pages, their form posts, the
// captcha actions the pages' scripts call, and sign-out. Replies of the posts
// and captcha actions are JSON with fixed English messages.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"
#include "pages/template_data.h"

namespace tv::accounts {

// The account actions: "login" (POST signs in, other methods show the page),
// "register" (likewise), "logout", "captcha", "check_captcha"; anything else
// redirects to /login.
void AccountHandler(http::ResponseWriter& w, http::Request& r, const std::string& act);

void showLoginPage(http::ResponseWriter& w, http::Request& r);
void showRegisterPage(http::ResponseWriter& w, http::Request& r);
void doLogin(http::ResponseWriter& w, http::Request& r);
void doRegister(http::ResponseWriter& w, http::Request& r);
void doLogout(http::ResponseWriter& w, http::Request& r);
// act=captcha: a new code under the X-Session-ID key (or "<ip>_<unix
// seconds>") and its picture.
void generateCaptcha(http::ResponseWriter& w, http::Request& r);
// act=check_captcha: tests a typed code without consuming the captcha.
void checkCaptcha(http::ResponseWriter& w, http::Request& r);

// The form's captcha against the store: "" when right, else the message to
// show. A captcha that was found is consumed either way.
std::string consumeFormCaptcha(http::Request& r);

// A local path (one leading "/", not followed by "/" or "\", no control
// characters, after one round of percent-decoding) or def.
std::string sanitizeAuthRedirect(std::string_view target, std::string_view def);

// The page model shared by the sign-in and registration pages.
pages::TemplateData authPageData(http::Request& r, std::string_view titleKey, std::string_view pageName);

// Per-address registration limit: at most this many accounts per address
// within the window.
inline constexpr int kRegisterPerIPLimit = 3;
inline constexpr int64_t kRegisterPerIPWindow = 3600;
// The group of new accounts.
inline constexpr int kNewUserGroup = 4;

}  // namespace tv::accounts
