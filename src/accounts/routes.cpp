#include "accounts/routes.h"

#include "accounts/handlers.h"
#include "accounts/oauth.h"

namespace tv::accounts {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// mod=login takes only the sign-in acts; anything else shows the page.
void loginPage(W& w, R& r) {
  std::string act = r.queryValue("act");
  if (act != "login" && act != "captcha" && act != "check_captcha") act = "login";
  AccountHandler(w, r, act);
}

void registerPage(W& w, R& r) {
  std::string act = r.queryValue("act");
  AccountHandler(w, r, act.empty() ? "register" : act);
}

void logoutPage(W& w, R& r) { AccountHandler(w, r, "logout"); }

void accountPage(W& w, R& r) { AccountHandler(w, r, r.queryValue("act")); }

}  // namespace

pages::RouteTables routes() {
  pages::RouteTables t;
  t.pages = {
      {"login", true, loginPage, true},
      {"register", true, registerPage, true},
      {"logout", true, logoutPage, true},
      {"account", true, accountPage, true},
  };
  // The OAuth2 sign-in start that the binding cards link to.
  t.paths = {{pages::PathRoute::Exact, "/oauth/start", HandleOAuthStart, true}};
  return t;
}

}  // namespace tv::accounts
