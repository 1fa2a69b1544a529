// The attacks on the request road, against the running binary: names cut
// short by a NUL, a redirect target that cleaning turns into another host,
// a scheme or host claimed by a peer that is no trusted proxy, raw page
// templates.
#include <gtest/gtest.h>

#include <memory>

#include "support/server_harness.h"

using tvtest::HttpResponse;
using tvtest::TestServer;

namespace {

std::unique_ptr<TestServer> startServer(bool installed, const std::string& serverExtra = "") {
  auto s = std::make_unique<TestServer>();
  std::string cfg = "{\n  \"server\": {\"host\": \"127.0.0.1\", \"port\": " + std::to_string(s->port()) + serverExtra +
                    "},\n  \"database\": {\"type\": \"sqlite\", \"database\": \"./data/test.db\"}\n}\n";
  s->writeFile("config.json", cfg);
  if (installed) {
    s->markInstalled();
    s->writeFile("cache/site_settings.json",
                 "{\"language\": {\"default\": \"en\", \"available\": [\"zh-cn\", \"en\"], "
                 "\"enable_switch\": true}}");
  }
  s->ownDir("static");
  s->writeFile("static/css/auth.css", "body{}\n");
  s->writeFile("static/.private/notes.css", "SECRET-NOTES\n");
  s->writeFile("static/.private/page.html", "SECRET-PAGE\n");
  if (!s->start()) ADD_FAILURE() << "server did not start:\n" << s->log();
  return s;
}

}  // namespace

// "%00" decoded by the server would reach open(2) and end the name there:
// a language file behind a ".svg" suffix, a stylesheet served as HTML, files
// of a hidden folder behind an allowed extension. Escaped once the server
// answers 400; escaped twice (the guard and the static checks decode again)
// the guard and the static server refuse.
TEST(RoadAttacks, NulAndControlBytesNeverReachAFileName) {
  auto s = startServer(false);
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/language/en/common.json%00.svg", 400},   {"/static/css/auth.css%00.html", 400},
      {"/static/.private/notes.css%00.css", 400}, {"/static/css/auth.css%0a.html", 400},
      {"/static/css/auth.css%7f.css", 400},       {"/language/en/common.json%2500.svg", 403},
      {"/static/css/auth.css%2500.html", 403},    {"/static/.private%2500/notes.css", 403},
      {"/static/.private/notes.css", 403},  // a hidden folder, no NUL needed
      {"/static/.private/page.html", 403},        {"/static/%2Eprivate/notes.css", 403},
  };
  for (const auto& c : cases) {
    HttpResponse r = s->get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.target;
    EXPECT_EQ(r.body.find("\"common\""), std::string::npos) << c.target;
    EXPECT_NE(r.header("Content-Type"), "text/html; charset=utf-8") << c.target;
  }
  // The real files are still served.
  HttpResponse css = s->get("/static/css/auth.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(s->get("/language/en/flag.svg").status, 200);
}

// The locale switch takes its target from the query; the check is made on
// the form that goes into Location, after cleaning.
TEST(RoadAttacks, LocaleRedirectNeverLeavesTheSite) {
  auto s = startServer(true);
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/locale/en?redirect=/./%5Cevil.example/phish", "/"}, {"/locale/en?redirect=/a/../%5Cevil.example", "/"},
      {"/locale/en?redirect=%2F.%2F%255Cevil.example", "/"}, {"/locale/en?redirect=//evil.example", "/"},
      {"/locale/en?redirect=/%09/evil.example", "/"},        {"/locale/en?redirect=/%7F/evil.example", "/"},
      {"/locale/en?redirect=https://evil.example/", "/"},    {"/locale/en?redirect=/docs/./a", "/docs/a"},
  };
  for (const auto& c : cases) {
    HttpResponse r = s->get(c.target);
    EXPECT_EQ(r.status, 302) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
}

// X-Forwarded-Proto is believed from trusted proxies only (loopback when the
// setting is empty); the tests connect over loopback.
TEST(RoadAttacks, ForwardedProtoOnlyFromTrustedProxies) {
  const std::string hsts = "max-age=31536000; includeSubDomains";
  {
    auto s = startServer(false);
    EXPECT_EQ(s->get("/docs", {{"X-Forwarded-Proto", "https"}}).header("Strict-Transport-Security"), hsts);
    EXPECT_EQ(s->get("/docs").header("Strict-Transport-Security"), "");
  }
  {
    auto s = startServer(false, ", \"trusted_proxies\": [\"10.0.0.0/8\"]");
    EXPECT_EQ(s->get("/docs", {{"X-Forwarded-Proto", "https"}}).header("Strict-Transport-Security"), "");
  }
  {
    auto s = startServer(false, ", \"trusted_proxies\": [\"10.0.0.0/8\", \"127.0.0.1\"]");
    EXPECT_EQ(s->get("/docs", {{"X-Forwarded-Proto", "https"}}).header("Strict-Transport-Security"), hsts);
  }
}

// /template/ serves the assets a theme may keep beside its pages, never the
// page templates themselves (their source shows the site's inner workings).
TEST(RoadAttacks, TemplatePagesAreNeverServedRaw) {
  for (bool installed : {false, true}) {
    auto s = startServer(installed);
    for (const char* target :
         {"/template/default/login.html", "/template/default/header.html", "/template/default/LOGIN.HTML",
          "/template/default/login.htm", "/template/default/login.html%3F", "/template/default/user/layout.html"}) {
      HttpResponse r = s->get(target);
      EXPECT_EQ(r.status, 403) << target;
      EXPECT_EQ(r.body.find("{{"), std::string::npos) << target;
    }
  }
  // Assets beside the templates are still served.
  auto s = std::make_unique<TestServer>();
  s->ownDir("template");
  s->writeFile("template/default/theme.css", "main{}\n");
  s->writeFile("template/default/page.html", "{{.Secret}}\n");
  s->writeConfig();
  ASSERT_TRUE(s->start()) << s->log();
  EXPECT_EQ(s->get("/template/default/theme.css").status, 200);
  EXPECT_EQ(s->get("/template/default/page.html").status, 403);
}

// robots.txt names the sitemap under the address the client used: the
// scheme and host a trusted proxy forwarded, the request's own otherwise.
TEST(RoadAttacks, ForwardedHostOnlyFromTrustedProxies) {
  const std::string forged = "evil.example";
  {
    auto s = startServer(true);
    std::string host = "127.0.0.1:" + std::to_string(s->port());
    HttpResponse r = s->get("/robots.txt", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "docs.example"}});
    EXPECT_NE(r.body.find("Sitemap: https://docs.example/sitemap.xml"), std::string::npos) << r.body;
    r = s->get("/robots.txt");
    EXPECT_NE(r.body.find("Sitemap: http://" + host + "/sitemap.xml"), std::string::npos) << r.body;
  }
  {
    auto s = startServer(true, ", \"trusted_proxies\": [\"10.0.0.0/8\"]");
    std::string host = "127.0.0.1:" + std::to_string(s->port());
    HttpResponse r = s->get("/robots.txt", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", forged}});
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Sitemap: http://" + host + "/sitemap.xml"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(forged), std::string::npos) << r.body;
    r = s->get("/sitemap.xml", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", forged}});
    EXPECT_EQ(r.body.find(forged), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("https://"), std::string::npos) << r.body;
  }
}

// An unknown transfer coding is not read as "no body": the bytes after the
// headers would otherwise become a second request.
TEST(RoadAttacks, UnknownTransferCodingIs501) {
  auto s = startServer(false);
  HttpResponse r = s->request("POST", "/api/install/check", {{"Transfer-Encoding", "xchunked"}},
                              "GET /static/css/auth.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.body.find("body{}"), std::string::npos);
}
