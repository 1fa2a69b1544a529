#include "accounts/pages.h"

#include <optional>
#include <string>

#include "accounts/oauth.h"
#include "accounts/rules.h"
#include "config/config.h"
#include "config/identity.h"
#include "http/reply.h"
#include "i18n/i18n.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"

namespace tv::accounts {

namespace {

// The own data of the two pages.
struct AuthPage {
  bool ssoOnly = false;                 // local sign-in is off: only the provider's button
  bool consoleSignIn = false;           // local sign-in is off: the form signs in to the console
  bool localAuth = false;               // registration: the local form is on
  std::optional<std::string> redirect;  // sign-in: the target after signing in
  std::optional<std::string> oauthError;

  tv::Value toValue() const {
    tv::Map m;
    if (ssoOnly) m["SSOLoginOnly"] = true;
    if (consoleSignIn) m["ConsoleSignIn"] = true;
    if (localAuth) m["LocalAuth"] = true;
    if (redirect) m["Redirect"] = *redirect;
    if (oauthError) m["OAuthError"] = *oauthError;
    return tv::Value(std::move(m));
  }
};

// Whether the local form of the page is switched off in favour of the provider.
bool localFormOff(std::string_view page) {
  auto cfg = core::GetConfig();
  auto oc = cfg ? cfg->OAuth2Ready() : std::nullopt;
  if (!oc) return false;
  return page == "register" ? oc->DisableLocalRegisterEffective() : oc->DisableLocalLoginEffective();
}

void renderAuthPage(http::ResponseWriter& w, http::Request& r, std::string_view pageName, const AuthPage& page) {
  std::string_view titleKey = pageName == "register" ? "register_title" : "login_title";
  std::string templateName = std::string(pageName) + ".html";
  (void)pages::renderPage(w, 200, templateName, authPageFrame(r, titleKey, pageName), page.toValue());
}

// Shows the page, or hands the browser to the provider when the local form
// is off and there is no OAuth2 error to show.
void showAuthPage(http::ResponseWriter& w, http::Request& r, std::string_view pageName, AuthPage page) {
  page.oauthError = oauthLoginErrMessage(r);
  if (localFormOff(pageName)) {
    // The provider's answer comes back to no page of this site, so the
    // console keeps its own sign-in: on the way to the console the form
    // stays and posts to the console sign-in, which takes the
    // administrator's password whatever the switches say.
    if (pageName == "login" && page.redirect && isConsoleTarget(*page.redirect)) {
      page.consoleSignIn = true;
      return renderAuthPage(w, r, pageName, page);
    }
    if (!page.oauthError) return startOAuthAuthorization(w, r, "login");
    AuthPage ssoOnly;
    ssoOnly.ssoOnly = true;
    ssoOnly.oauthError = std::move(page.oauthError);
    page = std::move(ssoOnly);
  }
  renderAuthPage(w, r, pageName, page);
}

}  // namespace

pages::TemplateData authPageFrame(http::Request& r, std::string_view titleKey, std::string_view pageName) {
  std::string lang = pages::ResolveRequestLanguage(r, pageName);
  std::string title = i18n::GetI18n() ? i18n::Translate(lang, titleKey) : std::string(titleKey);
  if (title.empty() || title == titleKey) title = pageName == "register" ? "Sign up" : "Sign in";
  std::string product = core::GetProductName();

  pages::TemplateData d;
  d.Title = title;
  d.Keywords = title + "," + product;
  d.Description = title + " - " + product;
  d.CurrentPage = std::string(pageName);
  return pages::openPage(r, std::move(d));
}

void showLoginPage(http::ResponseWriter& w, http::Request& r) {
  if (session::GetCurrentUser(r)) {
    return http::redirect(w, r, sanitizeAuthRedirect(r.queryValue("redirect"), "/user"), 302);
  }
  AuthPage page;
  page.redirect = r.queryValue("redirect");
  showAuthPage(w, r, "login", std::move(page));
}

void showRegisterPage(http::ResponseWriter& w, http::Request& r) {
  if (session::GetCurrentUser(r)) return http::redirect(w, r, "/user", 302);
  AuthPage page;
  page.localAuth = true;
  showAuthPage(w, r, "register", std::move(page));
}

}  // namespace tv::accounts
