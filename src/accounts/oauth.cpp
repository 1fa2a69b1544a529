/*
 * Runs the outgoing leg of a provider sign-in and supplies pages with its status and messages. A
 * start request settles the intent and return path, stores both in cookies beside a random state,
 * then redirects with that same state in the query, so cookie and query must come from one call.
 * The remaining helpers look up whether a user is linked and map short result codes from the query
 * to translated text.
 */
#include "accounts/oauth.h"

#include "accounts/rules.h"
#include "accounts/store.h"
#include "base/crypto.h"
#include "base/strings.h"
#include "base/url.h"
#include "db/database.h"
#include "http/reply.h"
#include "http/values.h"
#include "i18n/i18n.h"
#include "pages/request_language.h"
#include "session/clientip.h"

namespace tv::accounts {

namespace {

// Unpadded URL-safe Base64 of n random bytes.
std::string randomState(size_t n) {
  std::string t = crypto::base64Encode(crypto::randomBytes(n));
  while (!t.empty() && t.back() == '=') t.pop_back();
  // Only letters, digits, '-' and '_' remain, none of which needs escaping in a cookie or a query.
  // With n = 24 the Base64 text is exactly 32 characters and has no padding; 16 bytes would give
  // 24 characters, of which two '=' are dropped.
  for (char& c : t) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return t;
}

void flowCookie(http::ResponseWriter& w, std::string_view name, std::string_view value, bool secure) {
  http::Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  c.path = "/";
  c.maxAge = kOAuthFlowMaxAge;
  c.httpOnly = true;
  c.secure = secure;
  // Lax still sends the cookie when the provider navigates the browser back here from its own
  // site; Strict would withhold it on that cross-site step.
  c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
}

}  // namespace

bool oauthCookieSecure(const core::OAuth2Config& cfg, const http::Request& r) {
  return cfg.cookie_secure || session::requestIsHTTPS(r);
}

void setOAuthFlowCookies(http::ResponseWriter& w, const http::Request& r, const core::OAuth2Config& cfg,
                         std::string_view state, std::string_view next, std::string_view intent) {
  bool secure = oauthCookieSecure(cfg, r);
  flowCookie(w, kOAuthCSRFCookie, state, secure);
  flowCookie(w, kOAuthIntentCookie, intent.empty() ? std::string_view("login") : intent, secure);
  // A target left over from an earlier, abandoned start would otherwise stay in the browser and be
  // taken for this one's. Name and path must equal those used when setting it, or the browser
  // keeps the old cookie.
  if (next.empty()) {
    http::Cookie c;
    c.name = std::string(kOAuthNextCookie);
    c.path = "/";
    c.maxAge = -1;  // Max-Age=0
    http::setCookie(w, c);
  } else {
    flowCookie(w, kOAuthNextCookie, next, secure);
  }
}

void startOAuthAuthorization(http::ResponseWriter& w, http::Request& r, std::string_view intentIn) {
  auto cfg = core::GetConfig();
  std::optional<core::OAuth2Config> oc = cfg ? cfg->OAuth2Ready() : std::nullopt;
  if (!oc) {
    http::redirect(w, r, kOAuthFailedURL, 302);
    return;
  }
  std::string intent = intentIn == "link" ? "link" : "login";
  // The system random source never fails quietly (a failure ends the process).
  std::string state = randomState(24);

  // The empty default makes a refused target look like an absent one: a login then carries no
  // return path, while a link falls through to the choice below.
  std::string next = sanitizeAuthRedirect(str::trimSpace(r.queryValue("redirect")), "");
  if (intent == "link" && next.empty()) {
    // The Referer only selects between two fixed local paths and is never copied into the target.
    // A link begun on "/admin/users" returns to "/admin/site-config"; one without a Referer
    // returns to "/user/profile".
    next = str::contains(str::trimSpace(r.referer()), "/admin/") ? "/admin/site-config" : "/user/profile";
  }
  setOAuthFlowCookies(w, r, *oc, state, next, intent);

  url::URL u;
  if (!url::parse(str::trimSpace(oc->authorize_url), u) || u.scheme.empty() || u.host.empty()) {
    http::redirect(w, r, kOAuthFailedURL, 302);
    return;
  }
  // Starting from the query already in authorize_url keeps extra parameters configured there, such
  // as "?prompt=login".
  http::Values q = http::Values::parse(u.rawQuery);
  q.set("response_type", "code");
  q.set("client_id", str::trimSpace(oc->client_id));
  q.set("redirect_uri", str::trimSpace(oc->redirect_uri));
  q.set("scope", oc->ScopesOrDefault());
  q.set("state", state);
  u.rawQuery = q.encode();
  u.forceQuery = false;
  http::redirect(w, r, u.string(), 302);
}

void HandleOAuthStart(http::ResponseWriter& w, http::Request& r) {
  startOAuthAuthorization(w, r, r.queryValue("intent"));
}

// All three keys are filled before the first early return, so callers can read them whichever
// check stops the lookup. Without a user, ready may be true while provider stays empty.
tv::Map oauthStatusForUser(int64_t userID) {
  tv::Map st;
  st["linked"] = false;
  st["provider"] = "";
  st["ready"] = false;
  auto cfg = core::GetConfig();
  std::optional<core::OAuth2Config> oc = cfg ? cfg->OAuth2Ready() : std::nullopt;
  if (!oc) return st;
  st["ready"] = true;
  if (userID <= 0) return st;
  std::string provider = oc->ProviderOrDefault();
  st["provider"] = provider;
  auto db = db::GetDB();
  if (!db) return st;
  auto linked = oauthIdentityLinked(*db, userID, provider);
  // A failed query is reported as not linked rather than as an error.
  if (linked.ok() && linked.value) st["linked"] = true;
  return st;
}

void attachOAuthBindPageData(tv::Map* data, int64_t userID, http::Request* r) {
  if (!data) return;
  tv::Map st = oauthStatusForUser(userID);
  (*data)["OAuthReady"] = st["ready"];
  (*data)["OAuthLinked"] = st["linked"];
  (*data)["OAuthProvider"] = st["provider"];
  if (!r) return;
  if (r->queryValue("oauth_link") == "1") (*data)["OAuthBindOk"] = true;
  std::string code(str::trimSpace(r->queryValue("oauth_err")));
  if (!code.empty()) (*data)["OAuthErrMsg"] = oauthLinkErrMessage(*r, code);
}

std::string oauthT(http::Request& r, std::string_view key) {
  if (!i18n::GetI18n()) return std::string(key);
  std::string lang = pages::GetLanguageFromRequest(r);
  (void)i18n::EnsureModules(lang, {"handlers/oauth"});
  return i18n::Translate(lang, key);
}

std::string oauthLinkErrMessage(http::Request& r, std::string_view code) {
  // Any code not listed, "oauth_failed" included, gets this general text, so raw query text never
  // reaches the page.
  std::string_view key = "oauth.err_failed";
  if (code == "oauth_state") key = "oauth.err_state";
  else if (code == "oauth_denied") key = "oauth.err_denied";
  else if (code == "oauth_subject_taken") key = "oauth.err_subject_taken";
  else if (code == "oauth_already_linked") key = "oauth.err_already_linked";
  else if (code == "oauth_login_required") key = "oauth.err_login_required";
  return oauthT(r, key);
}

// No value means showAuthPage may send the browser straight to the provider. A message holds the
// visitor on the sign-in page, so a start that failed and landed on /login?err=oauth_failed does
// not begin again in a loop.
std::optional<std::string> oauthLoginErrMessage(http::Request& r) {
  std::string lang = pages::ResolveRequestLanguage(r, "login");
  // Kept in a named string because code below is a view into it.
  std::string err = r.queryValue("err");
  std::string_view code = str::trimSpace(err);
  std::string_view key;
  if (code == "oauth_state") key = "error_oauth_state";
  else if (code == "oauth_denied") key = "error_oauth_denied";
  else if (code == "oauth_failed") key = "error_oauth_failed";
  else return std::nullopt;
  if (!i18n::GetI18n()) return std::string(key);
  return i18n::Translate(lang, key);
}

}  // namespace tv::accounts
