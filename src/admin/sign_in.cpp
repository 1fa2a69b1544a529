// The console sign-in: a JSON answer to a post to /admin.
#include "accounts/admin_log.h"
#include "accounts/credential_rules.h"
#include "accounts/handlers.h"
#include "accounts/login_throttle.h"
#include "accounts/sign_in_guard.h"
#include "admin/console.h"
#include "admin/rules.h"
#include "admin/store.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "db/database.h"
#include "pages/json_reply.h"
#include "security/password.h"
#include "session/clientip.h"
#include "session/session.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr std::string_view kWrongCredentials = "Incorrect username or password.";

bool isConsoleAdmin(const accounts::LoginRow& row) { return isConfiguredAdmin(row.username, row.gid); }

// The account named by the form, with the failed attempts throttled as on
// the common sign-in page and in the same counters (account and address
// together, and address); nullopt when the request has been answered.
std::optional<accounts::LoginRow> verifiedAccount(W& w, R& r, db::Database& db, const std::string& login,
                                                  const std::string& password) {
  accounts::ThrottledAttempt attempt(accounts::GetLoginThrottle(), accounts::addressBucket(session::getClientIP(r)));
  if (auto wait = attempt.admitAddress(); wait.count() > 0) {
    pages::jsonFailure(w, accounts::tooManyAttemptsMessage(r, wait));
    return std::nullopt;
  }
  auto found = findConsoleAccount(db, login);
  if (!found.ok()) {
    log::info("[AdminLogin] query user failed: {}", found.err.message());
    pages::jsonFailure(w, "System error, please try again later.");
    return std::nullopt;
  }
  if (auto wait = attempt.admitAccount(accounts::accountThrottleKey(found.value ? found.value->userID : 0, login));
      wait.count() > 0) {
    pages::jsonFailure(w, accounts::tooManyAttemptsMessage(r, wait));
    return std::nullopt;
  }
  // Unknown names cost one password hash and one log record too, so neither
  // the answer nor its timing tells which names exist.
  attempt.passwordTried();
  bool matches = found.value ? security::VerifyPassword(password, found.value->passwordHash)
                             : accounts::verifyAgainstDecoy(password);
  if (!matches || !found.value) {
    accounts::writeAdminLog(r, "admin_login_failed");
    pages::jsonFailure(w, kWrongCredentials);
    return std::nullopt;
  }
  attempt.succeeded();
  return found.value;
}

}  // namespace

void handleAdminLogin(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  // The sign-in post carries no security token; a post sent by another
  // site's page is refused as on the common sign-in page.
  if (accounts::fromForeignSite(r)) return pages::jsonFailure(w, accounts::kForeignSiteMessage);
  const std::string login(str::trimSpace(r.formValue("username")));
  const std::string password = r.formValue("password");
  if (login.empty() || password.empty()) return pages::jsonFailure(w, "Username and password cannot be empty.");
  if (std::string msg = accounts::consumeFormCaptcha(r); !msg.empty()) return pages::jsonFailure(w, msg);
  auto db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database connection failed.");

  auto user = verifiedAccount(w, r, *db, login, password);
  if (!user) return;
  if (!isConsoleAdmin(*user)) {
    accounts::writeAdminLog(r, "admin_login_denied");
    return pages::jsonFailure(w, "You do not have permission to access the admin panel.");
  }
  // A disabled account gets no token: its other sessions stay as they are.
  if (!user->active) {
    accounts::writeAdminLog(r, "admin_login_denied");
    return pages::jsonFailure(w, "This account has been disabled.");
  }

  if (Error e = accounts::recordLogin(*db, user->userID, clock::nowUnix(), session::getClientIP(r)); !e.ok()) {
    log::info("[AdminLogin] failed to update last login info: {}", e.message());
  }
  if (security::IsLegacyPasswordHash(user->passwordHash)) {
    std::string upgraded;
    if (security::HashPassword(password, upgraded).ok()) {
      ignoreError(accounts::updatePasswordHash(*db, user->userID, upgraded));
    }
  }

  int64_t lifetime = session::sessionLifetimeFor(r.formValue("remember"));
  std::string token = session::generateToken();
  session::saveSessionToken(db.get(), user->userID, token, lifetime);
  session::setAuthCookies(w, r, user->userID, user->username, token, lifetime);
  session::setAdminAuthCookies(w, r, user->userID, token, lifetime);
  accounts::writeAdminLog(r, "admin_login_success", user->username);

  pages::jsonResponse(w, true, "Login successful.",
                      tv::Value::object({{"userid", user->userID},
                                         {"username", user->username},
                                         {"redirect", consoleReturnTarget(r.formValue("redirect"))}}));
}

}  // namespace tv::admin
