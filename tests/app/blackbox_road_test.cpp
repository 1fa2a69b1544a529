// The request road against the running binary: guard, static files, install
// gate, security headers, the router's fixed pages and the API table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "support/db_fixture.h"
#include "support/server_harness.h"

using tvtest::HttpResponse;
using tvtest::TestServer;

namespace {

// A server in normal mode on a throwaway SQLite database with the site's
// tables (a database it cannot read answers every page busy).
std::unique_ptr<TestServer> startNormal(const std::string& extra = "") {
  auto s = std::make_unique<TestServer>();
  if (!tv::fs::mkdirAll(s->dir() + "/data", 0755).ok() ||
      !tv::testsupport::OpenSQLiteTestDatabase(s->dir() + "/data/test.db"))
    ADD_FAILURE() << "no test database: " << tv::testsupport::lastFixtureError();
  std::string db = "\"database\": {\"type\": \"sqlite\", \"database\": \"./data/test.db\"}";
  s->writeConfig(extra.empty() ? db : db + ",\n  " + extra);
  s->markInstalled();
  s->ownDir("static");
  s->writeFile("static/css/app.css", "body{color:#123}\n");
  if (!s->start()) ADD_FAILURE() << "server did not start:\n" << s->log();
  return s;
}

}  // namespace

class InstallMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer();
    server_->writeConfig();
    server_->ownDir("static");
    server_->writeFile("static/app.css", "body{}\n");
    ASSERT_TRUE(server_->start()) << server_->log();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer* server_;
};
TestServer* InstallMode::server_ = nullptr;

TEST_F(InstallMode, GateRedirectsPagesAndRefusesAPIs) {
  EXPECT_NE(server_->log().find("System is not installed, starting install mode"), std::string::npos);
  EXPECT_NE(server_->log().find("Please visit http://127.0.0.1:" + std::to_string(server_->port()) + "/install"),
            std::string::npos);

  HttpResponse docs = server_->get("/docs");
  EXPECT_EQ(docs.status, 302);
  EXPECT_EQ(docs.header("Location"), "/install");

  HttpResponse api = server_->get("/api/projects");
  EXPECT_EQ(api.status, 503);
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body,
            "{\"success\": false, \"message\": \"System is not installed. Please visit /install to complete the "
            "installation.\"}");

  EXPECT_EQ(server_->get("/static/app.css").status, 200);
  EXPECT_NE(server_->get("/install").status, 302);
}

TEST_F(InstallMode, SecurityHeadersOnEveryReplyAndHSTSOnlyBehindHTTPS) {
  HttpResponse r = server_->get("/docs");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Referrer-Policy"), "strict-origin-when-cross-origin");
  EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(r.header("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'self'"), std::string::npos);
  EXPECT_EQ(r.header("Strict-Transport-Security"), "");
  HttpResponse https = server_->get("/docs", {{"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(https.header("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
}

TEST_F(InstallMode, GuardAndStaticServerRefusals) {
  for (const char* p : {"/DATA/x", "/Cache/site_settings.json", "/%2564ata/x", "/cache/logo/../site_settings.json",
                        "/language/en/common.json", "/language/en/x/flag.svg", "/language", "/static/css/",
                        "/static/.env", "/static/a..css", "/static/tool.exe", "/static/missing.css"}) {
    HttpResponse r = server_->get(p);
    EXPECT_EQ(r.status, 403) << p;
    EXPECT_EQ(r.body, "Forbidden\n") << p;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << p;
  }
  // Not refused by the guard (the gate answers them).
  EXPECT_EQ(server_->get("/database").status, 302);
  EXPECT_EQ(server_->get("/datasheet").status, 302);
  // A subtree route asked without its slash.
  HttpResponse s = server_->get("/static?v=1");
  EXPECT_EQ(s.status, 301);
  EXPECT_EQ(s.header("Location"), "/static/?v=1");
}

TEST(InstallFinished, RestartPromptUntilTheProcessRestarts) {
  TestServer s;
  s.writeConfig();
  // A language tree of the test's own: one install bundle, English only.
  s.ownDir("language");
  s.writeFile("language/en/common.json", "{}");
  s.writeFile("language/en/install.json",
              "{\"home.restart_title\": \"Please restart <now>\", \"home.restart_btn\": \"  \"}");
  ASSERT_TRUE(s.start()) << s.log();
  s.markInstalled();
  HttpResponse api = s.get("/api/search");
  EXPECT_EQ(api.status, 503);
  EXPECT_EQ(api.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(api.body, "{\"success\":false,\"message\":\"Installation completed. Please restart the service.\"}");

  HttpResponse page = s.get("/", {{"Cookie", "tv_install_lang=en"}});
  EXPECT_EQ(page.status, 503);
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The bundle's title (escaped), the built-in texts where the bundle is blank or silent.
  EXPECT_NE(page.body.find("<title>Please restart &lt;now&gt;</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(">Got it</button>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("Installation has completed"), std::string::npos);
  EXPECT_NE(page.body.find("lang=\"en\""), std::string::npos);
}

TEST(InstallModeConfig, BlankHostAndZeroPortFallBack) {
  // Only the log line is checked: binding 0.0.0.0:7778 may clash on a busy machine.
  TestServer s;
  s.writeFile("config.json", "{\"server\": {\"host\": \"  \", \"port\": 0}}");
  s.start(3000);
  EXPECT_TRUE(s.waitForLog("install mode started: http://0.0.0.0:7778")) << s.log();
}

// A numeric database port is read like its text: the configuration counts,
// so install mode listens where it says. A file that is refused is named
// in the log with the reason.
TEST(InstallModeConfig, NumericDatabasePortIsReadAndARefusalIsLogged) {
  TestServer s;
  s.writeConfig("\"database\": {\"type\": \"mysql\", \"host\": \"127.0.0.1\", \"port\": 3306}");
  ASSERT_TRUE(s.start()) << s.log();
  EXPECT_TRUE(s.waitForLog("install mode started: http://127.0.0.1:" + std::to_string(s.port()))) << s.log();
  EXPECT_EQ(s.log().find("refused"), std::string::npos) << s.log();
  s.stop();

  // Only the log line is checked: the fallback 0.0.0.0:7778 may clash on a busy machine.
  TestServer bad;
  bad.writeFile("config.json", "{\"server\": {\"host\": \"127.0.0.1\", \"port\": \"8080\"}}");
  bad.start(3000);
  EXPECT_TRUE(bad.waitForLog("Warning: configuration file config.json refused: ")) << bad.log();
  EXPECT_TRUE(bad.waitForLog("server.port of type int")) << bad.log();
}

class NormalMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = startNormal().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer* server_;
};
TestServer* NormalMode::server_ = nullptr;

TEST_F(NormalMode, FixedPagesAndDispatch) {
  HttpResponse news = server_->get("/news");
  EXPECT_EQ(news.status, 200);
  EXPECT_EQ(news.body, "News page - under construction");
  EXPECT_EQ(news.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(server_->get("/case").body, "Case studies page - under construction");
  EXPECT_EQ(server_->get("/anything?mod=news").body, "News page - under construction");
  EXPECT_EQ(server_->get("/unknownpage").status, 404);
  EXPECT_EQ(server_->get("/foo/bar").status, 404);
  EXPECT_EQ(server_->get("/api/foo").status, 404);
  EXPECT_EQ(server_->get("/static/css/app.css").body, "body{color:#123}\n");
  EXPECT_EQ(server_->get("/static/css/app.css").header("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(NormalMode, APITable) {
  HttpResponse nf = server_->get("/api/search/");
  EXPECT_EQ(nf.status, 200);
  EXPECT_EQ(nf.header("Content-Type"), "application/json");
  EXPECT_EQ(nf.body, "{\"message\":\"API 端点不存在\",\"success\":false}\n");

  HttpResponse sd = server_->get("/api/geo/structured-data");
  EXPECT_EQ(sd.status, 200);
  EXPECT_NE(sd.body.find("\"@context\":\"https://schema.org\""), std::string::npos) << sd.body;
  EXPECT_NE(sd.body.find("\"@type\":\"WebSite\""), std::string::npos);
  EXPECT_NE(sd.body.find("\"name\":\"Tolvex\""), std::string::npos);
  EXPECT_NE(sd.body.find("\"success\":true"), std::string::npos);

  // A method that no row takes falls through to the not-found reply.
  EXPECT_EQ(server_->request("DELETE", "/api/search").body, nf.body);
}

// The harness's port was taken between choosing it and the start: the binary
// fails to bind, and the harness starts it again on a fresh port instead of
// talking to whatever holds the old one.
TEST(Harness, StartsAgainOnAFreshPortWhenItsPortWasTaken) {
  TestServer s;
  s.writeConfig();
  int taken = s.port();
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(taken));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 4), 0);

  ASSERT_TRUE(s.start()) << s.log();
  EXPECT_NE(s.port(), taken);
  EXPECT_NE(s.log().find("http://127.0.0.1:" + std::to_string(s.port())), std::string::npos) << s.log();
  // The blocker never answers; the server does.
  EXPECT_NE(s.get("/static/missing.css").status, 0);
  ::close(blocker);
}
