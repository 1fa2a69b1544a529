#include "accounts/handlers.h"

#include <ctime>
#include <optional>

#include "accounts/admin_log.h"
#include "accounts/captcha.h"
#include "accounts/credential_rules.h"
#include "accounts/keyed_serializer.h"
#include "accounts/login_throttle.h"
#include "accounts/oauth.h"
#include "accounts/pages.h"
#include "accounts/rules.h"
#include "accounts/sign_in_guard.h"
#include "accounts/store.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "security/password.h"
#include "session/clientip.h"
#include "session/session.h"

namespace tv::accounts {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// Bound of a multipart form body on these actions: a few short fields.
constexpr size_t kFormMaxBytes = 64 * 1024;

constexpr std::string_view kSystemError = "System error, please try again later.";

int64_t nowUnix() { return tv::clock::nowUnix(); }

// User input in log lines: control characters are written as \xNN so that a
// value can never start a line of its own.
std::string logSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Lines that only a site in debug mode writes.
template <typename... Args>
void debugLog(fmt::format_string<Args...> f, Args&&... args) {
  if (auto cfg = core::GetConfig(); cfg && cfg->app.debug) log::info(f, std::forward<Args>(args)...);
}

// The form value of key from the query or the urlencoded or multipart body.
std::string field(R& r, std::string_view key) {
  if (str::hasPrefix(str::asciiLower(r.header.get("Content-Type")), "multipart/form-data")) {
    (void)r.parseMultipartForm(kFormMaxBytes);
  }
  return r.formValue(key);
}

std::string trimmedField(R& r, std::string_view key) { return std::string(str::trimSpace(field(r, key))); }

std::optional<core::OAuth2Config> oauthReady() {
  auto cfg = core::GetConfig();
  return cfg ? cfg->OAuth2Ready() : std::nullopt;
}

std::string upperTrimmed(std::string_view s) { return str::toUpper(str::trimSpace(s)); }

// A new session for the user: the token on the row and in the cookies.
std::string startSession(W& w, R& r, int64_t userID, const std::string& username, int64_t lifetime, db::Database& db) {
  std::string token = session::generateToken();
  session::saveSessionToken(&db, userID, token, lifetime);
  session::setAuthCookies(w, r, userID, username, token, lifetime);
  return token;
}

void noteLogin(db::Database& db, std::string_view who, int64_t userID, int64_t now, const std::string& ip) {
  if (Error e = recordLogin(db, userID, now, ip); !e.ok()) {
    log::info("[{}] failed to update last login info: {}", who, e.message());
  }
}

// ---- sign-in steps ----

// A verified sign-in form's user, or the refusal already answered. Failed
// attempts are throttled per account and address together (unknown names by
// the typed name) and per address; failures for the account from other
// addresses only narrow the room of addresses that never signed in to it. A
// success forgets the pair's failures. Known and unknown names cost
// the same: one password hash and one activity-log record.
std::optional<LoginRow> checkCredentials(W& w, R& r, db::Database& db, const LoginForm& form) {
  ThrottledAttempt attempt(GetLoginThrottle(), addressBucket(session::getClientIP(r)));
  if (auto wait = attempt.admitAddress(); wait.count() > 0) {
    pages::jsonFailure(w, tooManyAttemptsMessage(r, wait));
    return std::nullopt;
  }
  auto found = findLoginRow(db, form.login);
  if (!found.ok()) {
    log::info("[Login] query user failed: {}", found.err.message());
    pages::jsonFailure(w, kSystemError);
    return std::nullopt;
  }
  if (auto wait = attempt.admitAccount(accountThrottleKey(found.value ? found.value->userID : 0, form.login));
      wait.count() > 0) {
    pages::jsonFailure(w, tooManyAttemptsMessage(r, wait));
    return std::nullopt;
  }
  attempt.passwordTried();
  bool matches = found.value ? security::VerifyPassword(form.password, found.value->passwordHash)
                             : verifyAgainstDecoy(form.password);
  // A disabled account is answered like a wrong password and gets no session.
  if (!matches || !found.value || !found.value->active) {
    writeAdminLog(r, "login_failed");
    pages::jsonFailure(w, "Incorrect username or password.");
    return std::nullopt;
  }
  attempt.succeeded();
  return found.value;
}

// A legacy hash is replaced by a bcrypt hash of the password just verified.
void upgradeLegacyHash(db::Database& db, const LoginRow& user, const std::string& password) {
  if (!security::IsLegacyPasswordHash(user.passwordHash)) return;
  std::string upgraded;
  if (security::HashPassword(password, upgraded).ok()) ignoreError(updatePasswordHash(db, user.userID, upgraded));
}

// ---- registration steps ----

// Fails open: a broken count never blocks registration.
bool withinRateLimit(W& w, db::Database& db, const std::string& ip, int64_t now) {
  auto counted = countRegistrationsFrom(db, ip, now - kRegisterPerIPWindow);
  if (!counted.ok()) {
    log::info("[Register] IP rate limit check failed: {}, IP: {}", counted.err.message(), ip);
    return true;
  }
  debugLog("[Register] IP rate check - IP: {}, registrations in 1h: {}", ip, counted.value);
  if (std::string_view refusal = registrationRateProblem(counted.value); !refusal.empty()) {
    log::info("[Register] IP rate limit triggered - IP: {}, count: {}", ip, counted.value);
    pages::jsonFailure(w, refusal);
    return false;
  }
  return true;
}

// Which of the two unique fields is taken; "" when neither (or the check failed: *failed).
std::string takenMessage(db::Database& db, const RegistrationForm& form, bool* failed) {
  auto byName = usernameTaken(db, form.username);
  if (!byName.ok()) {
    log::info("[Register] check username failed - error: {}, username={}", byName.err.message(),
              logSafe(form.username));
    if (failed) *failed = true;
    return "";
  }
  if (byName.value) return "This username is already taken.";
  auto byEmail = emailTaken(db, form.email);
  if (!byEmail.ok()) {
    log::info("[Register] check email failed - error: {}, email={}", byEmail.err.message(), logSafe(form.email));
    if (failed) *failed = true;
    return "";
  }
  if (byEmail.value) return "This email address is already registered.";
  return "";
}

bool namesFree(W& w, db::Database& db, const RegistrationForm& form) {
  bool failed = false;
  std::string taken = takenMessage(db, form, &failed);
  if (failed) pages::jsonFailure(w, kSystemError);
  else if (!taken.empty()) pages::jsonFailure(w, taken);
  return !failed && taken.empty();
}

// The password through the security rules (their text in the request's
// language) into a hash.
std::optional<std::string> hashNewPassword(W& w, R& r, const std::string& password) {
  if (security::PasswordProblem p = security::checkPassword(password); p != security::PasswordProblem::None) {
    pages::jsonFailure(w, pages::T(r, security::passwordProblemKey(p)));
    return std::nullopt;
  }
  std::string hash;
  if (Error e = security::HashPassword(password, hash); !e.ok()) {
    log::info("[Register] password hashing failed");
    pages::jsonFailure(w, kSystemError);
    return std::nullopt;
  }
  return hash;
}

// The new account's id, or 0 with the refusal answered.
int64_t createAccount(W& w, db::Database& db, const RegistrationForm& form, NewUser user) {
  auto ins = insertUser(db, user);
  if (ins.ok()) return ins.value;
  log::info("[Register] insert user failed - error: {}", ins.err.message());
  // Two registrations racing for one name or address: the unique keys
  // refuse the second, which is answered as the checks before would.
  if (db::IsDuplicateKeyError(ins.err)) {
    if (std::string msg = takenMessage(db, form, nullptr); !msg.empty()) {
      pages::jsonFailure(w, msg);
      return 0;
    }
  }
  pages::jsonFailure(w, "Registration failed, please try again later.");
  return 0;
}

}  // namespace

// ---- captcha ----

std::string consumeFormCaptcha(R& r) {
  std::string code = upperTrimmed(field(r, "captcha"));
  std::string key = trimmedField(r, "captcha_key");
  if (code.empty() || key.empty()) return "Please enter the verification code.";
  switch (ConsumeCaptcha(GetCaptchaStore(), key, code)) {
    case CaptchaCheck::Correct: return "";
    case CaptchaCheck::Expired: return "Verification code has expired, please refresh.";
    case CaptchaCheck::Incorrect: break;
  }
  return "Verification code is incorrect.";
}

namespace {
// Past the drawing limit: 429 with the wait, and nothing drawn or stored.
void tooManyPictures(W& w, std::chrono::seconds wait) {
  w.header().set("Retry-After", std::to_string(wait.count()));
  pages::jsonFailure(w, "Too many verification code requests. Please wait a moment.", 429);
}
}  // namespace

void generateCaptcha(W& w, R& r) {
  const std::string ip = session::getClientIP(r);
  const std::string owner = addressBucket(ip);
  CaptchaDrawLimit& limit = GetCaptchaDrawLimit();
  if (auto wait = limit.take(owner); wait.count() > 0) return tooManyPictures(w, wait);
  // A picture drawn ahead; when there is none for anybody, a network that
  // asked for none lately draws one here, within the pictures drawn at once.
  CaptchaPool& pool = GetCaptchaPool();
  const std::string network = captchaNetwork(ip);
  CaptchaPicture picture;
  const CaptchaPool::Outcome got = pool.take(network, picture);
  if (got == CaptchaPool::Outcome::Busy) return tooManyPictures(w, std::chrono::seconds(1));
  if (got == CaptchaPool::Outcome::DrawYourself) {
    CaptchaDrawLimit::Slot slot = limit.tryDraw();
    if (!slot) return tooManyPictures(w, std::chrono::seconds(1));
    if (Error e = pool.draw(picture); !e.ok()) {
      // The code is stored all the same, as it would be before drawing.
      (void)StoreCaptchaCode(GetCaptchaStore(), r.header.get("X-Session-ID"), owner, picture.code);
      debugLog("[Captcha] failed to generate image: {}", e.message());
      http::error(w, "Failed to generate captcha image", 500);
      return;
    }
  }
  std::string key = StoreCaptchaCode(GetCaptchaStore(), r.header.get("X-Session-ID"), owner, picture.code);
  pages::writeJSONReply(w, tv::Map{{"success", true}, {"image", picture.dataURL}, {"key", key}});
}

#ifdef TOLVEX_TEST_HOOKS
// Test builds: what the captcha pictures cost so far, for black-box tests
// that count the server's work. Draws and takes nothing; with full=1 it
// answers once the pool has drawn back what was handed out.
void captchaCounts(W& w, R& r) {
  CaptchaPool& pool = GetCaptchaPool();
  if (r.queryValue("full") == "1") (void)pool.waitFull(std::chrono::seconds(60));
  const CaptchaDrawingCounts c = captchaDrawingCounts();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tv::clock::steadyNow().time_since_epoch());
  pages::writeJSONReply(w, tv::Map{{"drawn", c.drawn},
                                   {"drawn_on_request", c.onRequest},
                                   {"most_at_once", c.mostAtOnce},
                                   {"at_once_limit", GetCaptchaDrawLimit().drawingsAtOnce()},
                                   {"ready", pool.ready()},
                                   {"pool_size", pool.capacity()},
                                   {"clock_ms", static_cast<int64_t>(ms.count())}});
}
#endif

void checkCaptcha(W& w, R& r) {
  std::string code = upperTrimmed(field(r, "captcha"));
  std::string key = field(r, "captcha_key");
  if (code.empty() || key.empty()) return pages::jsonFailure(w, "Verification code cannot be empty.");
  switch (CheckCaptcha(GetCaptchaStore(), key, code)) {
    case CaptchaCheck::Expired: return pages::jsonFailure(w, "Verification code has expired, please refresh.");
    case CaptchaCheck::Correct: return pages::jsonResponse(w, true, "Verification code is correct.");
    case CaptchaCheck::Incorrect: break;
  }
  pages::jsonFailure(w, "Verification code is incorrect.");
}

// ---- sign-in ----

void doLogin(W& w, R& r) {
  if (auto oc = oauthReady(); oc && oc->DisableLocalLoginEffective()) {
    return pages::jsonFailure(w, "Please sign in through the main site account.");
  }
  if (fromForeignSite(r)) return pages::jsonFailure(w, kForeignSiteMessage);
  LoginForm form{trimmedField(r, "username"), field(r, "password")};
  if (std::string_view refusal = loginFormProblem(form); !refusal.empty()) return pages::jsonFailure(w, refusal);
  if (std::string msg = consumeFormCaptcha(r); !msg.empty()) return pages::jsonFailure(w, msg);
  auto db = db::GetDB();
  if (!db) {
    log::info("[Login] error: database connection is nil");
    return pages::jsonFailure(w, "Database connection failed.");
  }

  std::optional<LoginRow> user = checkCredentials(w, r, *db, form);
  if (!user) return;
  noteLogin(*db, "Login", user->userID, nowUnix(), session::getClientIP(r));
  upgradeLegacyHash(*db, *user, form.password);

  int64_t lifetime = session::sessionLifetimeFor(field(r, "remember"));
  std::string token = startSession(w, r, user->userID, user->username, lifetime, *db);
  session::syncAdminAuthCookies(w, r, user->userID, user->username, user->gid, token, lifetime);
  writeAdminLog(r, "login_success", user->username);

  pages::writeJSONReply(w,
                        tv::Map{{"success", true},
                                {"message", "Login successful."},
                                {"redirect", sanitizeAuthRedirect(field(r, "redirect"), "/user")},
                                {"data", tv::Value::object({{"userid", user->userID}, {"username", user->username}})}});
}

// ---- registration ----

void doRegister(W& w, R& r) {
  if (auto oc = oauthReady(); oc && oc->DisableLocalRegisterEffective()) {
    return pages::jsonFailure(w, "Registration is handled through the main site account.");
  }
  if (fromForeignSite(r)) return pages::jsonFailure(w, kForeignSiteMessage);
  RegistrationForm form{trimmedField(r, "username"), trimmedField(r, "email"), field(r, "password"),
                        field(r, "confirm_password")};
  const std::string ip = session::getClientIP(r);
  debugLog("[Register] received register request - IP: {}, Username: {}", ip, logSafe(form.username));
  if (std::string_view refusal = registrationFormProblem(form); !refusal.empty()) {
    debugLog("[Register] validation failed: {}", refusal);
    return pages::jsonFailure(w, refusal);
  }
  if (std::string msg = consumeFormCaptcha(r); !msg.empty()) return pages::jsonFailure(w, msg);
  auto db = db::GetDB();
  if (!db) {
    log::info("[Register] error: database connection failed - db is nil");
    return pages::jsonFailure(w, "Database connection failed.");
  }

  // The count of this address's recent registrations and the insert are one
  // step: registrations from one address (one IPv6 /64) wait for each other
  // from here on.
  static KeyedSerializer perAddress;
  KeyedSerializer::Hold serialised = perAddress.hold(addressBucket(ip));
  const int64_t now = nowUnix();
  if (!withinRateLimit(w, *db, ip, now) || !namesFree(w, *db, form)) return;
  std::optional<std::string> hash = hashNewPassword(w, r, form.password);
  if (!hash) return;
  int64_t userID = createAccount(
      w, *db, form,
      NewUser{form.username, generateRandomNickname(db.get()), *hash, form.email, kNewUserGroup, ip, now});
  if (userID == 0) return;
  debugLog("[Register] user inserted: UserID={}", userID);

  startSession(w, r, userID, form.username, session::kSessionLifetimeDefault, *db);
  session::clearAdminAuthCookies(w);
  noteLogin(*db, "Register", userID, now, ip);
  pages::writeJSONReply(
      w, tv::Map{
             {"success", true}, {"message", "Registration successful, you are now logged in."}, {"redirect", "/user"}});
}

// ---- sign-out ----

void doLogout(W& w, R& r) {
  // The provider's sign-out sends the browser here from its own site. Such
  // a request only ends the session (it goes to "/" and never on to the
  // provider), so it is let through while a provider is configured; any
  // other sign-out another site's page sends is refused.
  const bool fromMain = str::trimSpace(r.queryValue("from_main")) == "1" && oauthReady().has_value();
  if (!fromMain && fromForeignSite(r)) {
    return http::error(w, "Sign-out refused: the request came from another site.", 403);
  }
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (u) {
    session::clearSessionToken(u->UserID);
    // The session is gone: later lookups of this request see a guest.
    session::forgetSessionLookups(r);
  }
  session::clearAuthCookies(w);
  session::clearAdminAuthCookies(w);
  // Only a sign-out that ended a session is recorded: the log keeps ten
  // records, and anonymous requests must not push the console's out.
  if (u) writeAdminLog(r, "logout");

  std::optional<core::OAuth2Config> oc = fromMain ? std::nullopt : oauthReady();
  std::string logoutURL = oc ? std::string(str::trimSpace(oc->logout_url)) : std::string();
  if (logoutURL.empty()) return http::redirect(w, r, "/", 302);
  // Through the provider's sign-out, which sends the browser back to the
  // configured site address (never one taken from the request's headers).
  auto cfg = core::GetConfig();
  if (std::string back = postLogoutReturnURL(cfg ? cfg->admin.site_url : "", oc->redirect_uri); !back.empty()) {
    logoutURL += logoutURL.find('?') == std::string::npos ? "?" : "&";
    logoutURL += "post_logout_redirect_uri=" + url::queryEscape(back);
  }
  http::redirect(w, r, logoutURL, 302);
}

// ---- the account acts ----

void AccountHandler(W& w, R& r, const std::string& act) {
  struct Act {
    std::string_view name;
    void (*onPost)(W&, R&);
    void (*otherwise)(W&, R&);
  };
  static constexpr Act kActs[] = {
      {"login", doLogin, showLoginPage},
      {"register", doRegister, showRegisterPage},
      {"logout", doLogout, doLogout},
      {"captcha", generateCaptcha, generateCaptcha},
      {"check_captcha", checkCaptcha, checkCaptcha},
#ifdef TOLVEX_TEST_HOOKS
      {"test_captcha_counts", captchaCounts, captchaCounts},
#endif
  };
  for (const Act& a : kActs) {
    if (a.name == act) return r.method == "POST" ? a.onPost(w, r) : a.otherwise(w, r);
  }
  http::redirect(w, r, "/login", 302);
}

}  // namespace tv::accounts
