// Pages and locale routes against the running binary with a seeded MariaDB:
// the home and 404 pages in both languages, the language switch, the strings
// API, the flag images, and the signed-in user shown from a seeded session.
#include <gtest/gtest.h>

#include <ctime>

#include "base/crypto.h"
#include "support/db_fixture.h"
#include "support/server_harness.h"

using tv::testsupport::MySQLTestDatabase;
using tvtest::HttpResponse;
using tvtest::TestServer;

namespace {

// The suite shares one database and one server, both created in SetUpTestSuite and reached through
// static pointers, while each test sends its own requests. Users are inserted straight into
// tv_users with differing token states, so a test signs in just by sending the matching cookies
// and never goes through a login form. Site settings and the configuration are written before the
// server starts. Requests carry their language and session in headers, so tests don't depend on
// each other's order.
std::string databaseSection(const tv::db::Settings& c) {
  return "\"database\": {\"type\": \"mysql\", \"host\": \"" + c.host + "\", \"port\": \"" + c.port +
         "\", \"user\": \"" + c.user + "\", \"password\": \"" + c.password + "\", \"database\": \"" + c.database +
         "\", \"prefix\": \"tv_\"}";
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// This raw value travels in the cookie, while the database holds only its SHA-256 in hex.
const char* kToken = "0123456789abcdef0123456789abcdef";

}  // namespace

class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the test database nothing is created and the pointers stay null; SetUp then deals
    // with each test through its own requirement check.
    if (!tv::testsupport::MySQLTestEnv::fromEnv().present) return;
    // release() hands ownership to the static pointer, so TearDownTestSuite has to delete it.
    mysql_ = MySQLTestDatabase::Create("bbpages").release();
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    int64_t now = time(nullptr);
    // Inserts one user and returns the value of the insert, which the tests use as the uid in the
    // cookie. The nickname gets a "Nick " prefix so that a page search hits the displayed name and
    // not just the username.
    auto seed = [&](const char* name, const tv::Value& token, const tv::Value& expire) {
      auto r = mysql_->db()->InsertPrepared(
          "INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time, login_token, "
          "token_expire_at) VALUES (?, ?, 'x', ?, 4, 1, ?, ?, ?)",
          {name, std::string("Nick ") + name, std::string(name) + "@example.com", now, token, expire});
      EXPECT_TRUE(r.ok()) << r.err.message();
      return r.value;
    };
    std::string hashed = tv::crypto::sha256Hex(kToken);
    valid_ = seed("alice", hashed, now + 3600);
    // Bob shares alice's token hash and differs in expiry, ten seconds past instead of an hour
    // ahead, so his refusal can only come from the time check.
    expired_ = seed("bob", hashed, now - 10);
    blank_ = seed("carol", "", now + 3600);

    server_ = new TestServer();
    server_->writeConfig(databaseSection(mysql_->config()));
    // English is the default here, which is why requests without a cookie or Accept-Language
    // header expect an English page.
    server_->writeFile("cache/site_settings.json",
                       "{\"language\": {\"default\": \"en\", \"available\": [\"zh-cn\", \"en\"], "
                       "\"enable_switch\": true}}");
    server_->markInstalled();
    ASSERT_TRUE(server_->start()) << server_->log();
  }
  static void TearDownTestSuite() {
    // The server goes first because it still uses the database. Deleting null is harmless when
    // set-up created nothing.
    delete server_;
    delete mysql_;
    server_ = nullptr;
    mysql_ = nullptr;
  }
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    // Catches a set-up that stopped before the server was created, so that tests don't use a null
    // pointer.
    ASSERT_TRUE(server_);
  }
  static std::string sessionCookie(int64_t uid, const std::string& token = kToken) {
    return "qm_token=" + token + "; qm_uid=" + std::to_string(uid);
  }

  static MySQLTestDatabase* mysql_;
  static TestServer* server_;
  static int64_t valid_, expired_, blank_;
};
MySQLTestDatabase* Pages::mysql_ = nullptr;
TestServer* Pages::server_ = nullptr;
int64_t Pages::valid_ = 0, Pages::expired_ = 0, Pages::blank_ = 0;

TEST_F(Pages, HomeAnd404InBothLanguages) {
  HttpResponse home = server_->get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(has(home.body, "<html lang=\"en\"")) << home.body.substr(0, 300);

  HttpResponse zh = server_->get("/", {{"Cookie", "lang=zh-cn"}});
  EXPECT_EQ(zh.status, 200);
  EXPECT_TRUE(has(zh.body, "<html lang=\"zh-CN\"")) << zh.body.substr(0, 300);

  // zh-CN has no q value and so counts as 1, ahead of zh at 0.9 and en at 0.5; it must win over
  // the site's English default.
  HttpResponse accept = server_->get("/", {{"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.5"}});
  EXPECT_TRUE(has(accept.body, "<html lang=\"zh-CN\"")) << accept.body.substr(0, 300);

  HttpResponse nf = server_->get("/no/such/page");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(has(nf.body, "<html lang=\"en\""));
  HttpResponse nfzh = server_->get("/no/such/page", {{"Cookie", "lang=zh-cn"}});
  EXPECT_EQ(nfzh.status, 404);
  EXPECT_TRUE(has(nfzh.body, "<html lang=\"zh-CN\""));
  EXPECT_NE(nf.body, nfzh.body);
}

TEST_F(Pages, LocaleSwitchRedirectsOnlyInsideTheSite) {
  // The target is percent-encoded and decodes to /docs/a, a path on this site.
  HttpResponse r = server_->get("/locale/zh-cn?redirect=%2Fdocs%2Fa");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/docs/a");
  bool cookie = false;
  // A reply may set several cookies, so all are looked at; rfind with position 0 tests for a
  // prefix only.
  for (const auto& c : r.headerValues("Set-Cookie")) cookie = cookie || c.rfind("lang=zh-cn", 0) == 0;
  EXPECT_TRUE(cookie);
  // Decoded, these are a double-slash URL naming another host, a slash and backslash that browsers
  // read the same way, an absolute URL, and a path without a leading slash. Each must fall back to
  // "/".
  for (const char* bad : {"%2F%2Fevil.com%2Fx", "%2F%5Cevil.com", "https%3A%2F%2Fevil.com%2F", "docs"}) {
    HttpResponse b = server_->get(std::string("/locale/zh-cn?redirect=") + bad);
    EXPECT_EQ(b.status, 302) << bad;
    EXPECT_EQ(b.header("Location"), "/") << bad;
  }
}

TEST_F(Pages, LocaleAPIs) {
  HttpResponse sw = server_->request("POST", "/api/locale/switch",
                                     {{"Content-Type", "application/x-www-form-urlencoded"}}, "lang=zh-cn");
  EXPECT_EQ(sw.status, 200);
  EXPECT_TRUE(has(sw.body, "\"success\":true")) << sw.body;

  HttpResponse strings = server_->get("/api/locale/strings?page=login");
  EXPECT_EQ(strings.status, 200);
  EXPECT_TRUE(has(strings.body, "\"public_header\"")) << strings.body.substr(0, 400);
  EXPECT_TRUE(has(strings.body, "\"public_auth\"")) << strings.body.substr(0, 400);
}

TEST_F(Pages, FlagImages) {
  // HEAD must give the headers of a GET with no body; the max-age of 86400 seconds is one day.
  HttpResponse head = server_->request("HEAD", "/language/en/flag.svg");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(head.header("Cache-Control"), "public, max-age=86400");
  EXPECT_TRUE(head.body.empty());
  HttpResponse get = server_->get("/language/zh-cn/flag.svg");
  EXPECT_EQ(get.status, 200);
  EXPECT_TRUE(has(get.body, "<svg"));
  // Another file name or a deeper path is refused with 403, while a well-formed path for a
  // language that isn't there gives 404.
  EXPECT_EQ(server_->get("/language/en/flag.png").status, 403);
  EXPECT_EQ(server_->get("/language/en/sub/flag.svg").status, 403);
  EXPECT_EQ(server_->get("/language/xx/flag.svg").status, 404);
}

TEST_F(Pages, SeededSessionIsSignedInOnEveryPage) {
  // The pair covers a found page and the 404 page. The anonymous request comes right after the
  // signed-in one, so a page kept from that session would show up.
  for (const char* page : {"/", "/no/such/page"}) {
    HttpResponse in = server_->get(page, {{"Cookie", sessionCookie(valid_)}});
    EXPECT_TRUE(has(in.body, "Nick alice")) << page;
    HttpResponse anon = server_->get(page);
    EXPECT_FALSE(has(anon.body, "Nick alice")) << page;
  }
  // Expired, blank and mismatched sessions are anonymous.
  EXPECT_FALSE(has(server_->get("/", {{"Cookie", sessionCookie(expired_)}}).body, "Nick bob"));
  EXPECT_FALSE(has(server_->get("/", {{"Cookie", sessionCookie(blank_, "")}}).body, "Nick carol"));
  // The uid is right and its session is still running, so only the token comparison can turn this
  // request away.
  EXPECT_FALSE(has(server_->get("/", {{"Cookie", sessionCookie(valid_, "ffffffffffffffffffffffffffffffff")}}).body,
                   "Nick alice"));
  // The stored hash itself is no session token.
  EXPECT_FALSE(
      has(server_->get("/", {{"Cookie", sessionCookie(valid_, tv::crypto::sha256Hex(kToken))}}).body, "Nick alice"));
}
