// Sign-in, registration, sign-out, the captcha actions and the OAuth2 start
// against the running server and the test MariaDB. The server has no captcha
// font, so the pictures carry block glyphs, which the tests read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "security/password.h"
#include "support/captcha_solver.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::cookieAttrs;
using tvtest::cookieValue;
using tvtest::encodeForm;
using tvtest::Fields;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;
using tvtest::Session;
using tvtest::sessionOf;
using tvtest::setCookie;
using tvtest::TestServer;

namespace {

// The site fixture with the account actions: form posts, and captchas read
// back from their pictures.
class AccountServer : public tvtest::SiteFixture {
 protected:
  // Sends the fields as a form body and parses the JSON answer. The headers come by value, so the
  // content type goes into a copy, and login and registerUser can hand the same headers first to
  // solve and then to this.
  Reply post(const std::string& target, const Fields& fields, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return parseReply(srv().request("POST", target, headers, tvtest::encodeForm(fields)));
  }

  // Asks the server to compare a code without sending a form. A right check does not use the
  // captcha up, so solve can confirm a code here and a test can still post it; the refusal tests
  // also call this afterwards to see whether the captcha survived.
  Reply checkCaptcha(const std::string& key, const std::string& code) {
    return post("/login?act=check_captcha", {{"captcha", code}, {"captcha_key", key}});
  }

  // A fresh captcha under its own key, read from the picture.
  struct Solved {
    // The code is empty when solve found no match.
    std::string key, code;
  };
  // Fetches a picture under a new key, reads the possible codes from it and lets the server pick
  // the right one through checkCaptcha. The key returned is the one the server knows the picture
  // by, so key and code must be posted together.
  Solved solve(Headers headers = {}) {
    // The counter tells the solves of one process apart and the pid tells processes apart: in
    // process 4321 the first two keys are "t4321-0" and "t4321-1". Being atomic, it gives no
    // number twice even when threads solve at once.
    static std::atomic<int> seq{0};
    std::string sid = "t" + std::to_string(::getpid()) + "-" + std::to_string(seq++);
    headers = tvtest::withClientAddress(std::move(headers));
    // This has to stay the last header added: the retry below and the line after the loop reach
    // the session id through headers.back().
    headers.emplace_back("X-Session-ID", sid);
    // A picture that reads one way only when one comes within a few tries: a
    // captcha allows five comparisons, and each candidate tried is one.
    std::vector<std::string> candidates;
    // Stops at the first picture that reads one way. If none of the eight does, the loop ends with
    // the readings of the last one, and those are tried in turn.
    for (int attempt = 0; attempt < 8 && candidates.size() != 1; ++attempt) {
      // A retry needs a key of its own. The suffix is put on the first id, which stays unchanged
      // inside the loop, so the keys run "t4321-0", "t4321-0-1", "t4321-0-2" and the suffixes do
      // not pile up.
      if (attempt > 0) headers.back().second = sid + "-" + std::to_string(attempt);
      Reply r = parseReply(srv().request("GET", "/login?act=captcha", headers));
      // The server must take the id it was sent as the captcha's key, or the checks below would
      // ask about another captcha.
      EXPECT_EQ(r.json.get("key").text(), headers.back().second);
      std::string err;
      // The readings of the picture before belong to another key and would waste comparisons on
      // this one.
      candidates.clear();
      EXPECT_TRUE(tv::testsupport::SolveCaptchaDataURL(r.json.get("image").text(), candidates, &err)) << err;
    }
    // The candidates come from the last picture fetched, so its key replaces the first one before
    // they are tried.
    sid = headers.back().second;
    for (const auto& c : candidates) {
      if (checkCaptcha(sid, c).success()) return {sid, c};
    }
    // Marks the test failed but does not leave the function, so the caller goes on with an empty
    // code and its own checks fail too.
    ADD_FAILURE() << "no candidate matched";
    return {sid, ""};
  }

  // Signs in through the form: a captcha is solved first, then posted with the name and password,
  // both requests under the caller's headers. The extra fields follow the usual four; the session
  // test sends remember and redirect that way.
  Reply login(const std::string& user, const std::string& pass, Fields extra = {}, Headers headers = {}) {
    Solved c = solve(headers);
    Fields f = {{"username", user}, {"password", pass}, {"captcha", c.code}, {"captcha_key", c.key}};
    f.insert(f.end(), extra.begin(), extra.end());
    return post("/login", f, headers);
  }

  // Registers through the form with a captcha solved under the same headers. The password is sent
  // as its own confirmation too, so a test of differing passwords has to post the fields itself.
  Reply registerUser(const std::string& user, const std::string& email, const std::string& pass, Headers headers = {}) {
    Solved c = solve(headers);
    return post("/register",
                {{"username", user},
                 {"email", email},
                 {"password", pass},
                 {"confirm_password", pass},
                 {"captcha", c.code},
                 {"captcha_key", c.key}},
                headers);
  }
};

}  // namespace

// ---- captcha ----------------------------------------------------------------

TEST_F(AccountServer, CaptchaPictureKeyAndTheThreeCheckMessages) {
  // A fixed session id makes the key predictable: the answer must name the captcha "page-abc".
  HttpResponse h = srv().get("/login?act=captcha", {{"X-Session-ID", "page-abc"}});
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "application/json");
  Reply r = parseReply(h);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.json.get("key").text(), "page-abc");
  // A picture's answer has no message field, unlike the answers to a check.
  EXPECT_FALSE(r.json.contains("message"));
  std::string image = r.json.get("image").text();
  const std::string prefix = "data:image/png;base64,";
  // rfind with position 0 looks at the start of the text alone, so 0 here means that the image
  // begins with the prefix.
  ASSERT_EQ(image.rfind(prefix, 0), 0u);
  std::string png;
  // Cuts off the 22 characters of the prefix; what is left must decode as base64 before the size
  // of the picture can be looked at.
  ASSERT_TRUE(tv::crypto::base64Decode(image.substr(prefix.size()), png));
  int w = 0, hgt = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(tv::testsupport::DecodePNG(png, w, hgt, rgba));
  EXPECT_EQ(w, 160);
  EXPECT_EQ(hgt, 60);

  // Without the header the key is random: "c" and 32 hex digits.
  Reply anon = parseReply(srv().get("/login?act=captcha"));
  std::string key = anon.json.get("key").text();
  EXPECT_EQ(key.size(), 33u) << key;
  // The test connects from the loopback address, so finding that address in the key would mean
  // that the key is made from who asked.
  EXPECT_EQ(key.find("127.0.0.1"), std::string::npos) << key;

  Solved c = solve();
  EXPECT_EQ(checkCaptcha(c.key, "").message(), "Verification code cannot be empty.");
  // The code is right for another captcha, so this refusal comes from the key alone.
  EXPECT_EQ(checkCaptcha("no-such-key", c.code).message(), "Verification code has expired, please refresh.");
  // The fixed wrong code gives way to another when the picture happens to show "AAAA", so this
  // check cannot match by chance.
  std::string wrong = c.code == "AAAA" ? "BBBB" : "AAAA";
  Reply bad = checkCaptcha(c.key, wrong);
  EXPECT_FALSE(bad.success());
  EXPECT_EQ(bad.message(), "Verification code is incorrect.");
  // Right checks answer correct until the captcha's five comparisons are
  // spent (solve() used at least one).
  for (int i = 0; i < 2; ++i) {
    // The lower-case code must pass, so letter case does not count. When solve matched on its
    // first candidate, that comparison, the wrong code above and these two make four, which is why
    // the loop stops at two rounds.
    Reply ok = checkCaptcha(c.key, tv::str::toLower(c.code));
    EXPECT_TRUE(ok.success());
    EXPECT_EQ(ok.message(), "Verification code is correct.");
  }
}

// ---- sign-in ----------------------------------------------------------------

TEST_F(AccountServer, SignInRefusalsInTheirOrder) {
  // The password is stored as a bcrypt hash, so the legacy MD5 path plays no part in these cases.
  addUser("alice", "alice@example.com", bcrypt("Correct#Horse1"));
  // captchaLeft shows how far the server got. An empty field or a missing code is refused before
  // the captcha is used up; a case that reaches the password check has used it up, whatever the
  // password was.
  struct Case {
    const char* name;
    Fields fields;  // username/password; captcha added unless given
    bool withCaptcha;
    const char* message;
    bool captchaLeft;  // the captcha can still be used afterwards
  } cases[] = {
      {"empty password",
       {{"username", "alice"}, {"password", ""}},
       true,
       "Username and password cannot be empty.",
       true},
      {"blank name", {{"username", "  "}, {"password", "x"}}, true, "Username and password cannot be empty.", true},
      {"no captcha", {{"username", "alice"}, {"password", "x"}}, false, "Please enter the verification code.", true},
      {"unknown user",
       {{"username", "nobody"}, {"password", "Correct#Horse1"}},
       true,
       "Incorrect username or password.",
       false},
      {"wrong password",
       {{"username", "alice"}, {"password", "Correct#Horse2"}},
       true,
       "Incorrect username or password.",
       false},
      {"password with blanks",
       {{"username", "alice"}, {"password", " Correct#Horse1"}},
       true,
       "Incorrect username or password.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new captcha for each case, since half of the cases use theirs up.
    Solved cap = solve();
    Fields f = c.fields;
    // The case that sends no code has solved a captcha all the same, so that the check at the end
    // can show it was left alone.
    if (c.withCaptcha) {
      f.emplace_back("captcha", cap.code);
      f.emplace_back("captcha_key", cap.key);
    }
    Reply r = post("/login", f);
    // A refusal is still status 200: the outcome is in the JSON body, not in the HTTP status.
    EXPECT_EQ(r.http.status, 200);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(setCookie(r.http, "qm_token"), "");
    // Asks again with the right code: success means that the captcha is still there. For "empty
    // password" that is expected, for "wrong password" it is not.
    EXPECT_EQ(checkCaptcha(cap.key, cap.code).success(), c.captchaLeft);
  }
  // A wrong captcha uses the captcha up as well.
  Solved cap = solve();
  // Name and password are right here, so the refusal can come from the captcha alone.
  Reply r = post("/login", {{"username", "alice"},
                            {"password", "Correct#Horse1"},
                            {"captcha", cap.code == "AAAA" ? "BBBB" : "AAAA"},
                            {"captcha_key", cap.key}});
  EXPECT_EQ(r.message(), "Verification code is incorrect.");
  // The code is the right one now, so "expired" rather than "incorrect" shows that the captcha
  // itself is gone.
  EXPECT_EQ(checkCaptcha(cap.key, cap.code).message(), "Verification code has expired, please refresh.");

  // The three refused passwords reached the log, the unknown name's too:
  // known and unknown names cost the same work, so the answer's timing does
  // not tell which names exist.
  int failed = 0;
  // The comparison adds 0 or 1 for each record. Of the six cases, "unknown user", "wrong password"
  // and "password with blanks" reach the password check; the three field refusals and the wrong
  // captcha add no record.
  for (const auto& rec : adminLog()) failed += rec.get("act").text() == "login_failed";
  EXPECT_EQ(failed, 3);
}

// Signs one account in five ways and follows each sign-in through all it leaves behind: the
// answer, the cookies, the account's row and the activity log. The last step sends the cookies
// back to see that the server takes them as a session.
TEST_F(AccountServer, SignInStartsASessionWithItsCookies) {
  int64_t id = addUser("carol", "carol@example.com", bcrypt("Carol#Pass1"));
  // The remember values "on", "1" and "true" give 30 days (30 * 86400 = 2592000 seconds), while
  // "yes" and "On" give one day. A redirect that could lead to another host falls back to "/user";
  // browsers read a backslash after the first slash as a second slash. The Secure flag follows
  // X-Forwarded-Proto, whose value may be in upper case.
  struct Case {
    const char* login;
    const char* remember;
    const char* redirect;
    Headers headers;
    int64_t maxAge;
    const char* wantRedirect;
    bool secure;
  } cases[] = {
      {"carol", "on", "/docs/a?x=1", {}, 2592000, "/docs/a?x=1", false},
      {"carol@example.com", "yes", "", {}, 86400, "/user", false},
      {" carol ", "On", "//evil.com", {}, 86400, "/user", false},
      {"carol", "1", "https://evil.com/", {{"X-Forwarded-Proto", "HTTPS"}}, 2592000, "/user", true},
      {"carol", "true", "/\\evil", {}, 2592000, "/user", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login + std::string(" ") + c.remember);
    // The times before and after the request bracket the server's own clock reading, so the expiry
    // can be checked without knowing the exact second.
    int64_t before = ::time(nullptr);
    Reply r = login(c.login, "Carol#Pass1", {{"remember", c.remember}, {"redirect", c.redirect}}, c.headers);
    int64_t after = ::time(nullptr);
    ASSERT_TRUE(r.success()) << r.http.body;
    EXPECT_EQ(r.message(), "Login successful.");
    EXPECT_EQ(r.json.get("redirect").text(), c.wantRedirect);
    EXPECT_EQ(r.json.get("data").get("userid"), tv::Value(id));
    // The answer gives the account's stored name, also when the visitor typed the email address or
    // put blanks around the name.
    EXPECT_EQ(r.json.get("data").get("username").text(), "carol");

    std::string age = "Max-Age=" + std::to_string(c.maxAge);
    std::string sec = c.secure ? "; Secure" : "";
    EXPECT_EQ(cookieAttrs(r.http, "qm_token"), "; Path=/; " + age + "; HttpOnly" + sec + "; SameSite=Lax");
    EXPECT_EQ(cookieAttrs(r.http, "qm_uid"), "; Path=/; " + age + "; HttpOnly" + sec + "; SameSite=Lax");
    // qm_uname is the one of the three without HttpOnly, so scripts on the page can read the name;
    // the token and the id stay out of their reach.
    EXPECT_EQ(cookieAttrs(r.http, "qm_uname"), "; Path=/; " + age + sec + "; SameSite=Lax");
    EXPECT_EQ(cookieValue(r.http, "qm_uid"), std::to_string(id));
    EXPECT_EQ(cookieValue(r.http, "qm_uname"), "carol");
    // Not the administrator: admin cookies left in the browser are deleted.
    EXPECT_EQ(setCookie(r.http, "qm_admin_token"), "qm_admin_token=; Path=/admin; Max-Age=0");
    EXPECT_EQ(setCookie(r.http, "qm_admin_uid"), "qm_admin_uid=; Path=/admin; Max-Age=0");
    // Lifetime is stated by Max-Age alone, and without a Domain attribute a browser sends the
    // cookie back just to the host that set it.
    for (const auto& v : r.http.headerValues("Set-Cookie")) {
      EXPECT_EQ(v.find("Expires"), std::string::npos) << v;
      EXPECT_EQ(v.find("Domain"), std::string::npos) << v;
    }

    std::string token = cookieValue(r.http, "qm_token");
    EXPECT_EQ(token.size(), 44u);
    // Read again in each round, since each sign-in writes a new token, expiry and login time into
    // the same row.
    tv::Map u = row(id);
    // The row keeps only the token's digest.
    EXPECT_EQ(u["login_token"].text(), tv::crypto::sha256Hex(token));
    // The session ends lifetime seconds after the sign-in.
    int64_t expires = tv::toInt64(u["token_expire_at"]);
    // For a request sent at second 1000 and answered at 1001 with a lifetime of 86400, the stored
    // expiry must lie between 87400 and 87401.
    EXPECT_TRUE(expires >= before + c.maxAge && expires <= after + c.maxAge) << expires;
    EXPECT_EQ(u["last_login_ip"].text(), "127.0.0.1");
    EXPECT_GE(tv::toInt64(u["last_login_time"]), before);
    // The activity record names the account that signed in, however the
    // name was typed.
    auto record = adminLog();
    // Fatal on purpose: back() on an empty log would be undefined behaviour.
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back().get("act").text(), "login_success");
    EXPECT_EQ(record.back().get("username").text(), "carol");
    // The cookies of this answer are sent back as a browser would send them, which ties the token
    // in the cookie to the digest in the row.
    EXPECT_TRUE(signedIn(sessionOf(r.http).header()));
  }
  auto log = adminLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().get("act").text(), "login_success");
  EXPECT_EQ(log.back().get("path").text(), "/login");
}

// The admin cookies need both the configured name and group 1. One sign-in has both, the second
// has the group without the name, and the third has the name after its group was changed.
TEST_F(AccountServer, AdminCookiesOnlyForTheConfiguredAdministratorOfGroupOne) {
  // The last argument is the account's group.
  int64_t adminID = addUser(kAdminName, "admin@example.com", bcrypt("Admin#Pass1"), 1);
  addUser("groupone", "g1@example.com", bcrypt("Group#Pass1"), 1);
  Reply r = login(kAdminName, "Admin#Pass1");
  ASSERT_TRUE(r.success()) << r.http.body;
  std::string token = cookieValue(r.http, "qm_token");
  // The console's cookie carries the same token as the site's cookie; what differs is the path it
  // is sent to.
  EXPECT_EQ(cookieValue(r.http, "qm_admin_token"), token);
  // No remember field was sent, so the admin cookies get the one-day lifetime as well.
  EXPECT_EQ(cookieAttrs(r.http, "qm_admin_token"), "; Path=/admin; Max-Age=86400; HttpOnly; SameSite=Lax");
  EXPECT_EQ(cookieValue(r.http, "qm_admin_uid"), std::to_string(adminID));
  EXPECT_EQ(cookieAttrs(r.http, "qm_admin_uid"), "; Path=/admin; Max-Age=86400; HttpOnly; SameSite=Lax");

  // Group 1 alone is not enough.
  Reply other = login("groupone", "Group#Pass1");
  ASSERT_TRUE(other.success());
  // The sign-in itself succeeds; the answer deletes the admin cookies instead of setting them.
  EXPECT_EQ(setCookie(other.http, "qm_admin_token"), "qm_admin_token=; Path=/admin; Max-Age=0");

  // Nor is the name outside group 1.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE tv_users SET gid = 4 WHERE userid = ?", {adminID}).ok());
  // The account is the one that got admin cookies a moment ago, so the group must be read anew at
  // each sign-in.
  Reply moved = login(kAdminName, "Admin#Pass1");
  ASSERT_TRUE(moved.success());
  EXPECT_EQ(setCookie(moved.http, "qm_admin_token"), "qm_admin_token=; Path=/admin; Max-Age=0");
}

// An account's row has room for one token digest, so a new sign-in overwrites the digest that the
// earlier session depends on.
TEST_F(AccountServer, ASecondSignInEndsTheFirstSession) {
  addUser("dave", "dave@example.com", bcrypt("Dave#Pass1"));
  Reply first = login("dave", "Dave#Pass1");
  ASSERT_TRUE(first.success());
  Session a = sessionOf(first.http);
  // The first session has to work at this point, or its failure further down would prove nothing.
  ASSERT_TRUE(signedIn(a.header()));
  // The email address leads to the same account as the name, so this replaces the first token
  // rather than starting a session for someone else.
  Reply second = login("dave@example.com", "Dave#Pass1");
  ASSERT_TRUE(second.success());
  Session b = sessionOf(second.http);
  EXPECT_NE(a.token, b.token);
  EXPECT_FALSE(signedIn(a.header()));
  EXPECT_TRUE(signedIn(b.header()));
}

// Three accounts start with a bare MD5 digest as their password. A sign-in with the right password
// replaces the digest with a bcrypt hash if the password rules accept that password; otherwise the
// digest stays as it is.
TEST_F(AccountServer, LegacyMD5HashIsUpgradedAtSignIn) {
  int64_t strong = addUser("legacy", "legacy@example.com", tv::crypto::md5Hex("Legacy#Pass1"));
  int64_t weak = addUser("legacyweak", "weak@example.com", tv::crypto::md5Hex("123456"));
  // The digest is right but for its letter case, so a refusal of this account can come from the
  // case alone.
  int64_t upper = addUser("legacyupper", "upper@example.com", tv::str::toUpper(tv::crypto::md5Hex("Upper#Pass1")));

  ASSERT_TRUE(login("legacy", "Legacy#Pass1").success());
  std::string stored = row(strong)["password"].text();
  // bcrypt hashes begin with "$2", which a hexadecimal digest cannot, so the prefix tells the two
  // formats apart.
  EXPECT_EQ(stored.rfind("$2", 0), 0u) << stored;
  EXPECT_TRUE(tv::security::VerifyPassword("Legacy#Pass1", stored));
  // The new hash works for the next sign-in.
  EXPECT_TRUE(login("legacy", "Legacy#Pass1").success());

  // A legacy password that the rules refuse signs in and stays MD5.
  ASSERT_TRUE(login("legacyweak", "123456").success());
  // The digest is compared in full: the sign-in must leave the stored value exactly as it was.
  EXPECT_EQ(row(weak)["password"].text(), tv::crypto::md5Hex("123456"));

  // An upper-case digest never matches.
  EXPECT_EQ(login("legacyupper", "Upper#Pass1").message(), "Incorrect username or password.");
  // Still the 32 hexadecimal digits of MD5, so the refused sign-in did not rewrite the stored
  // value.
  EXPECT_EQ(row(upper)["password"].text().size(), 32u);
}

TEST_F(AccountServer, DisabledAccountCannotSignIn) {
  // The last two arguments are group 4 and status 0, the status that bars the account from signing
  // in.
  int64_t id = addUser("erin", "erin@example.com", bcrypt("Erin#Pass1"), 4, 0);
  Reply r = login("erin", "Erin#Pass1");
  EXPECT_FALSE(r.success());
  // The password is right, yet the message is the one for a wrong password, so the answer does not
  // tell that the account exists but is disabled.
  EXPECT_EQ(r.message(), "Incorrect username or password.");
  EXPECT_EQ(setCookie(r.http, "qm_token"), "");
  tv::Map u = row(id);
  // The refusal must leave the row untouched: no token was stored and no login time was recorded.
  EXPECT_TRUE(u["login_token"].isNull());
  EXPECT_EQ(tv::toInt64(u["last_login_time"]), 0);
  // Enabled again, the same password works.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE tv_users SET status = 1 WHERE userid = ?", {id}).ok());
  EXPECT_TRUE(login("erin", "Erin#Pass1").success());
}

// Sends a password in the query string as well as in the form and looks for it in the log, since
// the record of a failed sign-in includes the request's query.
TEST_F(AccountServer, PasswordsInTheQueryNeverReachTheAdminLog) {
  addUser("frank", "frank@example.com", bcrypt("Frank#Pass1"));
  Solved c = solve();
  // "%23" decodes to "#", so the query holds the same "Hunter#22" as the form. It is not frank's
  // password, and the sign-in is recorded as failed.
  Reply r = post("/login?password=Hunter%2322&pwd=x",
                 {{"username", "frank"}, {"password", "Hunter#22"}, {"captcha", c.code}, {"captcha_key", c.key}});
  EXPECT_EQ(r.message(), "Incorrect username or password.");
  // The raw file is searched rather than the parsed records, so the password would be found in
  // whatever field it stood.
  std::string file = srv().readFile("cache/admin_log/admin.log");
  // "Hunter" stands before the encoded character, so the search finds the password in its encoded
  // and in its decoded form.
  EXPECT_EQ(file.find("Hunter"), std::string::npos) << file;
  auto log = adminLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().get("act").text(), "login_failed");
  // The parameter names stay readable and their values are masked, for "password" and for the
  // short "pwd" alike.
  EXPECT_EQ(log.back().get("query").text(), "password=***&pwd=***");
  // The name typed into the form is not recorded either: a visitor who failed to sign in is logged
  // as a guest.
  EXPECT_EQ(log.back().get("username").text(), "guest");
  EXPECT_EQ(log.back().get("is_suspicious"), tv::Value(false));
}

// ---- registration -------------------------------------------------------------

TEST_F(AccountServer, RegistrationRefusals) {
  // The one account that exists beforehand, for the cases that collide with its name or its email
  // address.
  addUser("taken", "taken@example.com", bcrypt("Taken#Pass1"));
  const std::string name20(20, 'a'), name21(21, 'a');
  // The cases follow the order of the server's checks: name, email, password length and
  // confirmation come first and leave the captcha usable. A taken name, a taken address and the
  // password rules are looked at after the captcha, so it is used up by then. "TAKEN" against the
  // stored "taken" shows that names collide whatever their letter case.
  struct Case {
    std::string username, email, password, confirm;
    const char* message;
    bool captchaLeft;
  } cases[] = {
      {"", "x@example.com", "Secret#1", "Secret#1", "Username cannot be empty.", true},
      {"   ", "x@example.com", "Secret#1", "Secret#1", "Username cannot be empty.", true},
      {"a", "x@example.com", "Secret#1", "Secret#1", "Username length must be between 2 and 20 characters.", true},
      {name21, "x@example.com", "Secret#1", "Secret#1", "Username length must be between 2 and 20 characters.", true},
      {"jos\xc3\xa9", "x@example.com", "Secret#1", "Secret#1",
       "Username can only contain letters, digits and underscore.", true},
      {"a-b", "x@example.com", "Secret#1", "Secret#1", "Username can only contain letters, digits and underscore.",
       true},
      {"newbie", "", "Secret#1", "Secret#1", "Email cannot be empty.", true},
      {"newbie", "x@y", "Secret#1", "Secret#1", "Invalid email format.", true},
      {"newbie", "@example.com", "Secret#1", "Secret#1", "Invalid email format.", true},
      {"newbie", "x@example.com", "12345", "12345", "Password must be at least 6 characters.", true},
      {"newbie", "x@example.com", "Secret#1", "Secret#2", "Passwords do not match.", true},
      {"TAKEN", "x@example.com", "Secret#1", "Secret#1", "This username is already taken.", false},
      {"newbie", "taken@example.com", "Secret#1", "Secret#1", "This email address is already registered.", false},
      // The rules' own message for a password they refuse, in the request's language.
      {"newbie", "x@example.com", " Password ", " Password ",
       "This password is too easy to guess, please choose a safer one.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.email + " / " + c.password);
    // One captcha for each case; the last three cases use theirs up.
    Solved cap = solve();
    Reply r = post("/register", {{"username", c.username},
                                 {"email", c.email},
                                 {"password", c.password},
                                 {"confirm_password", c.confirm},
                                 {"captcha", cap.code},
                                 {"captcha_key", cap.key}});
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(setCookie(r.http, "qm_token"), "");
    // The same probe as in the sign-in test: the right code passes if the refusal came before the
    // captcha was taken, and fails if it came after.
    EXPECT_EQ(checkCaptcha(cap.key, cap.code).success(), c.captchaLeft);
  }
  // Field checks come before the captcha: without one, a field error still shows.
  Reply r = post("/register", {{"username", "x"}, {"email", "x@example.com"}});
  // Password and captcha are missing too, but the one-character name is complained about first.
  EXPECT_EQ(r.message(), "Username length must be between 2 and 20 characters.");
  r = post(
      "/register",
      {{"username", "newbie"}, {"email", "x@example.com"}, {"password", "Secret#1"}, {"confirm_password", "Secret#1"}});
  // With the four fields in order, the missing captcha is the next thing the server asks for.
  EXPECT_EQ(r.message(), "Please enter the verification code.");
  auto count = db().GetOnePrepared("SELECT COUNT(*) FROM tv_users");
  // The account added at the start is still alone in the table, so none of the refused posts left
  // a row behind.
  EXPECT_EQ(tv::toInt64(count.value), 1);
  // No registration, no log entry.
  EXPECT_FALSE(srv().fileExists("cache/admin_log/admin.log"));
}

// The texts of the password rules are translated after the Accept-Language header, while the
// form's own length check has one English text. The same name and address can be used throughout
// because no post here creates an account.
TEST_F(AccountServer, PasswordRuleTextsFollowTheRequestLanguage) {
  struct Case {
    const char* acceptLanguage;
    const char* weak;
    const char* longOne;
  } cases[] = {
      {"en", "This password is too easy to guess, please choose a safer one.",
       "The password is too long (at most 72 bytes)."},
      {"zh-CN,zh;q=0.9", "密码过于简单，请换一个更安全的密码", "密码过长（不超过 72 字节）"},
  };
  // One byte over the limit of 72, so the length is the smallest that must be refused.
  const std::string tooLong(73, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptLanguage);
    Headers lang = {{"Accept-Language", c.acceptLanguage}};
    // "Password" has eight characters and passes the form's minimum of six, so it gets as far as
    // the rules whose text is translated.
    EXPECT_EQ(registerUser("newbie", "x@example.com", "Password", lang).message(), c.weak);
    EXPECT_EQ(registerUser("newbie", "x@example.com", tooLong, lang).message(), c.longOne);
  }
  // The form's own checks stay English whatever the language.
  EXPECT_EQ(registerUser("newbie", "x@example.com", "12345", {{"Accept-Language", "zh-CN"}}).message(),
            "Password must be at least 6 characters.");
}

// Starts sessions without the sign-in form and ends them through the browser helper, which keeps
// cookies between requests and drops those the server deletes. The first half covers a plain
// account, the second the administrator with the console's cookies as well.
TEST_F(AccountServer, SeededSessionsEndThroughTheBrowser) {
  int64_t id = addUser("dora", "dora@example.com", bcrypt("Dora#Pass1"));
  Browser user(srv());
  Session s = seedSession(id, "dora");
  user.signInAs(s);
  // Shows that the seeded session is accepted, so that its end below means something.
  EXPECT_TRUE(signedIn(s.header()));
  EXPECT_EQ(user.get("/logout").status, 302);
  EXPECT_EQ(user.cookie("qm_token"), "");  // deleted by Max-Age=0
  // The header kept in s still carries the old token although the browser has dropped its cookies,
  // so this shows that the server itself ended the session.
  EXPECT_FALSE(signedIn(s.header()));
  EXPECT_TRUE(row(id)["login_token"].isNull());

  Browser admin(srv());
  Session a = adminSession();
  // The flag gives the browser the admin cookies too, so that the sign-out has both sets to
  // delete.
  admin.signInAs(a, true);
  EXPECT_TRUE(signedIn(a.adminHeader()));
  EXPECT_EQ(admin.get("/logout").status, 302);
  EXPECT_TRUE(admin.cookies().empty()) << "session and admin cookies all deleted";
}

// Registers one account and checks the answer, the cookies and the new row against each other,
// then uses the session and finally signs in afresh with the same password.
TEST_F(AccountServer, RegistrationCreatesTheAccountAndSignsIn) {
  // Twenty characters is the longest name allowed, so this also covers the upper end of the range.
  const std::string name(20, 'z');
  int64_t before = ::time(nullptr);
  // With the blanks the name is 22 characters long; it passes because they are trimmed before the
  // length is checked. The email address is trimmed in the same way.
  Reply r = registerUser(" " + name + " ", " z@example.com ", "Zeta#Pass1",
                         {{"Cookie", "qm_admin_token=old; qm_admin_uid=9"}});
  int64_t after = ::time(nullptr);
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Registration successful, you are now logged in.");
  EXPECT_EQ(r.json.get("redirect").text(), "/user");
  EXPECT_FALSE(r.json.contains("data"));
  // Registration starts a session of one day; the helper sends no remember field.
  EXPECT_EQ(cookieAttrs(r.http, "qm_token"), "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
  EXPECT_EQ(cookieValue(r.http, "qm_uname"), name);
  // The request brought old admin cookies along, and a new account must not go on carrying them.
  EXPECT_EQ(setCookie(r.http, "qm_admin_token"), "qm_admin_token=; Path=/admin; Max-Age=0");

  tv::Map u = rowByName(name);
  EXPECT_EQ(u["email"].text(), "z@example.com");
  // A new account lands in group 4 and is enabled at once (status 1).
  EXPECT_EQ(tv::toInt64(u["gid"]), 4);
  EXPECT_EQ(tv::toInt64(u["status"]), 1);
  EXPECT_EQ(u["reg_ip"].text(), "127.0.0.1");
  EXPECT_EQ(u["last_login_ip"].text(), "127.0.0.1");
  EXPECT_GE(tv::toInt64(u["reg_time"]), before);
  EXPECT_EQ(tv::toInt64(u["created_at"]), tv::toInt64(u["reg_time"]));
  // Registration is also the first sign-in, so the three times in the row must be the same second.
  EXPECT_EQ(tv::toInt64(u["last_login_time"]), tv::toInt64(u["reg_time"]));
  std::string nick = u["nickname"].text();
  // "User_" takes five characters, which leaves six for the part that follows it.
  EXPECT_EQ(nick.size(), 11u);
  EXPECT_EQ(nick.rfind("User_", 0), 0u) << nick;
  EXPECT_TRUE(tv::security::VerifyPassword("Zeta#Pass1", u["password"].text()));
  // The cookie must name the row that was just created, so the id is compared with the database
  // and not with the answer.
  EXPECT_EQ(cookieValue(r.http, "qm_uid"), u["userid"].text());
  int64_t expires = tv::toInt64(u["token_expire_at"]);
  EXPECT_TRUE(expires >= before + 86400 && expires <= after + 86400) << expires;

  Session s = sessionOf(r.http);
  // The session from the registration works without a separate sign-in.
  EXPECT_TRUE(signedIn(s.header()));
  // A signed-in visitor of the registration page goes to the user centre.
  HttpResponse page = srv().get("/register", {{"Cookie", s.header()}});
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.header("Location"), "/user");
  // And the new account signs in with its password.
  EXPECT_TRUE(login(name, "Zeta#Pass1").success());
}

// Three accounts from one address are accepted and a fourth within the hour is refused. The count
// depends on the reg_time of the account rows, which lets the test move time by changing a row
// instead of waiting.
TEST_F(AccountServer, AtMostThreeRegistrationsPerAddressAndHour) {
  // The forwarded address stands for the client, so several clients can be played from one
  // machine.
  Headers from = {{"X-Forwarded-For", "203.0.113.50"}};
  for (int i = 0; i < 3; ++i) {
    Reply r = registerUser("rate" + std::to_string(i), "rate" + std::to_string(i) + "@example.com", "Rate#Pass1", from);
    // Fatal, since the limit is only reached when the three registrations before it have gone
    // through.
    ASSERT_TRUE(r.success()) << i << " " << r.http.body;
  }
  Reply fourth = registerUser("rate3", "rate3@example.com", "Rate#Pass1", from);
  EXPECT_EQ(fourth.message(), "Too many registrations from this IP. Please try again later.");
  // Another address is not affected.
  EXPECT_TRUE(
      registerUser("other0", "other0@example.com", "Rate#Pass1", {{"X-Forwarded-For", "203.0.113.51"}}).success());
  // 3600 seconds after the first of the three, that one no longer counts.
  int64_t now = ::time(nullptr);
  // Moves the first registration to the very edge of the hour. Two of the three are left in the
  // window, so there is room for one more.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE tv_users SET reg_time = ? WHERE username = 'rate0'", {now - 3600}).ok());
  // The same name, email and address as the refused fourth try: the refusal had reserved nothing.
  Reply later = registerUser("rate3", "rate3@example.com", "Rate#Pass1", from);
  EXPECT_TRUE(later.success()) << later.http.body;
  EXPECT_EQ(rowByName("rate3")["reg_ip"].text(), "203.0.113.50");
  // The server's log still holds the refused try, with the three registrations it had counted at
  // that moment.
  EXPECT_NE(srv().log().find("[Register] IP rate limit triggered - IP: 203.0.113.50, count: 3"), std::string::npos)
      << srv().log();
}

// Six requests ask for the same name at once, so several may find it free before one of them is
// stored. Whatever the timing, one must win and the others must get the ordinary message rather
// than a database error.
TEST_F(AccountServer, RacingRegistrationsForOneNameGetTheTakenMessage) {
  constexpr int kRacers = 6;
  std::vector<Solved> caps;
  // The captchas are solved before the threads start, so that the threads spend their time on the
  // registration and meet there.
  for (int i = 0; i < kRacers; ++i) caps.push_back(solve());
  // Sized in advance: each thread writes its own element and the vector does not grow, so no lock
  // is needed.
  std::vector<Reply> replies(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    // The index is captured by value, since the loop changes its own copy while the threads run;
    // the rest is shared by reference and outlives them because of the join below.
    threads.emplace_back([&, i] {
      // Distinct addresses keep the per-address limit out of the way.
      Headers h = {{"Content-Type", "application/x-www-form-urlencoded"},
                   {"X-Forwarded-For", "198.51.100." + std::to_string(i + 1)}};
      replies[i] = parseReply(srv().request("POST", "/register", h,
                                            encodeForm({{"username", "racer"},
                                                        {"email", "racer" + std::to_string(i) + "@example.com"},
                                                        {"password", "Racer#Pass1"},
                                                        {"confirm_password", "Racer#Pass1"},
                                                        {"captcha", caps[i].code},
                                                        {"captcha_key", caps[i].key}})));
    });
  }
  // The replies may be read after this point and not before: join makes the threads' writes
  // visible here.
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& r : replies) {
    // The email addresses differ from racer to racer, so the name is the one thing they can lose
    // over.
    if (r.success()) ++ok;
    else EXPECT_EQ(r.message(), "This username is already taken.");
  }
  EXPECT_EQ(ok, 1);
}

// ---- sign-out ---------------------------------------------------------------

TEST_F(AccountServer, SignOutEndsEverySessionAndClearsEveryCookie) {
  // The configured administrator in group 1, so that the sign-in sets the admin cookies and the
  // sign-out has both kinds to clear.
  int64_t id = addUser(kAdminName, "admin@example.com", bcrypt("Admin#Pass1"), 1);
  Reply in = login(kAdminName, "Admin#Pass1");
  ASSERT_TRUE(in.success());
  Session s = sessionOf(in.http);
  // The session must be live first; otherwise its end below would pass without a sign-out.
  ASSERT_TRUE(signedIn(s.header()));

  HttpResponse out = srv().get("/logout", {{"Cookie", s.adminHeader()}});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"), "/");
  // A browser replaces a cookie only when name and path match, so the deletions repeat the paths
  // the cookies were set with: "/" for these three and "/admin" for the console's two.
  EXPECT_EQ(setCookie(out, "qm_token"), "qm_token=; Path=/; Max-Age=0");
  EXPECT_EQ(setCookie(out, "qm_uid"), "qm_uid=; Path=/; Max-Age=0");
  EXPECT_EQ(setCookie(out, "qm_uname"), "qm_uname=; Path=/; Max-Age=0");
  EXPECT_EQ(setCookie(out, "qm_admin_token"), "qm_admin_token=; Path=/admin; Max-Age=0");
  EXPECT_EQ(setCookie(out, "qm_admin_uid"), "qm_admin_uid=; Path=/admin; Max-Age=0");
  tv::Map u = row(id);
  // Token and expiry are both cleared in the row, so a copy of the token kept elsewhere opens
  // nothing any more.
  EXPECT_TRUE(u["login_token"].isNull());
  EXPECT_TRUE(u["token_expire_at"].isNull());
  // Sends the old cookies once more, as a browser that ignored the deletions would.
  EXPECT_FALSE(signedIn(s.header()));

  auto log = adminLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().get("act").text(), "logout");
  EXPECT_EQ(log.back().get("username").text(), "guest");  // the token was cleared first

  // A visitor's sign-out answers the same way.
  HttpResponse anon = srv().request("POST", "/logout?from_main=1");
  EXPECT_EQ(anon.status, 302);
  EXPECT_EQ(anon.header("Location"), "/");
  EXPECT_EQ(setCookie(anon, "qm_token"), "qm_token=; Path=/; Max-Age=0");
}

// Fills the log with one real record and then signs out many times without a live session. If
// those sign-outs were recorded, they would push the real record out.
TEST_F(AccountServer, SignOutsThatEndNoSessionWriteNoRecord) {
  addUser("gina", "gina@example.com", bcrypt("Gina#Pass1"));
  ASSERT_TRUE(login("gina", "Gina#Pass1").success());
  // The whole log is kept as text: once old records make way for new ones, the number of records
  // alone could stay the same while their content changed.
  const std::string before = tv::json::encode(tv::Value(adminLog()));
  ASSERT_EQ(adminLog().size(), 1u) << before;
  // More anonymous sign-outs than the log keeps records, in every form.
  const Headers kinds[] = {
      {},
      {{"Cookie", "qm_token=stale; qm_uid=1; qm_uname=gina"}},
      {{"Cookie", "qm_admin_token=stale; qm_admin_uid=1"}},
  };
  // Twelve rounds cover the mix of forms: rounds 0, 4 and 8 are POSTs and meet the three kinds of
  // cookies in turn (0, 4 and 8 modulo 3 are 0, 1 and 2). The GETs alternate between the two
  // targets.
  for (int i = 0; i < 12; ++i) {
    const char* target = i % 2 ? "/logout" : "/logout?from_main=1";
    HttpResponse out = srv().request(i % 4 ? "GET" : "POST", target, kinds[i % 3]);
    EXPECT_EQ(out.status, 302) << i;
    EXPECT_EQ(out.header("Location"), "/") << i;
  }
  // Equal text means that no record was added, dropped or altered, even by the stale cookies that
  // carry gina's name.
  EXPECT_EQ(tv::json::encode(tv::Value(adminLog())), before);
}

// ---- pages and routes -----------------------------------------------------------

TEST_F(AccountServer, PagesRedirectTargetsAndUnknownActs) {
  addUser("gina", "gina@example.com", bcrypt("Gina#Pass1"));
  // A signed-in visitor of the sign-in page is sent straight on, which makes the Location header
  // show what the server thinks of a redirect target.
  Session s = sessionOf(login("gina", "Gina#Pass1").http);
  // The targets are percent-encoded as they stand in a query: "%2Fdocs%2Fa%3Fx%3D1" arrives as
  // "/docs/a?x=1" and is kept. Two slashes, a slash and a backslash, a full URL and a path holding
  // a tab ("%09") are replaced with "/user".
  struct Case {
    const char* redirect;
    const char* location;
  } cases[] = {
      {"", "/user"},
      {"%2Fdocs%2Fa%3Fx%3D1", "/docs/a?x=1"},
      {"%2F%2Fevil.com", "/user"},
      {"%252F%252Fevil.com", "/user"},  // a percent-encoded pair of slashes, decoded once more
      {"%2F%5Cevil", "/user"},
      {"https%3A%2F%2Fevil.com%2F", "/user"},
      {"%2Fa%09b", "/user"},
  };
  for (const auto& c : cases) {
    HttpResponse h = srv().get(std::string("/login?redirect=") + c.redirect, {{"Cookie", s.header()}});
    EXPECT_EQ(h.status, 302) << c.redirect;
    EXPECT_EQ(h.header("Location"), c.location) << c.redirect;
  }

  // An unknown act, or the account page without one, leads a visitor to the sign-in page instead
  // of an error.
  for (const char* target : {"/account", "/register?act=other", "/account?act=nothing"}) {
    HttpResponse h = srv().get(target);
    EXPECT_EQ(h.status, 302) << target;
    EXPECT_EQ(h.header("Location"), "/login") << target;
  }

  // The pages for a visitor, in both languages; an OAuth2 error code shows its text.
  struct PageCase {
    // Sent as Accept-Language, so each page is asked for in both languages and must show its own
    // translated texts.
    const char* lang;
    const char* page;
    std::vector<std::string> texts;  // translated texts the page must show
  } pages[] = {
      {"en",
       "/login",
       {"Welcome back", "Verification code", "Keep me signed in for 30 days", "All rights reserved.",
        "Single sign-on is not available right now."}},
      {"en",
       "/register",
       {"Create your account", "Confirm password", "2 to 20 letters, digits or underscores.", "All rights reserved.",
        "Single sign-on is not available right now."}},
      {"zh-cn", "/login", {"欢迎回来", "验证码", "30 天内保持登录", "保留所有权利。", "统一登录暂不可用"}},
      {"zh-cn", "/register", {"创建您的账号", "确认密码", "2 到 20 个字母", "保留所有权利。", "统一登录暂不可用"}},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.page);
    // The error code is one the page knows, so its text must appear next to the local form and not
    // in place of it.
    HttpResponse h = srv().get(std::string(c.page) + "?err=oauth_failed", {{"Accept-Language", c.lang}});
    ASSERT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(h.body.find("data-tv-auth="), std::string::npos);
    EXPECT_NE(h.body.find("data-tv-oauth-error"), std::string::npos);
    EXPECT_NE(h.body.find("/static/js/auth.js"), std::string::npos);
    EXPECT_NE(h.body.find("/static/css/auth.css"), std::string::npos);
    for (const auto& t : c.texts) EXPECT_NE(h.body.find(t), std::string::npos) << t;
  }
  HttpResponse plain = srv().get("/login?err=something&redirect=%2Fdocs");
  // An unknown error code shows nothing, so the page does not repeat arbitrary text from its
  // address.
  EXPECT_EQ(plain.body.find("data-tv-oauth-error"), std::string::npos);
  // The target is decoded and kept in the form, so that the sign-in post carries it on.
  EXPECT_NE(plain.body.find("name=\"redirect\" value=\"/docs\""), std::string::npos);
  EXPECT_NE(plain.body.find("<title>Sign in"), std::string::npos);
}

// ---- OAuth2 -------------------------------------------------------------------

class OAuthServer : public AccountServer {
 protected:
  // Switches the fixture's server to provider sign-in with the local forms turned off. Some values
  // have blanks around them, and the authorize URL already holds a prompt, a state and a scope:
  // the tests below check that the blanks are trimmed and that the flow's own state and scope win.
  tv::Map extraConfig() const override {
    return {{"oauth2",
             tv::Value::object({{"enabled", true},
                                {"provider", " acme "},
                                {"client_id", " cid-1 "},
                                {"client_secret", "s3cret"},
                                {"authorize_url", " https://sso.example/authorize?prompt=login&state=old&scope=x "},
                                {"token_url", "https://sso.example/token"},
                                {"userinfo_url", "https://sso.example/me"},
                                {"redirect_uri", "http://127.0.0.1/oauth/callback"},
                                {"logout_url", "https://sso.example/logout?x=1"},
                                {"disable_local_login", true},
                                {"disable_local_register", true}})}};
  }
};

// Follows the start of the flow from the pages and from /oauth/start. The provider's URL, the
// state inside it and the cookies that remember the state, the intent and the way back have to
// agree, since the callback has nothing else from this request to go by.
TEST_F(OAuthServer, SignInPagesHandOverWithStateAndFlowCookies) {
  // next is where the visitor returns to. A plain sign-in without a usable target has none;
  // linking falls back to "/user/profile", or takes the path of the Referer when that is a page of
  // the site and no redirect is given.
  struct Case {
    std::string target;
    Headers headers;
    const char* intent;
    const char* next;  // "" : deleted
    bool secure;
  } cases[] = {
      {"/login", {}, "login", "", false},
      {"/register", {}, "login", "", false},
      {"/login?redirect=%2Fdocs%2Fa", {{"X-Forwarded-Proto", "https"}}, "login", "/docs/a", true},
      {"/oauth/start?intent=link&redirect=//evil", {}, "link", "/user/profile", false},
      {"/oauth/start?intent=link",
       {{"Referer", "http://127.0.0.1/admin/site-config"}},
       "link",
       "/admin/site-config",
       false},
      {"/oauth/start?redirect=%2F%5Cevil", {}, "login", "", false},
  };
  // Collects the states of the six starts, to show at the end that none was used twice.
  std::set<std::string> states;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse h = srv().get(c.target, c.headers);
    ASSERT_EQ(h.status, 302);
    tv::url::URL u;
    ASSERT_TRUE(tv::url::parse(h.header("Location"), u)) << h.header("Location");
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.host, "sso.example");
    EXPECT_EQ(u.path, "/authorize");
    std::string state = cookieValue(h, "oauth_csrf");
    EXPECT_EQ(state.size(), 32u);
    // Letters, digits, "-" and "_" need no escaping in a query, so the state reads the same in the
    // cookie and in the URL.
    EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    states.insert(state);
    // The configured "prompt=login" is kept, while "state=old" and "scope=x" are replaced and not
    // sent twice. The parameters come in alphabetical order, and the client id has lost its
    // blanks.
    EXPECT_EQ(u.rawQuery,
              "client_id=cid-1&prompt=login&redirect_uri=http%3A%2F%2F127.0.0.1%2Foauth%2Fcallback"
              "&response_type=code&scope=openid+profile+email&state=" +
                  state);
    std::string attrs =
        std::string("; Path=/; Max-Age=600; HttpOnly") + (c.secure ? "; Secure" : "") + "; SameSite=Lax";
    EXPECT_EQ(cookieAttrs(h, "oauth_csrf"), attrs);
    EXPECT_EQ(cookieValue(h, "oauth_intent"), c.intent);
    EXPECT_EQ(cookieAttrs(h, "oauth_intent"), attrs);
    // Without a target the cookie is deleted rather than left out, so that one from an earlier,
    // abandoned start cannot decide where this sign-in ends.
    if (std::string(c.next).empty()) {
      EXPECT_EQ(setCookie(h, "oauth_next"), "oauth_next=; Path=/; Max-Age=0");
    } else {
      EXPECT_EQ(cookieValue(h, "oauth_next"), c.next);
      EXPECT_EQ(cookieAttrs(h, "oauth_next"), attrs);
    }
  }
  EXPECT_EQ(states.size(), std::size(cases));

  // An OAuth2 error on the page stops the hand-over and shows its text.
  HttpResponse err = srv().get("/login?err=oauth_denied");
  // A page instead of another redirect: handing over again right after an error would send the
  // visitor round in circles.
  EXPECT_EQ(err.status, 200);
  EXPECT_NE(err.body.find("Sign-in was cancelled at the account provider."), std::string::npos);
  EXPECT_EQ(err.body.find("data-tv-auth="), std::string::npos) << "no local form";
  // No flow was started, so no state cookie may be set.
  EXPECT_EQ(setCookie(err, "oauth_csrf"), "");

  // The posts are refused.
  EXPECT_EQ(post("/login", {{"username", "a"}, {"password", "b"}}).message(),
            "Please sign in through the main site account.");
  // The request lacks an email address and a password, yet the answer is about the main site: the
  // refusal comes before the field checks.
  EXPECT_EQ(post("/register", {{"username", "ab"}}).message(),
            "Registration is handled through the main site account.");

  // Sign-out goes on to the provider's sign-out, unless it came from there.
  HttpResponse out = srv().get("/logout");
  EXPECT_EQ(out.status, 302);
  // The way back is the configured callback's origin (no site address is
  // configured here), never the request's Host.
  EXPECT_EQ(out.header("Location"),
            "https://sso.example/logout?x=1&post_logout_redirect_uri=http%3A%2F%2F127.0.0.1%2F");
  // "%201%20" decodes to a 1 between blanks and still counts as coming from the main site. Going
  // back to the provider from here would make the two sign-outs call each other.
  HttpResponse fromMain = srv().get("/logout?from_main=%201%20");
  EXPECT_EQ(fromMain.header("Location"), "/");
}

// Turning local sign-in off must not lock the administrator out when the provider fails, so the
// console keeps a password form of its own. The test looks at which targets get that form, who may
// use it, and that the common sign-in stays shut.
TEST_F(OAuthServer, TheConsoleKeepsItsOwnSignInWhenLocalSignInIsOff) {
  int64_t adminID = addUser(kAdminName, "admin@example.com", bcrypt("Admin#Pass1"), 1);
  addUser("author", "author@example.com", bcrypt("Author#Pass1"));
  // The console's gate sends a visitor to the sign-in page with the
  // console as the target; that page keeps the form and posts it to the
  // console sign-in instead of handing over to the provider.
  EXPECT_EQ(srv().get("/admin/users").header("Location"), "/login?redirect=%2Fadmin%2Fusers");
  for (const char* target : {"/login?redirect=%2Fadmin", "/login?redirect=%2Fadmin%2Fusers",
                             "/login?redirect=/admin?tab=1", "/login?redirect=%2Fadmin&err=oauth_denied"}) {
    // The four targets are the console itself, a page below it, the console with a query, and the
    // console with a provider error.
    HttpResponse h = srv().get(target);
    ASSERT_EQ(h.status, 200) << target;
    EXPECT_NE(h.body.find("action=\"/admin\""), std::string::npos) << target;
    EXPECT_NE(h.body.find("data-tv-auth=\"login\""), std::string::npos) << target;
    // The switch to the registration form is left out, since a console sign-in has no registration
    // to offer.
    EXPECT_EQ(h.body.find("class=\"tv-auth__switch\""), std::string::npos) << target;
    EXPECT_EQ(setCookie(h, "oauth_csrf"), "") << target;
  }
  // Every other target still goes to the provider.
  for (const char* target :
       {"/login?redirect=%2Fadministrator", "/login?redirect=%2Fuser", "/login?redirect=//admin"}) {
    // "/administrator" merely begins with the same letters, and "//admin" names another host, so
    // the match has to be on the whole first part of the path.
    EXPECT_EQ(srv().get(target).status, 302) << target;
  }

  // The console sign-in takes the administrator's local password, and only his.
  auto consoleSignIn = [&](const std::string& user, const std::string& pass) {
    // A fresh captcha for each try, sent to "/admin" and not to "/login", which is closed in this
    // configuration.
    Solved c = solve();
    return post("/admin", {{"username", user}, {"password", pass}, {"captcha", c.code}, {"captcha_key", c.key}});
  };
  // The author's password is right, so the message is about permission and not about the password.
  EXPECT_EQ(consoleSignIn("author", "Author#Pass1").message(), "You do not have permission to access the admin panel.");
  Reply in = consoleSignIn(kAdminName, "Admin#Pass1");
  ASSERT_TRUE(in.success()) << in.message();
  // The console's answer has its redirect inside data, whereas the site's sign-in has it at the
  // top level.
  EXPECT_EQ(in.json.get("data").get("redirect").text(), "/admin");
  EXPECT_EQ(in.json.get("data").get("userid"), tv::Value(adminID));
  Session s = sessionOf(in.http);
  // The admin cookies from the answer open the console, so the sign-in did more than report
  // success.
  EXPECT_EQ(srv().get("/admin", {{"Cookie", s.adminHeader()}}).status, 200);
  // The common sign-in stays closed, for the administrator too.
  EXPECT_EQ(login(kAdminName, "Admin#Pass1").message(), "Please sign in through the main site account.");
}

// Two servers of their own, beside the fixture's, cover two kinds of bad settings: a complete
// configuration whose authorize URL cannot be used, and one that is incomplete. Both lead to the
// same error address, but the first gets as far as setting the state cookie.
TEST_F(OAuthServer, AnUnusableAuthorizeURLEndsOnTheSignInPageWithItsError) {
  std::unique_ptr<TestServer> broken;
  // The authorize URL has no scheme, so the configuration counts as filled in and the start fails
  // when the URL is built.
  startServer(broken, {{"oauth2", tv::Value::object({{"enabled", true},
                                                     {"client_id", "c"},
                                                     {"client_secret", "s"},
                                                     {"authorize_url", "sso.example/authorize"},
                                                     {"token_url", "t"},
                                                     {"userinfo_url", "u"},
                                                     {"redirect_uri", "r"},
                                                     {"disable_local_login", true}})}});
  HttpResponse h = broken->get("/login");
  EXPECT_EQ(h.status, 302);
  EXPECT_EQ(h.header("Location"), "/login?err=oauth_failed");
  EXPECT_NE(setCookie(h, "oauth_csrf"), "");  // set before the URL was tried
  // Opens the address the redirect gave. Local sign-in is off here too, so the error code is what
  // keeps this page from starting the flow again.
  HttpResponse page = broken->get("/login?err=oauth_failed");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Single sign-on is not available right now. Please try again later."), std::string::npos);

  // Not ready at all (no client secret): every start fails without cookies,
  // and the local pages work as usual.
  std::unique_ptr<TestServer> off;
  startServer(off, {{"oauth2", tv::Value::object({{"enabled", true},
                                                  {"client_id", "c"},
                                                  {"authorize_url", "https://sso.example/a"},
                                                  {"token_url", "t"},
                                                  {"userinfo_url", "u"},
                                                  {"redirect_uri", "r"}})}});
  HttpResponse start = off->get("/oauth/start?intent=link");
  EXPECT_EQ(start.header("Location"), "/login?err=oauth_failed");
  // The settings are judged before any cookie is written, so a start that cannot work leaves the
  // browser as it was.
  EXPECT_TRUE(start.headerValues("Set-Cookie").empty());
  HttpResponse local = off->get("/login");
  EXPECT_EQ(local.status, 200);
  EXPECT_NE(local.body.find("data-tv-auth=\"login\""), std::string::npos);
  HttpResponse out = off->get("/logout");
  // No provider sign-out is configured here, so the visitor goes straight to the home page.
  EXPECT_EQ(out.header("Location"), "/");
}
