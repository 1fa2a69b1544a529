// The front half of OAuth2 sign-in: the redirect to the provider with its
// state and the three short-lived flow cookies, the binding status of a user,
// the messages for the callback's result codes, and the site's own origin for
// the provider's sign-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "config/config.h"
#include "http/handler.h"

namespace tv::accounts {

inline constexpr std::string_view kOAuthCSRFCookie = "oauth_csrf";
inline constexpr std::string_view kOAuthIntentCookie = "oauth_intent";
inline constexpr std::string_view kOAuthNextCookie = "oauth_next";
inline constexpr int kOAuthFlowMaxAge = 600;
inline constexpr std::string_view kOAuthDefaultProvider = "orvane";
inline constexpr std::string_view kOAuthFailedURL = "/login?err=oauth_failed";

// Answers with a 302: to the provider's authorization endpoint (state in the
// query and in oauth_csrf), or to /login?err=oauth_failed when the oauth2
// section is not ready or its authorize_url is unusable. intent is "login"
// or "link" (anything else counts as "login").
void startOAuthAuthorization(http::ResponseWriter& w, http::Request& r, std::string_view intent);

// GET /oauth/start?intent=...&redirect=...: startOAuthAuthorization with the
// intent of the query.
void HandleOAuthStart(http::ResponseWriter& w, http::Request& r);

// oauth_csrf (state), oauth_intent and oauth_next: Path "/", Max-Age 600,
// HttpOnly, SameSite Lax, Secure by oauthCookieSecure. An empty next path
// deletes oauth_next instead.
void setOAuthFlowCookies(http::ResponseWriter& w, const http::Request& r, const core::OAuth2Config& cfg,
                         std::string_view state, std::string_view next, std::string_view intent);
// oauth2.cookie_secure, TLS, or a trusted proxy's X-Forwarded-Proto "https".
bool oauthCookieSecure(const core::OAuth2Config& cfg, const http::Request& r);

// {linked, provider, ready} of the user.
tv::Map oauthStatusForUser(int64_t userID);
// Adds OAuthReady, OAuthLinked, OAuthProvider and, from the query of r,
// OAuthBindOk (oauth_link exactly "1") and OAuthErrMsg (oauth_err). Nothing
// for a null map; the query keys are skipped for a null request.
void attachOAuthBindPageData(tv::Map* data, int64_t userID, http::Request* r);

// The message of a binding result code (handlers/oauth module).
std::string oauthLinkErrMessage(http::Request& r, std::string_view code);
// The message for the sign-in pages' err query value, or none for a code
// that is not an OAuth2 error.
std::optional<std::string> oauthLoginErrMessage(http::Request& r);
// Translation through the handlers/oauth module (the key itself without
// language packs).
std::string oauthT(http::Request& r, std::string_view key);

}  // namespace tv::accounts
