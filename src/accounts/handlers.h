// The HTTP edge of sign-in, registration and sign-out, and the captcha
// actions the account pages' scripts call. Replies of the posts and captcha
// actions are JSON with fixed English messages (a password the rules refuse
// is answered in the request's language).
#pragma once

#include <string>

#include "http/handler.h"

namespace tv::accounts {

// act=login, POST.
void doLogin(http::ResponseWriter& w, http::Request& r);
// act=register, POST.
void doRegister(http::ResponseWriter& w, http::Request& r);
// act=logout: ends the session, then to "/" (or the provider's sign-out).
void doLogout(http::ResponseWriter& w, http::Request& r);
// act=captcha: a new code under the X-Session-ID key (or "<ip>_<unix
// seconds>") and its picture.
void generateCaptcha(http::ResponseWriter& w, http::Request& r);
// act=check_captcha: tests a typed code without consuming the captcha.
void checkCaptcha(http::ResponseWriter& w, http::Request& r);

// The form's captcha against the store: "" when right, else the message to
// show. A captcha that was found is consumed either way.
std::string consumeFormCaptcha(http::Request& r);

// The account acts: "login" (POST signs in, other methods show the page),
// "register" (likewise), "logout", "captcha", "check_captcha"; anything else
// redirects to /login.
void AccountHandler(http::ResponseWriter& w, http::Request& r, const std::string& act);

}  // namespace tv::accounts
