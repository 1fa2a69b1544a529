// The HTTP edge of sign-in, registration and sign-out, and the captcha
// actions the account pages' scripts call. Replies of the posts and captcha
// actions are JSON with fixed English messages (a password the rules refuse
// is answered in the request's language).
#pragma once

#include <string>

#include "http/handler.h"

namespace tv::accounts {

// act=login, POST. Sign-in, registration and sign-out refuse requests sent by
// another site's page (Sec-Fetch-Site, Origin).
void doLogin(http::ResponseWriter& w, http::Request& r);
// act=register, POST.
void doRegister(http::ResponseWriter& w, http::Request& r);
// act=logout: ends the session, then to "/" (or the provider's sign-out).
// Another site's page may only send the provider's sign-out (from_main=1);
// only a sign-out that ended a session writes an activity-log record.
void doLogout(http::ResponseWriter& w, http::Request& r);
// act=captcha: a new code and its picture, under the X-Session-ID key when
// that names no captcha in use, else under a random key; the reply names the
// key.
void generateCaptcha(http::ResponseWriter& w, http::Request& r);
// act=check_captcha: tests a typed code; each check is one of the captcha's
// five comparisons.
void checkCaptcha(http::ResponseWriter& w, http::Request& r);

// The form's captcha against the store: "" when right, else the message to
// show. A captcha that was found is consumed either way.
std::string consumeFormCaptcha(http::Request& r);

// The account acts: "login" (POST signs in, other methods show the page),
// "register" (likewise), "logout", "captcha", "check_captcha"; anything else
// redirects to /login.
void AccountHandler(http::ResponseWriter& w, http::Request& r, const std::string& act);

}  // namespace tv::accounts
