/*
 * Answers account requests with a page, a JSON reply or a redirect. AccountHandler picks the
 * function by action and, for sign-in and registration, by whether the method is POST. Both posts
 * refuse cheap mistakes first, then use up the captcha, then go to the database, and on success
 * create a token, save it and set cookies from it. That order matters, since a captcha is spent by
 * its check and a sign-in attempt is counted before the password is tried. Configuration,
 * database, captcha store and throttle are fetched per request; the lock per address in doRegister
 * is the state kept here between requests.
 */
#include "accounts/account.h"

#include <ctime>
#include <optional>

#include "accounts/admin_log.h"
#include "accounts/captcha.h"
#include "accounts/clientip.h"
#include "accounts/credential_rules.h"
#include "accounts/keyed_serializer.h"
#include "accounts/login_throttle.h"
#include "accounts/oauth.h"
#include "accounts/session.h"
#include "accounts/sign_in_guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "http/reply.h"
#include "i18n/i18n.h"
#include "base/localtime.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "security/password.h"

namespace tv::accounts {

namespace {

// Bound of a multipart form body on these actions: a few short fields.
constexpr size_t kFormMaxBytes = 64 * 1024;

int64_t nowUnix() { return static_cast<int64_t>(::time(nullptr)); }

// A missing configuration counts as debug off. The setting is read on each call, not remembered.
bool debugOn() {
  auto cfg = core::GetConfig();
  return cfg && cfg->app.debug;
}

// User input in log lines: control characters are written as \xNN so that a
// value can never start a line of its own.
std::string logSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not negative and do not
  // fall under the 0x20 test. A line feed, 0x0a, is written as \x0a: the high half gives digit 0
  // and the low half, 10, gives a.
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

// The form value of key from the query or the urlencoded or multipart body.
std::string field(http::Request& r, std::string_view key) {
  // Only the start of the header is compared because a boundary parameter follows the media type.
  // The parse result is dropped, so a body that cannot be parsed still goes on to the lookup
  // below.
  if (str::hasPrefix(str::asciiLower(r.header.get("Content-Type")), "multipart/form-data")) {
    (void)r.parseMultipartForm(kFormMaxBytes);
  }
  return r.formValue(key);
}

void writeJSON(http::ResponseWriter& w, const tv::Map& reply) {
  w.header().set("Content-Type", "application/json");
  w.write(json::encodeReply(tv::Value(reply)));
}

// A refusal is told by success=false in the body. No status code is set here, so scripts have to
// read that field.
void fail(http::ResponseWriter& w, std::string_view message) {
  writeJSON(w, tv::Map{{"success", false}, {"message", std::string(message)}});
}

void setJSONType(http::ResponseWriter& w) { w.header().set("Content-Type", "application/json"); }

// Empty both without a configuration and when OAuth2Ready gives nothing. Callers test "oc && ...",
// so in both cases local sign-in and registration stay on.
std::optional<core::OAuth2Config> oauthReady() {
  auto cfg = core::GetConfig();
  return cfg ? cfg->OAuth2Ready() : std::nullopt;
}

// The result refers into the row, or to one shared null when the column is missing, so the row
// must outlive it. Callers can therefore treat a missing column like a NULL one.
const tv::Value& col(const tv::Map& row, std::string_view key) {
  static const tv::Value kNull;
  auto it = row.find(key);
  return it == row.end() ? kNull : it->second;
}

// An id column: integers as they are, doubles truncated, anything else 0.
int64_t idOf(const tv::Value& v) {
  if (v.isInt()) return v.asInt();
  if (v.isDouble()) return static_cast<int64_t>(v.asDouble());
  return 0;
}

// An account is active unless its status holds a number other than 1.
bool accountActive(const tv::Value& status) {
  // Null, a missing column and blank text skip this test and count as active. A status of 0, as a
  // number or as the text "0", gives false.
  if (status.isNumber() || (status.isString() && !str::trimSpace(status.asString()).empty())) {
    return tv::toInt64(status) == 1;
  }
  return true;
}

// Works on bytes, so a letter outside ASCII fails on its first UTF-8 byte. An empty name would
// pass; doRegister refuses it earlier.
bool validUsernameChars(std::string_view name) {
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Both captcha functions put the typed code through this, so " ab3k" is compared as "AB3K" in the
// preview as well as on submit.
std::string upperTrimmed(std::string_view s) { return str::toUpper(str::trimSpace(s)); }

// Which of the two unique checks a duplicate-key insert ran into; "" when
// neither row exists any more (then the insert failure stands).
std::string takenMessage(db::Database& db, const std::string& username, const std::string& email) {
  // The name is asked before the email, as in doRegister, so when both are taken the message is
  // about the name. A lookup that fails counts as no row found.
  const std::string users = db::GetTableName("users");
  auto byName = db.GetRowPrepared("SELECT userid FROM " + users + " WHERE username = ?", {username});
  if (byName.ok() && byName.value) return "This username is already taken.";
  auto byEmail = db.GetRowPrepared("SELECT userid FROM " + users + " WHERE email = ?", {email});
  if (byEmail.ok() && byEmail.value) return "This email address is already registered.";
  return "";
}

}  // namespace

// ---- redirect targets ----

std::string sanitizeAuthRedirect(std::string_view target, std::string_view def) {
  if (target.empty()) return std::string(def);
  std::string decoded;
  // Decoding comes before the checks, so "%2F%2Fhost" is judged as "//host" and gives def. Text
  // that cannot be decoded is judged as it stands. The decoded form is also what is returned:
  // "%2Fuser%3Ftab%3D1" becomes "/user?tab=1".
  if (!url::queryUnescape(target, decoded)) decoded = std::string(target);
  std::string_view t = str::trimSpace(decoded);
  if (t.empty() || t[0] != '/') return std::string(def);
  // Browsers take "//host" and "/\host" as the address of another host, not as a path. A lone "/"
  // has no second character and passes.
  if (t.size() > 1 && (t[1] == '/' || t[1] == '\\')) return std::string(def);
  // Browsers drop tabs and line breaks inside an address, which would turn a slash, a tab and a
  // slash into "//". Trimming above only dealt with the ends.
  for (unsigned char c : t) {
    if (c < 0x20) return std::string(def);
  }
  return std::string(t);
}

// ---- captcha ----

std::string consumeFormCaptcha(http::Request& r) {
  std::string code = upperTrimmed(field(r, "captcha"));
  std::string key(str::trimSpace(field(r, "captcha_key")));
  // Refused before the store is asked, so a forgotten code does not use up the captcha.
  if (code.empty() || key.empty()) return "Please enter the verification code.";
  switch (ConsumeCaptcha(GetCaptchaStore(), key, code)) {
    case CaptchaCheck::Correct: return "";
    case CaptchaCheck::Expired: return "Verification code has expired, please refresh.";
    case CaptchaCheck::Incorrect: break;
  }
  return "Verification code is incorrect.";
}

// The reply carries the key next to the picture because the form must send it back as captcha_key;
// the code is looked up by it. A failure here is a plain 500, not the JSON refusal of the form
// posts.
void generateCaptcha(http::ResponseWriter& w, http::Request& r) {
  std::string key, image;
  if (Error e = IssueCaptcha(r.header.get("X-Session-ID"), addressBucket(getClientIP(r)), key, image); !e.ok()) {
    if (debugOn()) log::info("[Captcha] failed to generate image: {}", e.message());
    http::error(w, "Failed to generate captcha image", 500);
    return;
  }
  writeJSON(w, tv::Map{{"success", true}, {"image", image}, {"key", key}});
}

// A right answer grants nothing by itself: the form post sends the same pair again and
// consumeFormCaptcha decides. Consuming here would make that second check fail.
void checkCaptcha(http::ResponseWriter& w, http::Request& r) {
  std::string code = upperTrimmed(field(r, "captcha"));
  std::string key = field(r, "captcha_key");
  if (code.empty() || key.empty()) return fail(w, "Verification code cannot be empty.");
  switch (CheckCaptcha(GetCaptchaStore(), key, code)) {
    case CaptchaCheck::Expired: return fail(w, "Verification code has expired, please refresh.");
    case CaptchaCheck::Correct:
      return writeJSON(w, tv::Map{{"success", true}, {"message", "Verification code is correct."}});
    case CaptchaCheck::Incorrect: break;
  }
  fail(w, "Verification code is incorrect.");
}

// ---- pages ----

pages::TemplateData authPageData(http::Request& r, std::string_view titleKey, std::string_view pageName) {
  std::string lang = pages::ResolveRequestLanguage(r, pageName);
  std::string title = i18n::GetI18n() ? i18n::Translate(lang, titleKey) : std::string(titleKey);
  // Without translations the title is the key itself, and a missing entry may come back as the key
  // too. Either way "login_title" is not shown; the page gets "Sign in", or "Sign up" for the
  // register page.
  if (title.empty() || title == titleKey) title = pageName == "register" ? "Sign up" : "Sign in";
  std::string product = core::GetProductName();

  pages::TemplateData d;
  d.Title = title;
  d.Keywords = title + "," + product;
  d.Description = title + " - " + product;
  d.CurrentPage = std::string(pageName);
  d.Year = currentLocalYear();
  d.Version = pages::pageVersion();
  d.User = pages::GetCurrentUserInfo(r);
  // A placeholder: both pages replace this empty map with their own data before rendering.
  d.Data = tv::Value(tv::Map{});
  pages::setTemplateConfig(d, r);
  return d;
}

void showLoginPage(http::ResponseWriter& w, http::Request& r) {
  // Someone already signed in skips the form and goes to the requested local path, or to /user
  // when there is none or it is refused.
  if (GetCurrentUser(r)) {
    http::redirect(w, r, localRedirectTarget(sanitizeAuthRedirect(r.queryValue("redirect"), "/user"), "/user"), 302);
    return;
  }
  tv::Map data;
  auto oc = oauthReady();
  std::optional<std::string> oauthErr = oauthLoginErrMessage(r);
  if (oc && oc->DisableLocalLoginEffective()) {
    // Without an error the visitor goes straight on to the OAuth sign-in. With one, the page is
    // shown instead, since starting again at once could send the browser round in circles and hide
    // the message.
    if (!oauthErr) {
      startOAuthAuthorization(w, r, "login");
      return;
    }
    data["OAuthError"] = *oauthErr;
    data["SSOLoginOnly"] = true;
  } else {
    // The target reaches the page as received. doLogin applies sanitizeAuthRedirect to the value
    // that is posted back.
    data["Redirect"] = r.queryValue("redirect");
    if (oauthErr) data["OAuthError"] = *oauthErr;
  }
  pages::TemplateData d = authPageData(r, "login_title", "login");
  d.Data = tv::Value(std::move(data));
  (void)pages::renderHTMLWithStatus(w, 200, "login.html", d);
}

void showRegisterPage(http::ResponseWriter& w, http::Request& r) {
  if (GetCurrentUser(r)) {
    http::redirect(w, r, "/user", 302);
    return;
  }
  tv::Map data;
  auto oc = oauthReady();
  std::optional<std::string> oauthErr = oauthLoginErrMessage(r);
  // Registration has its own switch, separate from the one for sign-in, so one can be off while
  // the other is on. When it is off, the flow started is the same "login" one as on the sign-in
  // page.
  if (oc && oc->DisableLocalRegisterEffective()) {
    if (!oauthErr) {
      startOAuthAuthorization(w, r, "login");
      return;
    }
    data["OAuthError"] = *oauthErr;
    data["SSOLoginOnly"] = true;
  } else {
    // Set only on this branch, where local registration is allowed; the other branch sets
    // SSOLoginOnly instead.
    data["LocalAuth"] = true;
    if (oauthErr) data["OAuthError"] = *oauthErr;
  }
  pages::TemplateData d = authPageData(r, "register_title", "register");
  d.Data = tv::Value(std::move(data));
  (void)pages::renderHTMLWithStatus(w, 200, "register.html", d);
}

// ---- sign-in ----

void doLogin(http::ResponseWriter& w, http::Request& r) {
  setJSONType(w);
  // Tested here as well as in showLoginPage, because a post can arrive without the page having
  // been opened.
  if (auto oc = oauthReady(); oc && oc->DisableLocalLoginEffective()) {
    return fail(w, "Please sign in through the main site account.");
  }
  // Stands before the captcha and the counters, so a post refused as foreign changes neither.
  if (fromForeignSite(r)) return fail(w, kForeignSiteMessage);
  std::string login(str::trimSpace(field(r, "username")));
  // Not trimmed, unlike the name: spaces at the ends are part of a password.
  std::string password = field(r, "password");
  if (login.empty() || password.empty()) return fail(w, "Username and password cannot be empty.");

  // Comes after the empty-field checks because it consumes the captcha. From here on, a refusal
  // means the visitor needs a new one.
  if (std::string msg = consumeFormCaptcha(r); !msg.empty()) return fail(w, msg);

  auto db = db::GetDB();
  if (!db) {
    log::info("[Login] error: database connection is nil");
    return fail(w, "Database connection failed.");
  }
  // Every attempt counts as a failure of the address and of the account
  // until it succeeds; a counter that says wait refuses before any password
  // is tried.
  LoginThrottle& throttle = GetLoginThrottle();
  const std::string bucket = addressBucket(getClientIP(r));
  // begin both counts the attempt and returns the time still to wait. Later paths that do not end
  // in a wrong password must hand the count back with takeBack.
  if (auto wait = throttle.addresses.begin(bucket); wait.count() > 0) return fail(w, tooManyAttemptsMessage(r, wait));

  const std::string users = db::GetTableName("users");
  // The typed text is bound twice so that it can match a name or an email. Names accepted by
  // doRegister contain no "@", so they cannot look like an email address.
  auto found = db->GetRowPrepared(
      "SELECT userid, username, password, email, gid, status FROM " + users + " WHERE username = ? OR email = ?",
      {login, login});
  if (!found.err.ok()) {
    // A failed query says nothing about the password, so the address is not charged for it. The
    // account counter has not been started yet.
    throttle.addresses.takeBack(bucket);
    log::info("[Login] query user failed: {}", found.err.message());
    return fail(w, "System error, please try again later.");
  }
  // 0 stands for no matching row. The account counter starts only after the query because its key
  // needs this id, and it is started for unknown names as well.
  int64_t userID = found.value ? idOf(col(*found.value, "userid")) : 0;
  const std::string accountKey = accountThrottleKey(userID, login);
  if (auto wait = throttle.accounts.begin(accountKey); wait.count() > 0) {
    throttle.addresses.takeBack(bucket);  // no password was tried
    return fail(w, tooManyAttemptsMessage(r, wait));
  }
  // An unknown name costs one password hash too, so the answer's timing does
  // not tell which names exist.
  if (!found.value) {
    (void)verifyAgainstDecoy(password);
    // Both counters keep this attempt, and the text equals that of a wrong password, so neither
    // tells whether the name exists.
    return fail(w, "Incorrect username or password.");
  }
  const tv::Map& row = *found.value;

  const tv::Value& pw = col(row, "password");
  std::string stored = pw.isString() ? pw.asString() : std::string();
  // A disabled account is answered like a wrong password and gets no session.
  if (!security::VerifyPassword(password, stored) || !accountActive(col(row, "status"))) {
    writeAdminLog(r, "login_failed");
    return fail(w, "Incorrect username or password.");
  }
  // The account's failures are wiped, but the address only gets this one attempt back. Resetting
  // the address too would let one successful sign-in erase its failures against other accounts.
  throttle.accounts.reset(accountKey);
  throttle.addresses.takeBack(bucket);
  int64_t now = nowUnix();
  std::string ip = getClientIP(r);
  // A failure is only logged: the password was right, and the sign-in does not depend on these two
  // columns.
  if (auto up = db->UpdatePrepared("UPDATE " + users + " SET last_login_time = ?, last_login_ip = ? WHERE userid = ?",
                                   {now, ip, userID});
      !up.err.ok()) {
    log::info("[Login] failed to update last login info: {}", up.err.message());
  }

  // The plain password is at hand only during a sign-in, so this is the moment to replace an old
  // hash. If hashing or the update fails, the old hash stays and the next sign-in tries again.
  if (security::IsLegacyPasswordHash(stored)) {
    std::string upgraded;
    if (security::HashPassword(password, upgraded).ok()) {
      (void)db->UpdatePrepared("UPDATE " + users + " SET password = ? WHERE userid = ?", {upgraded, userID});
    }
  }

  // The stored name is used from here on, since the visitor may have typed the email address
  // instead.
  const tv::Value& nameVal = col(row, "username");
  std::string username = nameVal.isString() ? nameVal.asString() : std::string();

  // One lifetime goes to the stored token and to both sets of cookies, so that they are given the
  // same term. The token is saved before the cookies that carry it are set.
  int64_t lifetime = sessionLifetimeFor(field(r, "remember"));
  std::string token = generateToken();
  saveSessionToken(db.get(), userID, token, lifetime);
  setAuthCookies(w, r, userID, username, token, lifetime);
  syncAdminAuthCookies(w, r, userID, username, tv::toInt64(col(row, "gid")), token, lifetime);

  writeAdminLog(r, "login_success");

  writeJSON(w, tv::Map{{"success", true},
                       {"message", "Login successful."},
                       {"redirect", localRedirectTarget(sanitizeAuthRedirect(field(r, "redirect"), "/user"), "/user")},
                       {"data", tv::Value::object({{"userid", userID}, {"username", username}})}});
}

// ---- registration ----

void doRegister(http::ResponseWriter& w, http::Request& r) {
  setJSONType(w);
  const bool debug = debugOn();
  if (auto oc = oauthReady(); oc && oc->DisableLocalRegisterEffective()) {
    return fail(w, "Registration is handled through the main site account.");
  }
  if (fromForeignSite(r)) return fail(w, kForeignSiteMessage);
  std::string username(str::trimSpace(field(r, "username")));
  std::string email(str::trimSpace(field(r, "email")));
  std::string password = field(r, "password");
  std::string confirm = field(r, "confirm_password");
  std::string ip = getClientIP(r);
  if (debug) log::info("[Register] received register request - IP: {}, Username: {}", ip, logSafe(username));

  if (username.empty()) {
    if (debug) log::info("[Register] validation failed: username is empty");
    return fail(w, "Username cannot be empty.");
  }
  // size() counts bytes, which equals characters for any name that also passes the next check, as
  // that allows ASCII only. Lengths 2 and 20 are both accepted.
  if (username.size() < 2 || username.size() > 20) {
    if (debug) log::info("[Register] validation failed: username length invalid: {}", username.size());
    return fail(w, "Username length must be between 2 and 20 characters.");
  }
  if (!validUsernameChars(username)) {
    if (debug) log::info("[Register] validation failed: invalid username format: {}", logSafe(username));
    return fail(w, "Username can only contain letters, digits and underscore.");
  }
  if (email.empty()) {
    if (debug) log::info("[Register] validation failed: email is empty");
    return fail(w, "Email cannot be empty.");
  }
  if (!isValidEmail(email) || emailHasMarkupCharacters(email)) {
    if (debug) log::info("[Register] validation failed: invalid email format: {}", logSafe(email));
    return fail(w, "Invalid email format.");
  }
  // A first, cheap test in bytes. The full rules of ValidatePassword run later, just before
  // hashing.
  if (password.size() < 6) return fail(w, "Password must be at least 6 characters.");
  if (password != confirm) return fail(w, "Passwords do not match.");

  // Placed after the field checks so that a typing mistake does not cost the captcha. A taken name
  // or email, found later, does.
  if (std::string msg = consumeFormCaptcha(r); !msg.empty()) {
    if (debug) log::info("[Register] captcha validation failed: {}", msg);
    return fail(w, msg);
  }

  auto db = db::GetDB();
  if (!db) {
    log::info("[Register] error: database connection failed - db is nil");
    return fail(w, "Database connection failed.");
  }
  if (debug) log::info("[Register] DB connected, start IP rate limit check - IP: {}", ip);
  const std::string users = db::GetTableName("users");

  // The count of this address's registrations and the insert are one step:
  // parallel registrations from one address wait for each other here.
  static KeyedSerializer perAddress;
  // Held until the function returns, so it also covers the insert and the early returns. The key
  // is the same full address that is stored in reg_ip and counted below; another form of it would
  // not guard the same rows.
  auto serialised = perAddress.hold(ip);

  int64_t now = nowUnix();
  // With now at 10000, since is 6400: a registration at 6400 no longer counts, one at 6401 does.
  int64_t since = now - kRegisterPerIPWindow;
  const std::string countSQL = "SELECT COUNT(*) AS count FROM " + users + " WHERE reg_ip = ? AND reg_time > ?";
  auto counted = db->GetRowPrepared(countSQL, {ip, since});
  if (!counted.err.ok()) {
    // Fails open: a broken count never blocks registration.
    log::info("[Register] IP rate limit check failed: {}, SQL: {}, IP: {}, Time: {}", counted.err.message(), countSQL,
              ip, since);
  } else {
    int64_t n = counted.value ? tv::toInt64(col(*counted.value, "count")) : 0;
    if (debug) log::info("[Register] IP rate check - IP: {}, registrations in 1h: {}", ip, n);
    // With a limit of 3, an address that has 2 recent accounts may create its third, and the next
    // try finds 3 and is refused.
    if (n >= kRegisterPerIPLimit) {
      log::info("[Register] IP rate limit triggered - IP: {}, count: {}", ip, n);
      return fail(w, "Too many registrations from this IP. Please try again later.");
    }
  }

  const std::string nameSQL = "SELECT userid FROM " + users + " WHERE username = ?";
  if (debug) log::info("[Register] checking if username exists: {}, SQL: {}", username, nameSQL);
  auto byName = db->GetRowPrepared(nameSQL, {username});
  // Unlike the count above, a failed lookup stops the registration.
  if (!byName.err.ok()) {
    log::info("[Register] check username failed - error: {}, SQL: {}, username={}", byName.err.message(), nameSQL,
              username);
    return fail(w, "System error, please try again later.");
  }
  if (byName.value) {
    if (debug) log::info("[Register] username already exists: {}", username);
    return fail(w, "This username is already taken.");
  }

  // These two lookups exist to give a clear message before the costly hash. They do not reserve
  // anything; the unique keys decide at the insert.
  const std::string emailSQL = "SELECT userid FROM " + users + " WHERE email = ?";
  if (debug) log::info("[Register] checking if email exists: {}, SQL: {}", logSafe(email), emailSQL);
  auto byEmail = db->GetRowPrepared(emailSQL, {email});
  if (!byEmail.err.ok()) {
    log::info("[Register] check email failed - error: {}, SQL: {}, email={}", byEmail.err.message(), emailSQL,
              logSafe(email));
    return fail(w, "System error, please try again later.");
  }
  if (byEmail.value) {
    if (debug) log::info("[Register] email already exists: {}", logSafe(email));
    return fail(w, "This email address is already registered.");
  }

  // A password the rules refuse is answered with the rule's own message.
  if (Error rule = security::ValidatePassword(password); !rule.ok()) {
    log::info("[Register] password hashing failed");
    return fail(w, rule.message());
  }
  std::string hash;
  // The password has already passed the rules, so a failure here is not the visitor's and gets the
  // general message.
  if (Error e = security::HashPassword(password, hash); !e.ok()) {
    log::info("[Register] password hashing failed");
    return fail(w, "System error, please try again later.");
  }

  std::string nickname = generateRandomNickname(db.get());
  if (debug) {
    log::info("[Register] ready to insert user - Username={}, Nickname={}, Email={}, IP={}", username, nickname,
              logSafe(email), ip);
  }
  // The last sign-in starts as 0 and empty and is filled by the update after the automatic
  // sign-in. reg_time and reg_ip are what the limit above counts, so they must hold the same now
  // and ip.
  auto ins = db->InsertPrepared(
      "INSERT INTO " + users +
          " (username, nickname, password, email, gid, reg_time, created_at, updated_at, reg_ip, last_login_time, "
          "last_login_ip) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '')",
      {username, nickname, hash, email, kNewUserGroup, now, now, now, ip});
  if (!ins.err.ok()) {
    log::info("[Register] insert user failed - error: {}", ins.err.message());
    // Two registrations racing for one name or address: the unique keys
    // refuse the second, which is answered as the checks above would.
    if (db::IsDuplicateKeyError(ins.err)) {
      if (std::string msg = takenMessage(*db, username, email); !msg.empty()) return fail(w, msg);
    }
    return fail(w, "Registration failed, please try again later.");
  }
  // The insert yields the new row's id, which the session and cookies below are tied to.
  int64_t userID = ins.value;
  if (debug) {
    log::info("[Register] user inserted: UserID={}", userID);
    log::info("[Register] starting auto login - UserID={}, Username={}", userID, username);
  }

  // The new account is signed in at once. No "remember" field is read here, so the token and
  // cookies get the default lifetime.
  std::string token = generateToken();
  saveSessionToken(db.get(), userID, token, kSessionLifetimeDefault);
  setAuthCookies(w, r, userID, username, token, kSessionLifetimeDefault);
  // An administrator may have used this browser before; those cookies must not stay beside the
  // session of the new account.
  clearAdminAuthCookies(w);

  const std::string lastSQL = "UPDATE " + users + " SET last_login_time = ?, last_login_ip = ? WHERE userid = ?";
  if (debug) {
    log::info("[Register] update last login info - SQL: {}, UserID={}, Time={}, IP={}", lastSQL, userID, now, ip);
  }
  // The account and its session exist by now, so a failure is logged and the reply still reports
  // success.
  if (auto up = db->UpdatePrepared(lastSQL, {now, ip, userID}); !up.err.ok()) {
    log::info("[Register] update last login info failed - error: {}, UserID={}", up.err.message(), userID);
  } else if (debug) {
    log::info("[Register] last login info updated - UserID={}", userID);
  }

  tv::Map reply{{"success", true},
                {"message", "Registration successful, you are now logged in."},
                {"redirect", "/user"}};
  if (debug) log::info("[Register] registration success, response: {}", json::encode(tv::Value(reply)));
  writeJSON(w, reply);
}

// ---- sign-out ----

void doLogout(http::ResponseWriter& w, http::Request& r) {
  // Checked before anything is cleared, so a refused request leaves the session and cookies as
  // they were.
  if (fromForeignSite(r)) {
    http::error(w, "Sign-out refused: the request came from another site.", 403);
    return;
  }
  bool fromMain = str::trimSpace(r.queryValue("from_main")) == "1";
  if (UserInfoPtr u = GetCurrentUser(r)) {
    clearSessionToken(u->UserID);
    // The session is gone: later lookups of this request see a guest.
    forgetSessionLookups(r);
  }
  // Done for guests too, so cookies left from a session that has already ended are removed.
  clearAuthCookies(w);
  clearAdminAuthCookies(w);
  writeAdminLog(r, "logout");

  // from_main=1 skips the trip to logout_url and ends at "/". The same happens without a ready
  // OAuth configuration or with a blank logout_url.
  if (!fromMain) {
    if (auto oc = oauthReady()) {
      std::string logoutURL(str::trimSpace(oc->logout_url));
      if (!logoutURL.empty()) {
        // The way back comes from the configuration, never from the Host header.
        auto cfg = core::GetConfig();
        std::string back = postLogoutReturnURL(cfg ? cfg->admin.site_url : "", oc->redirect_uri);
        if (!back.empty()) {
          // A logout_url that already has a query gets "&", one without gets "?". Escaping keeps
          // any "?" or "&" inside the return address from being read as part of the outer query.
          // Without a return address the redirect goes out with no parameter added.
          logoutURL += logoutURL.find('?') == std::string::npos ? "?" : "&";
          logoutURL += "post_logout_redirect_uri=" + url::queryEscape(back);
        }
        http::redirect(w, r, logoutURL, 302);
        return;
      }
    }
  }
  http::redirect(w, r, "/", 302);
}

// ---- dispatch ----

void AccountHandler(http::ResponseWriter& w, http::Request& r, const std::string& act) {
  // Actions are compared exactly, so "Login" is unknown and ends at the redirect below. Sign-out
  // takes any method and relies on the foreign-site check in doLogout.
  if (act == "login") {
    if (r.method == "POST") return doLogin(w, r);
    return showLoginPage(w, r);
  }
  if (act == "register") {
    if (r.method == "POST") return doRegister(w, r);
    return showRegisterPage(w, r);
  }
  if (act == "logout") return doLogout(w, r);
  if (act == "captcha") return generateCaptcha(w, r);
  if (act == "check_captcha") return checkCaptcha(w, r);
  http::redirect(w, r, "/login", 302);
}

}  // namespace tv::accounts
