// Caching headers against the running binary and the test MariaDB: every
// answer made for who asks (the user centre, the console, sign-in and
// registration, the reader's own likes and favourites, the user API) is
// private to a shared cache, and the public pages stay cacheable for
// visitors without letting a signed-in reader's page out. Then the same
// through a real nginx proxy_cache in front, as a site runs behind one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "docs/reactions_seed.h"
#include "support/nginx_proxy.h"
#include "support/wait_for.h"

using tvtest::Browser;
using tvtest::Headers;
using tvtest::HttpResponse;

// Named, not anonymous: the folder's sources are compiled together.
namespace shared_cache_test {

constexpr const char* kPrivate = "private, no-store";

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Whether a Vary header names Cookie.
bool variesByCookie(const HttpResponse& h) {
  for (const std::string& v : h.headerValues("Vary"))
    for (const std::string& t : tv::str::split(v, ","))
      if (tv::str::equalFold(tv::str::trimSpace(t), "Cookie")) return true;
  return false;
}

class CacheHeaders : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    page_ = doc(guide_, "Page", "page", 1, 1, "# Page\n\nText.\n");
    restart();
    admin_ = adminSession();
  }
  std::string api(const std::string& action) { return "/api/documents/" + pid(page_) + "/" + action; }

  int64_t page_ = 0;
  tvtest::Session admin_;
};

// The caching headers of each kind of answer, for a visitor and for a
// signed-in reader: what depends on who asks is private for both; a public
// page is private for the signed-in reader only and names Cookie in Vary
// for the visitor; what never looks at the session is left alone.
TEST_F(CacheHeaders, EachAnswerSaysWhoItIsFor) {
  enum Kind { Private, PrivateWhenSignedIn, Untouched };
  struct Case {
    std::string target;
    Kind kind;
    int anonymousStatus, signedInStatus;
  };
  const Case cases[] = {
      {"/user", Private, 302, 200},
      {"/user/profile", Private, 302, 200},
      {"/user/no_such_action", Private, 302, 302},
      {"/dashboard", Private, 302, 200},
      {"/login", Private, 200, 302},
      {"/login?redirect=%2Fuser%2Fprofile", Private, 200, 302},
      {"/register", Private, 200, 302},
      {"/login?act=captcha", Private, 200, 200},
      {"/admin", Private, 302, 200},
      {"/admin/users", Private, 302, 200},
      {api("like"), Private, 200, 200},
      {api("favorite"), Private, 200, 200},
      {"/api?mod=user&act=favorites", Private, 401, 200},
      {"/api/user/attach/config", Private, 200, 200},
      {"/", PrivateWhenSignedIn, 200, 200},
      {"/guide/" + pid(page_) + "/page", PrivateWhenSignedIn, 200, 200},
      {"/about", PrivateWhenSignedIn, 200, 200},
      {"/no/such/page", PrivateWhenSignedIn, 404, 404},
      {"/robots.txt", Untouched, 200, 200},
      {"/static/css/tolvex.css", Untouched, 200, 200},
  };
  for (const Case& c : cases) {
    for (bool signedIn : {false, true}) {
      const std::string what = c.target + (signedIn ? " signed in" : " anonymous");
      Headers h;
      if (signedIn) h.emplace_back("Cookie", admin_.adminHeader());
      // Asked three times: the later answers may come from the kept pages,
      // and must say the same.
      for (int round = 0; round < 3; ++round) {
        HttpResponse r = srv().get(c.target, h);
        EXPECT_EQ(r.status, signedIn ? c.signedInStatus : c.anonymousStatus) << what << " " << r.header("Location");
        const std::string cc = r.header("Cache-Control");
        switch (c.kind) {
          case Private: EXPECT_EQ(cc, kPrivate) << what << " round " << round; break;
          case PrivateWhenSignedIn:
            if (signedIn) {
              EXPECT_EQ(cc, kPrivate) << what << " round " << round;
            } else {
              EXPECT_FALSE(has(cc, "private") || has(cc, "no-store")) << what << " round " << round << ": " << cc;
              EXPECT_TRUE(variesByCookie(r)) << what << " round " << round << ": " << r.header("Vary");
              EXPECT_EQ(r.headerValues("Vary").size(), 1u) << what;
            }
            break;
          case Untouched:
            EXPECT_FALSE(has(cc, "private")) << what << ": " << cc;
            EXPECT_FALSE(variesByCookie(r)) << what;
            break;
        }
      }
    }
  }
  // A visitor's page whose language came from the Accept-Language header
  // names both in one Vary line.
  HttpResponse en = srv().get("/about", {{"Accept-Language", "en"}});
  EXPECT_EQ(en.headerValues("Vary").size(), 1u);
  EXPECT_TRUE(variesByCookie(en)) << en.header("Vary");
}

// nginx as a shared cache in front of the server, honouring every header
// the server sends, with the common rule that keeps 200, 301 and 302
// answers five minutes. $upstream_cache_status says what it did.
class NginxCache {
 public:
  explicit NginxCache(int upstream)
      : proxy_([upstream](int port, const std::string& dir) {
          return "proxy_cache_path " + dir +
                 "/cache keys_zone=tv:1m;\nserver {\n  listen 127.0.0.1:" + std::to_string(port) +
                 ";\n  location / {\n    proxy_pass http://127.0.0.1:" + std::to_string(upstream) +
                 ";\n    proxy_cache tv;\n    proxy_cache_valid 200 301 302 5m;\n"
                 "    add_header X-Cache-Status $upstream_cache_status always;\n  }\n}\n";
        }) {}
  static bool available() { return tvtest::NginxProxy::available(); }
  bool start() { return proxy_.start(); }
  std::string errors() const { return proxy_.errors(); }
  HttpResponse get(const std::string& target, const std::string& cookie = "") const {
    Headers h;
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    return proxy_.get(target, h);
  }

 private:
  tvtest::NginxProxy proxy_;
};

// A reader through the cache follows redirects as a browser does; where it
// ends, or "loop" after more hops than any sign-in road takes.
std::string landing(const NginxCache& nginx, std::string target, const std::string& cookie, int* status) {
  for (int hop = 0; hop < 5; ++hop) {
    HttpResponse r = nginx.get(target, cookie);
    *status = r.status;
    if (r.status != 301 && r.status != 302) return target;
    target = r.header("Location");
  }
  return "loop";
}

// The visits that once sent every reader round a loop between /user and
// /login, and handed a visitor the administrator's likes and favourites:
// through nginx each reader gets its own answer, whoever asked before, and
// a visitor's public page is still served from the cache.
TEST_F(CacheHeaders, ThroughASharedCacheEachReaderGetsItsOwnAnswer) {
  if (!NginxCache::available()) GTEST_SKIP() << "nginx is not installed";
  NginxCache nginx(srv().port());
  ASSERT_TRUE(nginx.start()) << nginx.errors();
  const std::string admin = admin_.adminHeader();
  const tvtest::Session member = seedSession(addUser("mia", "mia@example.com", bcrypt("Pass#word1")), "mia");

  // The administrator likes and favours the page.
  Browser a(srv());
  a.signInAs(admin_, true);
  ASSERT_TRUE(call(a, "POST", api("like")).success());
  ASSERT_TRUE(call(a, "POST", api("favorite")).success());

  // First the visits that a cache would keep for everybody.
  int status = 0;
  EXPECT_EQ(landing(nginx, "/user", "", &status), "/login?redirect=%2Fuser");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(landing(nginx, "/login", admin, &status), "/user");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(landing(nginx, "/register", admin, &status), "/user");
  EXPECT_TRUE(has(nginx.get(api("like"), admin).body, "\"is_liked\":true"));
  EXPECT_TRUE(has(nginx.get(api("favorite"), admin).body, "\"is_favorited\":true"));
  EXPECT_TRUE(has(nginx.get("/api?mod=user&act=favorites", admin).body, "\"document_id\""));

  // Then every reader in turn, each twice.
  struct Reader {
    std::string name, cookie;
    bool signedIn;
    std::string like, favorite;
  };
  const Reader readers[] = {
      {"visitor", "", false, "\"is_liked\":false", "\"is_favorited\":false"},
      {"member", member.header(), true, "\"is_liked\":false", "\"is_favorited\":false"},
      {"admin", admin, true, "\"is_liked\":true", "\"is_favorited\":true"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Reader& r : readers) {
      const std::string what = r.name + " round " + std::to_string(round);
      EXPECT_EQ(landing(nginx, "/user", r.cookie, &status), r.signedIn ? "/user" : "/login?redirect=%2Fuser") << what;
      EXPECT_EQ(status, 200) << what;
      EXPECT_EQ(landing(nginx, "/login", r.cookie, &status), r.signedIn ? "/user" : "/login") << what;
      EXPECT_EQ(landing(nginx, "/register", r.cookie, &status), r.signedIn ? "/user" : "/register") << what;
      HttpResponse like = nginx.get(api("like"), r.cookie);
      EXPECT_TRUE(has(like.body, r.like)) << what << " " << like.body;
      HttpResponse fav = nginx.get(api("favorite"), r.cookie);
      EXPECT_TRUE(has(fav.body, r.favorite)) << what << " " << fav.body;
      HttpResponse mine = nginx.get("/api?mod=user&act=favorites", r.cookie);
      EXPECT_EQ(has(mine.body, "\"document_id\""), r.name == "admin") << what << " " << mine.body.substr(0, 200);
      for (const HttpResponse* h : {&like, &fav, &mine}) EXPECT_NE(h->header("X-Cache-Status"), "HIT") << what;
    }
  }

  // A visitor's public page is kept by the cache and handed to visitors
  // only; a signed-in reader gets a page of its own, which is not kept.
  const std::string page = "/guide/" + pid(page_) + "/page";
  const std::string adminNick = std::string("Nick_") + kAdminName;
  EXPECT_TRUE(has(nginx.get(page, admin).body, adminNick));
  HttpResponse first = nginx.get(page);
  EXPECT_FALSE(has(first.body, adminNick));
  EXPECT_TRUE(tvtest::waitUntil("the visitor's page to be served from the cache",
                                [&] { return nginx.get(page).header("X-Cache-Status") == "HIT"; }));
  HttpResponse signedIn = nginx.get(page, member.header());
  EXPECT_NE(signedIn.header("X-Cache-Status"), "HIT");
  EXPECT_TRUE(has(signedIn.body, "Nick_mia"));
  EXPECT_FALSE(has(nginx.get(page).body, "Nick_mia"));
  EXPECT_FALSE(has(nginx.get(page).body, adminNick));
}

}  // namespace shared_cache_test
