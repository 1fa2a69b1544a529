// The nginx block of the README's deployment section, read from README.md
// and run as it is written (only its listening port, the server's address
// and the cache folder put in) in a real nginx in front of the running
// binary: visitors' repeat pages come from the cache, whatever view or
// like cookies their browsers hold and with the language switch off (every
// page then sets the lang cookie), one copy per language; nothing of a
// signed-in reader, a writer or the administrator is ever shared; the
// cookies of the answers that set them still reach the browser; and what
// a client says in forwarding headers never reaches the server.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "docs/reactions_seed.h"
#include "support/nginx_proxy.h"
#include "support/wait_for.h"

using tvtest::Headers;
using tvtest::HttpResponse;

// Named, not anonymous: the folder's sources are compiled together.
namespace nginx_deployment_test {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The fenced nginx block that follows the README's note naming this test.
std::string readmeBlock() {
  std::ifstream in(tvtest::repoRoot() + "/README.md");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t note = text.find("nginx_deployment_blackbox_test.cpp");
  size_t open = note == std::string::npos ? note : text.find("```nginx\n", note);
  size_t close = open == std::string::npos ? open : text.find("\n```\n", open);
  if (close == std::string::npos) return "";
  open += 9;
  return text.substr(open, close + 1 - open);
}

// The block with what a test run needs put in place of the README's
// values: each must stand in it exactly once, so that the test runs the
// block the README shows.
std::string runnable(std::string block, int port, int upstream, const std::string& dir) {
  const std::pair<std::string, std::string> edits[] = {
      {"listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";"},
      {"server 127.0.0.1:7778;", "server 127.0.0.1:" + std::to_string(upstream) + ";"},
      {"/var/cache/nginx/tolvex ", dir + "/cache "},
  };
  for (const auto& [from, to] : edits) {
    size_t at = block.find(from);
    EXPECT_NE(at, std::string::npos) << "the README's block has no " << from;
    if (at == std::string::npos) continue;
    EXPECT_EQ(block.find(from, at + 1), std::string::npos) << "the README's block has " << from << " twice";
    block.replace(at, from.size(), to);
  }
  return block;
}

class NginxDeployment : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    if (!tvtest::NginxProxy::available()) GTEST_SKIP() << "nginx is not installed";
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(readmeBlock().empty()) << "README.md holds no nginx block after the note naming this test";
    seedSite();
    writer_ = addUser("wendy", "wendy@example.com", bcrypt("Pass#word1"));
    reader_ = addUser("rita", "rita@example.com", bcrypt("Pass#word1"));
    page_ = doc(guide_, "Page", "guide/page", 1, 1, "# Page\n\nThe words.\n");
    // The writer's own work in progress, which readers never see.
    doc(guide_, "Draft", "guide/draft", 0, 1, "# Draft\n", writer_);
    restart();
  }
  // The product's default: one language, the switch off.
  tv::Value siteSettings() const override {
    return tv::Value::object({{"language", tv::Value::object({{"default", "en"},
                                                              {"available", tv::Value::list({"en", "zh-cn"})},
                                                              {"enable_switch", switchOn_}})}});
  }
  // nginx running the README's block in front of the server.
  std::unique_ptr<tvtest::NginxProxy> proxy() {
    const std::string block = readmeBlock();
    const int upstream = srv().port();
    auto p = std::make_unique<tvtest::NginxProxy>(
        [block, upstream](int port, const std::string& dir) { return runnable(block, port, upstream, dir); });
    EXPECT_TRUE(p->start()) << p->errors();
    return p;
  }
  std::string page() const { return "/guide/" + pid(page_) + "/page"; }

  bool switchOn_ = false;
  int64_t writer_ = 0, reader_ = 0, page_ = 0;
};

// Asked until the cache answers (the copy is stored as the first answer
// passes): the answer that came from it.
HttpResponse fromCache(const tvtest::NginxProxy& nginx, const std::string& target, const Headers& h = {}) {
  return tvtest::pollUntil(
      target + " to come from the cache", [&] { return nginx.get(target, h); },
      [](const HttpResponse& r) { return r.header("X-Cache-Status") == "HIT"; },
      [](const HttpResponse& r) { return std::to_string(r.status) + " " + r.header("X-Cache-Status"); });
}

TEST_F(NginxDeployment, VisitorsShareCopiesAndNoSessionsPageIsShared) {
  auto nginx = proxy();
  ASSERT_TRUE(nginx->running()) << nginx->errors();
  const tvtest::Session admin = adminSession();
  const tvtest::Session writer = seedSession(writer_, "wendy");
  const tvtest::Session reader = seedSession(reader_, "rita");
  struct Person {
    const char* who;
    std::string cookie, nick;
  };
  const std::vector<Person> people = {
      {"the administrator", admin.adminHeader(), std::string("Nick_") + kAdminName},
      {"the writer", writer.header(), "Nick_wendy"},
      {"a signed-in reader", reader.header(), "Nick_rita"},
  };
  const std::vector<std::string> pages = {page(), "/", "/guide", "/about"};

  // Each page asked first by everyone with a session, before any visitor:
  // nothing they were answered may be kept for others.
  for (const std::string& target : pages) {
    for (const Person& p : people) {
      HttpResponse own = nginx->get(target, {{"Cookie", p.cookie}});
      EXPECT_EQ(own.status, 200) << p.who << " " << target;
      EXPECT_TRUE(has(own.body, p.nick)) << p.who << " " << target;
      EXPECT_NE(own.header("X-Cache-Status"), "HIT") << p.who << " " << target;
    }
    // A visitor's repeat comes from the cache, without any of their names
    // and without the lang cookie the page set.
    HttpResponse first = nginx->get(target);
    EXPECT_EQ(first.status, 200) << target;
    HttpResponse again = fromCache(*nginx, target);
    EXPECT_EQ(again.status, 200) << target;
    for (const HttpResponse* h : {&first, &again}) {
      EXPECT_TRUE(h->headerValues("Set-Cookie").empty()) << target << ": " << h->header("Set-Cookie");
      for (const Person& p : people) EXPECT_FALSE(has(h->body, p.nick)) << target << " holds " << p.who;
    }
    // And everyone with a session still gets a page of their own.
    for (const Person& p : people) {
      HttpResponse own = nginx->get(target, {{"Cookie", p.cookie}});
      EXPECT_TRUE(has(own.body, p.nick)) << p.who << " " << target;
      EXPECT_NE(own.header("X-Cache-Status"), "HIT") << p.who << " " << target;
    }
  }

  // The view counted through the proxy sets its cookie in the browser; a
  // visitor holding it (and a like cookie) is still served the shared copy.
  HttpResponse view = nginx->request("POST", "/api/documents/" + pid(page_) + "/view");
  EXPECT_TRUE(has(view.body, "\"success\":true")) << view.body;
  const std::string viewCookie = tvtest::cookieValue(view, "doc_view_" + std::to_string(page_));
  EXPECT_FALSE(viewCookie.empty()) << view.header("Set-Cookie");
  const std::string cookies =
      "doc_view_" + std::to_string(page_) + "=" + viewCookie + "; doc_like_" + std::to_string(page_) + "=1; theme=dark";
  EXPECT_EQ(nginx->get(page(), {{"Cookie", cookies}}).header("X-Cache-Status"), "HIT");

  // The console and the user centre are never kept: a visitor is sent to
  // sign in, whoever asked before.
  EXPECT_EQ(nginx->get("/admin", {{"Cookie", admin.adminHeader()}}).status, 200);
  EXPECT_EQ(nginx->get("/user/documents", {{"Cookie", writer.header()}}).status, 200);
  for (const char* target : {"/admin", "/user/documents"}) {
    HttpResponse visitor = nginx->get(target);
    EXPECT_EQ(visitor.status, 302) << target;
    EXPECT_NE(visitor.header("X-Cache-Status"), "HIT") << target;
  }

  // The forwarding headers are the proxy's own: a client's claims of https
  // and of another host reach neither the server nor the cache's copies.
  HttpResponse robots =
      nginx->get("/robots.txt", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}});
  EXPECT_TRUE(has(robots.body, "\nSitemap: http://127.0.0.1/sitemap.xml\n")) << robots.body;
  EXPECT_FALSE(has(robots.body, "evil.example"));
}

// With the language switch on, each language has a copy of its own: by the
// lang cookie, or by Accept-Language without one; the language switch
// itself answers with its cookie through the proxy.
TEST_F(NginxDeployment, EachLanguageHasItsOwnCopy) {
  switchOn_ = true;
  restart();
  auto nginx = proxy();
  ASSERT_TRUE(nginx->running()) << nginx->errors();
  struct Visitor {
    Headers headers;
    const char* lang;
  };
  const Visitor visitors[] = {
      {{{"Cookie", "lang=zh-cn"}}, "zh-CN"},
      {{{"Cookie", "lang=en"}}, "en"},
      {{{"Accept-Language", "zh-CN,zh;q=0.9"}}, "zh-CN"},
      {{{"Accept-Language", "en-GB,en;q=0.9"}}, "en"},
      {{}, "en"},
  };
  for (int round = 0; round < 2; round++) {
    for (const Visitor& v : visitors) {
      HttpResponse r = round == 0 ? nginx->get(page(), v.headers) : fromCache(*nginx, page(), v.headers);
      const std::string what =
          (v.headers.empty() ? std::string("no header") : v.headers[0].second) + " round " + std::to_string(round);
      EXPECT_EQ(r.status, 200) << what;
      EXPECT_TRUE(has(r.body, std::string("<html lang=\"") + v.lang + "\"")) << what;
    }
  }
  HttpResponse chosen = nginx->get("/locale/zh-cn?redirect=%2Fguide");
  EXPECT_EQ(chosen.status, 302);
  EXPECT_EQ(tvtest::cookieValue(chosen, "lang"), "zh-cn") << chosen.header("Set-Cookie");
}

}  // namespace nginx_deployment_test
