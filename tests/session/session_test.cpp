/*
 * Covers how sessions are opened, looked up and ended against the users table, and which cookies
 * carry them. Signing in yields a random token for the cookie while the row keeps only its SHA-256
 * hash and an expiry; a lookup succeeds when hash, expiry and account status all fit. The user and
 * admin lookups read different cookies but the same row, so a new sign-in ends both. The user
 * lookup is remembered in the request, so a test that changes the row needs a fresh request or has
 * to forget the lookups.
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include <set>

#include "base/clock.h"
#include "base/crypto.h"
#include "config/identity.h"
#include "pages/pages_fixture.h"
#include "session/clientip.h"

namespace {

using tv::pages::testing::makeRequest;
using tv::pages::testing::now;
using tv::pages::testing::PagesTest;
using tv::pages::testing::setCookies;
using tv::session::GetAdminSession;
using tv::session::GetCurrentUser;

// Keeps the order of the pairs and any repeated names, which CookieValueForms relies on. Values
// are neither quoted nor escaped, so a test can present odd ones such as a leading blank.
std::string cookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies) {
  std::string h;
  for (const auto& [k, v] : cookies) {
    if (!h.empty()) h += "; ";
    h += k + "=" + v;
  }
  return h;
}

// With no pairs the Cookie header is left out altogether, which is how a plain visitor is made.
tv::http::Request withCookies(const std::vector<std::pair<std::string, std::string>>& cookies) {
  auto r = makeRequest("GET", "/user");
  if (!cookies.empty()) r.header.add("Cookie", cookieHeader(cookies));
  return r;
}

class SessionTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    openDB();
  }

  // Puts a raw value into the row's token columns.
  void setRow(int64_t uid, const tv::Value& storedToken, const tv::Value& expireAt, int64_t status = 1) {
    exec("UPDATE tv_users SET login_token = ?, token_expire_at = ?, status = ? WHERE userid = ?",
         {storedToken, expireAt, status, uid});
  }

  // Builds a new request on each call, so nothing remembered by an earlier lookup can answer.
  // OneQueryPerRequest keeps hold of its own request for the opposite reason.
  tv::session::UserInfoPtr lookup(int64_t uid, const std::string& token) {
    auto r = withCookies({{"qm_token", token}, {"qm_uid", std::to_string(uid)}});
    return GetCurrentUser(r);
  }
};

TEST_F(SessionTest, TokenShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = tv::session::generateToken();
    // 44 characters with one closing = is the length base64 gives for 32 bytes: 43 symbols and one
    // pad. The symbols - and _ belong to the URL-safe alphabet, which avoids + and /.
    ASSERT_EQ(t.size(), 44u);
    EXPECT_EQ(t.back(), '=');
    for (char c : t.substr(0, 43)) {
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(SessionTest, RowStoresTheTokenHashNotTheToken) {
  int64_t uid = addUser("alice");
  int64_t before = now();
  std::string token = signIn(uid, 3600);
  auto stored = queryOne("SELECT login_token FROM tv_users WHERE userid = ?", {uid});
  ASSERT_TRUE(stored.isString());
  EXPECT_NE(stored.asString(), token);
  EXPECT_EQ(stored.asString(), tv::crypto::sha256Hex(token));
  int64_t exp = tv::toInt64(queryOne("SELECT token_expire_at FROM tv_users WHERE userid = ?", {uid}));
  // The expiry is the time of the sign-in plus the lifetime, and the sign-in falls between two
  // clock reads, so the value is bounded from both sides instead of compared with one number.
  EXPECT_GE(exp, before + 3600);
  EXPECT_LE(exp, now() + 3600);

  auto u = lookup(uid, token);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->UserID, uid);
  EXPECT_EQ(u->Username, "alice");
  EXPECT_EQ(u->Email, "alice@example.com");
  EXPECT_EQ(u->GID, 4);
  EXPECT_EQ(u->RegTime, 1700000000);
  // Presenting the stored hash itself is no session.
  EXPECT_FALSE(lookup(uid, stored.asString()));
}

TEST_F(SessionTest, SaveSessionTokenIgnoresBadInput) {
  int64_t uid = addUser("bob");
  // An empty token, user id 0 and a null database must each be a silent no-op. One check after the
  // three calls is enough, because any write to this user would leave the column non-null.
  tv::session::saveSessionToken(db_.get(), uid, "", 3600);
  tv::session::saveSessionToken(db_.get(), 0, "tok", 3600);
  tv::session::saveSessionToken(nullptr, uid, "tok", 3600);
  EXPECT_TRUE(queryOne("SELECT login_token FROM tv_users WHERE userid = ?", {uid}).isNull());
}

// Seeded rows: the token column holds what a sign-in wrote (or something
// else), the cookie presents the token.
TEST_F(SessionTest, SeededSessions) {
  const std::string token = tv::session::generateToken();
  const std::string hash = tv::crypto::sha256Hex(token);
  const int64_t t = now();
  // The session code reads the process clock: pin it, so "this second" stays
  // this second however long the cases take.
  tv::clock::setForTest(t);
  // Puts the real clock back when the test's scope ends, however it ends, so that later tests do
  // not run at the pinned time.
  struct ClockReset {
    ~ClockReset() { tv::clock::resetForTest(); }
  } reset;
  struct Case {
    const char* name;
    tv::Value stored;
    tv::Value expireAt;
    int64_t status;
    std::string cookie;
    bool valid;
  };
  // The expiry is inclusive: with the clock at t, an expiry of t still works and t - 1 does not.
  // Trailing white space on the stored hash is tolerated, but a blank before the cookie's token is
  // not. A row holding the token itself fails because the stored value is compared with the hash
  // of the cookie. Of the statuses tried, 0 and 2 are refused even with a matching token.
  const Case cases[] = {
      {"valid", hash, t + 600, 1, token, true},
      {"expires this second", hash, t, 1, token, true},
      {"expired a second ago", hash, t - 1, 1, token, false},
      {"zero never expires", hash, int64_t{0}, 1, token, true},
      {"null never expires", hash, tv::Value(), 1, token, true},
      {"expiry stored as text", hash, std::to_string(t + 600), 1, token, true},
      {"blank stored token", "", t + 600, 1, token, false},
      {"white-space stored token", "   ", t + 600, 1, token, false},
      {"null stored token", tv::Value(), t + 600, 1, token, false},
      {"stored hash with trailing white space", hash + " \t", t + 600, 1, token, true},
      {"mismatched token", hash, t + 600, 1, tv::session::generateToken(), false},
      {"cookie with surrounding white space", hash, t + 600, 1, " " + token, false},
      {"plain token stored (old row)", token, t + 600, 1, token, false},
      {"disabled account", hash, t + 600, 0, token, false},
      {"banned account", hash, t + 600, 2, token, false},
  };
  int64_t uid = addUser("carol");
  for (const auto& c : cases) {
    // All cases share one user. setRow rewrites the three columns each time, so nothing carries
    // over from the case before.
    setRow(uid, c.stored, c.expireAt, c.status);
    auto u = lookup(uid, c.cookie);
    EXPECT_EQ(static_cast<bool>(u), c.valid) << c.name;
  }
}

TEST_F(SessionTest, CookieValueForms) {
  // Make user 12 exist.
  for (int i = 1; i <= 12; ++i) addUser("u" + std::to_string(i));
  // User 11 exists but never signs in, so pairing this token with uid 11 fails on the token and
  // not on a missing user.
  std::string token = signIn(12);
  struct Case {
    std::vector<std::pair<std::string, std::string>> cookies;
    int64_t want;  // 0: no user
  };
  // The uid is read as a leading integer: "12abc" and "+12" both give 12, while "abc", "0" and an
  // empty value give no usable id. Both cookies are required. In the last row the first qm_token,
  // x, is taken and the right one behind it is not tried.
  const Case cases[] = {
      {{{"qm_token", token}, {"qm_uid", "12"}}, 12},
      {{{"qm_token", token}, {"qm_uid", "12abc"}}, 12},
      {{{"qm_token", token}, {"qm_uid", "+12"}}, 12},
      {{{"qm_token", token}, {"qm_uid", "abc"}}, 0},
      {{{"qm_token", token}, {"qm_uid", "0"}}, 0},
      {{{"qm_token", token}, {"qm_uid", ""}}, 0},
      {{{"qm_token", token}}, 0},
      {{{"qm_uid", "12"}}, 0},
      {{{"qm_token", ""}, {"qm_uid", "12"}}, 0},
      {{{"qm_token", token}, {"qm_uid", "11"}}, 0},
      // The first cookie of a name counts.
      {{{"qm_token", token}, {"qm_uid", "12"}, {"qm_uid", "11"}}, 12},
      {{{"qm_token", "x"}, {"qm_token", token}, {"qm_uid", "12"}}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = withCookies(cases[i].cookies);
    auto u = GetCurrentUser(r);
    EXPECT_EQ(u ? u->UserID : 0, cases[i].want) << "case " << i;
  }
}

TEST_F(SessionTest, SecondSignInEndsTheFirstSession) {
  int64_t uid = addUser("dave");
  std::string first = signIn(uid);
  ASSERT_TRUE(lookup(uid, first));
  // A user has one login_token column, so signing in again overwrites the first hash. There is one
  // session per account, not one per device.
  std::string second = signIn(uid);
  EXPECT_FALSE(lookup(uid, first));
  EXPECT_TRUE(lookup(uid, second));

  // The admin cookies carry the same token and end with it.
  auto admin = withCookies({{"qm_admin_token", first}, {"qm_admin_uid", std::to_string(uid)}});
  EXPECT_FALSE(GetAdminSession(admin));
  auto admin2 = withCookies({{"qm_admin_token", second}, {"qm_admin_uid", std::to_string(uid)}});
  EXPECT_TRUE(GetAdminSession(admin2));
}

TEST_F(SessionTest, SignOutEndsEverySession) {
  int64_t uid = addUser("erin");
  std::string token = signIn(uid);
  ASSERT_TRUE(lookup(uid, token));
  // Both columns must end as NULL. Clearing the expiry alone would do the reverse of a sign-out,
  // since a null expiry never lapses.
  tv::session::clearSessionToken(uid);
  EXPECT_FALSE(lookup(uid, token));
  EXPECT_TRUE(queryOne("SELECT login_token FROM tv_users WHERE userid = ?", {uid}).isNull());
  EXPECT_TRUE(queryOne("SELECT token_expire_at FROM tv_users WHERE userid = ?", {uid}).isNull());
}

TEST_F(SessionTest, StatusChangeEndsAndRestoresTheSession) {
  int64_t uid = addUser("frank");
  std::string token = signIn(uid);
  // The status is looked at on each lookup and the token column stays untouched, so enabling the
  // account again revives the old session without a new sign-in. Ending it for good takes a
  // cleared token.
  exec("UPDATE tv_users SET status = 0 WHERE userid = ?", {uid});
  EXPECT_FALSE(lookup(uid, token));
  exec("UPDATE tv_users SET status = 1 WHERE userid = ?", {uid});
  EXPECT_TRUE(lookup(uid, token));
}

TEST_F(SessionTest, NoDatabaseMeansVisitor) {
  int64_t uid = addUser("gina");
  std::string token = signIn(uid);
  // The database is taken away only after a proper sign-in, so its absence is what causes the
  // refusal. The lookup must then return an empty pointer, as for a visitor.
  tv::db::SetDB(nullptr);
  EXPECT_FALSE(lookup(uid, token));
}

TEST_F(SessionTest, OneQueryPerRequest) {
  int64_t uid = addUser("hank");
  std::string token = signIn(uid);
  auto r = withCookies({{"qm_token", token}, {"qm_uid", std::to_string(uid)}});
  auto first = GetCurrentUser(r);
  ASSERT_TRUE(first);
  // A change of the row is not seen again within the same request ...
  tv::session::clearSessionToken(uid);
  // This compares pointers, not fields: the request hands back the very object it found first.
  EXPECT_EQ(GetCurrentUser(r), first);
  // ... until the request forgets its lookups.
  tv::session::forgetSessionLookups(r);
  EXPECT_FALSE(GetCurrentUser(r));
  // A visitor is remembered too.
  tv::session::forgetSessionLookups(r);
  std::string again = signIn(uid);
  auto visitor = withCookies({});
  EXPECT_FALSE(GetCurrentUser(visitor));
  // The entry must exist although the lookup found nobody. Its presence records that the question
  // was asked, whatever the answer was.
  EXPECT_TRUE(visitor.context.count("session.current_user"));
}

TEST_F(SessionTest, UsernameFallsBackToTheUnameCookie) {
  // A table whose username column allows NULL.
  exec("DROP TABLE tv_users");
  exec(
      "CREATE TABLE tv_users (userid INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NULL, nickname TEXT, "
      "nickname_updated_at INTEGER, gid INTEGER, email TEXT, money NUMERIC, is_verify INTEGER, reg_time "
      "INTEGER, last_login_time INTEGER, last_login_ip TEXT, login_token TEXT, token_expire_at INTEGER, status "
      "INTEGER)");
  // Columns not named here stay NULL as well, and the lookup turns them into the GID of 0 and the
  // empty nickname expected below.
  int64_t uid = insert("INSERT INTO tv_users (username, status) VALUES (NULL, NULL)");
  std::string token = signIn(uid);

  auto r = withCookies({{"qm_token", token}, {"qm_uid", std::to_string(uid)}, {"qm_uname", "zed"}});
  auto u = GetCurrentUser(r);
  ASSERT_TRUE(u);  // a row without a status is not refused
  EXPECT_EQ(u->Username, "zed");
  EXPECT_EQ(u->GID, 0);
  EXPECT_EQ(u->Nickname, "");

  // With no name in the row and none in a cookie the session is refused, although its token is
  // valid.
  auto noName = withCookies({{"qm_token", token}, {"qm_uid", std::to_string(uid)}});
  EXPECT_FALSE(GetCurrentUser(noName));
  // The admin lookup has no cookie fallback.
  auto admin = withCookies({{"qm_admin_token", token}, {"qm_admin_uid", std::to_string(uid)}});
  EXPECT_FALSE(GetAdminSession(admin));
}

TEST_F(SessionTest, AdminSessionRules) {
  int64_t uid = addUser("root", 1, "Boss");
  // Money and address get real values first, so the empty fields checked later show that the
  // lookup leaves them out, not that the row had nothing to give.
  exec("UPDATE tv_users SET money = 5.5, last_login_ip = '198.51.100.1' WHERE userid = ?", {uid});
  std::string token = signIn(uid);
  std::string id = std::to_string(uid);
  struct Case {
    std::vector<std::pair<std::string, std::string>> cookies;
    bool valid;
  };
  // The admin uid follows the same leading-integer rule, so a trailing x passes, while a negative
  // id and 0 do not. A token of quoted blanks counts for nothing.
  const Case cases[] = {
      {{{"qm_admin_token", token}, {"qm_admin_uid", id}}, true},
      {{{"qm_admin_token", token}, {"qm_admin_uid", id + "x"}}, true},
      {{{"qm_admin_token", token}, {"qm_admin_uid", "-" + id}}, false},
      {{{"qm_admin_token", token}, {"qm_admin_uid", "0"}}, false},
      {{{"qm_admin_token", "\"  \""}, {"qm_admin_uid", id}}, false},
      {{{"qm_admin_token", token}}, false},
      // The user cookies do not open the admin session.
      {{{"qm_token", token}, {"qm_uid", id}}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = withCookies(cases[i].cookies);
    EXPECT_EQ(static_cast<bool>(GetAdminSession(r)), cases[i].valid) << "case " << i;
  }
  auto r = withCookies({{"qm_admin_token", token}, {"qm_admin_uid", id}});
  auto a = GetAdminSession(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Username, "root");
  EXPECT_EQ(a->Nickname, "Boss");
  EXPECT_EQ(a->GID, 1);
  EXPECT_EQ(a->Email, "root@example.com");
  EXPECT_EQ(a->Money, 0);         // not filled by the admin lookup
  EXPECT_EQ(a->LastLoginIP, "");  // not filled by the admin lookup

  // Token, expiry and status still fit at this point; the empty name alone ends the admin session.
  exec("UPDATE tv_users SET username = '' WHERE userid = ?", {uid});
  auto empty = withCookies({{"qm_admin_token", token}, {"qm_admin_uid", id}});
  EXPECT_FALSE(GetAdminSession(empty));
}

TEST_F(SessionTest, AuthCookies) {
  auto plain = makeRequest("POST", "/login");
  // Both calls add to one response, so the expected list also fixes the order. The admin pair is
  // bound to /admin, and a browser sends it only below that path. qm_uname goes without HttpOnly,
  // which leaves it readable to page scripts, unlike the token and the uid.
  tv::http::ResponseWriter w;
  tv::session::setAuthCookies(w, plain, 7, "alice", "tok=", 86400);
  tv::session::setAdminAuthCookies(w, plain, 7, "tok=", 86400);
  EXPECT_EQ(setCookies(w), (std::vector<std::string>{
                               "qm_token=tok=; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax",
                               "qm_uid=7; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax",
                               "qm_uname=alice; Path=/; Max-Age=86400; SameSite=Lax",
                               "qm_admin_token=tok=; Path=/admin; Max-Age=86400; HttpOnly; SameSite=Lax",
                               "qm_admin_uid=7; Path=/admin; Max-Age=86400; HttpOnly; SameSite=Lax",
                           }));

  // A browser replaces a cookie only if name and path match, so the clearing lines have to repeat
  // /admin for the admin pair. Max-Age=0 makes it drop the cookie at once.
  tv::http::ResponseWriter d;
  tv::session::clearAuthCookies(d);
  tv::session::clearAdminAuthCookies(d);
  EXPECT_EQ(setCookies(d), (std::vector<std::string>{
                               "qm_token=; Path=/; Max-Age=0",
                               "qm_uid=; Path=/; Max-Age=0",
                               "qm_uname=; Path=/; Max-Age=0",
                               "qm_admin_token=; Path=/admin; Max-Age=0",
                               "qm_admin_uid=; Path=/admin; Max-Age=0",
                           }));
}

TEST_F(SessionTest, SecureCookies) {
  // The forwarded scheme counts only from a trusted proxy (loopback here).
  tv::session::ResetTrustedProxies();
  constexpr const char* kProxy = "127.0.0.1:40000";
  constexpr const char* kClient = "192.0.2.10:40000";
  struct Case {
    bool tls;
    const char* peer;
    const char* proto;
    bool secure;
  };
  // TLS on the connection itself is enough, even if the header says http. Without it the first
  // element of X-Forwarded-Proto decides, trimmed and regardless of case: "https, http" is secure
  // and "http, https" is not.
  const Case cases[] = {
      {true, kClient, "", true},
      {false, kProxy, "https", true},
      {false, kProxy, " HTTPS ", true},
      {false, kProxy, "http", false},
      {false, kProxy, "", false},
      {false, kProxy, "https, http", true},
      {false, kProxy, "http, https", false},
      {false, kClient, "https", false},
      {false, kClient, " HTTPS ", false},
      {true, kClient, "http", true},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("POST", "/login");
    r.tls = c.tls;
    r.remoteAddr = c.peer;
    if (*c.proto) r.header.add("X-Forwarded-Proto", c.proto);
    EXPECT_EQ(tv::session::cookieSecure(r), c.secure) << c.peer << " " << c.proto;
    tv::http::ResponseWriter w;
    tv::session::setAuthCookies(w, r, 1, "a", "t", 60);
    // The flag has to be right on each cookie of the set, not just on the one with the token.
    for (const auto& sc : setCookies(w)) {
      EXPECT_EQ(sc.find("; Secure") != std::string::npos, c.secure) << sc;
    }
  }
}

TEST_F(SessionTest, SyncAdminCookies) {
  // The blanks around root are deliberate: the setting is trimmed before it is compared. The
  // comparison itself minds case, so the user Root is refused below.
  loadConfig(R"({"admin": {"username": " root "}})");
  auto r = makeRequest("POST", "/login");
  struct Case {
    const char* user;
    int64_t gid;
    const char* token;
    bool set;
  };
  // Admin cookies need the configured name, group 1 and a non-empty token. Each refused row breaks
  // just one of these, so no condition can hide behind another.
  const Case cases[] = {
      {"root", 1, "tok", true},   {"root", 4, "tok", false}, {"root", 1, "", false},
      {"alice", 1, "tok", false}, {"Root", 1, "tok", false},
  };
  for (const auto& c : cases) {
    tv::http::ResponseWriter w;
    tv::session::syncAdminAuthCookies(w, r, 1, c.user, c.gid, c.token, 60);
    auto sc = setCookies(w);
    // Two lines are expected either way. When the conditions fail, the admin cookies are cleared
    // and not merely left alone, so those of an earlier admin do not linger in a browser where
    // someone else signs in.
    ASSERT_EQ(sc.size(), 2u);
    EXPECT_EQ(sc[0], c.set ? "qm_admin_token=tok; Path=/admin; Max-Age=60; HttpOnly; SameSite=Lax"
                           : "qm_admin_token=; Path=/admin; Max-Age=0")
        << c.user << " " << c.gid;
  }

  // An empty setting matches nobody, not even an empty user name.
  loadConfig(R"({"admin": {"username": "  "}})");
  tv::http::ResponseWriter w;
  // Trimmed, the setting equals the empty user name passed here, and group and token both fit. A
  // plain comparison of names would therefore hand out admin cookies.
  tv::session::syncAdminAuthCookies(w, r, 1, "", 1, "tok", 60);
  EXPECT_EQ(setCookies(w)[0], "qm_admin_token=; Path=/admin; Max-Age=0");
}

TEST_F(SessionTest, RememberLifetime) {
  // 2592000 seconds are 30 days and 86400 are one day. The match is exact, so "ON", "yes" and "
  // on" all get the short lifetime.
  for (const char* on : {"on", "true", "1"}) EXPECT_EQ(tv::session::sessionLifetimeFor(on), 2592000) << on;
  for (const char* off : {"", "ON", "yes", "0", " on"}) EXPECT_EQ(tv::session::sessionLifetimeFor(off), 86400) << off;
}

TEST(DisplayNameTest, Resolve) {
  EXPECT_EQ(tv::session::resolveUserDisplayName("  Nick ", "user"), "Nick");
  // U+3000 is the ideographic space, so trimming has to reach beyond ASCII blanks. The nickname is
  // then empty and the user name, trimmed as well, takes its place.
  EXPECT_EQ(tv::session::resolveUserDisplayName(" \u3000", " user "), "user");
  EXPECT_EQ(tv::session::resolveUserDisplayName("", ""), "");
}

}  // namespace
