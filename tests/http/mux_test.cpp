#include "http/mux.h"

#include <gtest/gtest.h>

#include "http/reply.h"

namespace {

using tv::http::Request;
using tv::http::ResponseWriter;
using tv::http::ServeMux;

ServeMux makeMux() {
  ServeMux m;
  auto tag = [](std::string name) {
    return [name](ResponseWriter& w, Request&) { w.write(name); };
  };
  m.handle("/", tag("root"));
  m.handle("/static/", tag("static"));
  m.handle("/static/css/", tag("css"));
  m.handle("/install", tag("install"));
  m.handle("/api/install", tag("api-install"));
  m.handle("/api/install/check", tag("api-install-check"));
  m.handle("/exact/", tag("exact-slash"));
  m.handle("/exact", tag("exact"));
  return m;
}

struct Result {
  int status;
  std::string body, location;
};

Result run(const ServeMux& m, std::string method, std::string path, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  r.setRawQuery(std::move(query));
  ResponseWriter w;
  m.serve(w, r);
  return {w.status(), w.body(), w.header().get("Location")};
}

TEST(ServeMux, LongestPatternWins) {
  ServeMux m = makeMux();
  const std::pair<std::string, std::string> cases[] = {
      {"/", "root"},
      {"/anything/else", "root"},
      {"/static/", "static"},
      {"/static/app.css", "static"},
      {"/static/css/", "css"},
      {"/static/css/site.css", "css"},
      {"/install", "install"},
      {"/install/x", "root"},  // "/install" is exact only
      {"/installer", "root"},
      {"/api/install", "api-install"},
      {"/api/install/check", "api-install-check"},
      {"/api/install/other", "root"},
      {"/exact", "exact"},  // exact pattern beats the subtree redirect
      {"/exact/sub", "exact-slash"},
  };
  for (const auto& [path, want] : cases) {
    Result res = run(m, "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, want) << path;
  }
}

TEST(ServeMux, SubtreeWithoutSlashRedirectsKeepingQuery) {
  ServeMux m = makeMux();
  Result res = run(m, "GET", "/static", "v=1&x=a%20b");
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.location, "/static/?v=1&x=a%20b");
  EXPECT_EQ(res.body, "<a href=\"/static/?v=1&amp;x=a%20b\">Moved Permanently</a>.\n\n");
  Result post = run(m, "POST", "/static/css");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.location, "/static/css/");
  EXPECT_EQ(post.body, "");
}

TEST(ServeMux, NoMatchIsPlain404) {
  ServeMux m;
  m.handle("/only", [](ResponseWriter& w, Request&) { w.write("x"); });
  ResponseWriter w;
  Request r;
  r.method = "GET";
  r.path = "/other";
  m.serve(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff");
}

TEST(Reply, RedirectResolvesRelativeAndEscapes) {
  struct Case {
    std::string reqPath, method, url, location, body;
  };
  const Case cases[] = {
      {"/a/b/c", "GET", "d", "/a/b/d", "<a href=\"/a/b/d\">Found</a>.\n\n"},
      {"/a/b/", "GET", "../x?q=1", "/a/x?q=1", "<a href=\"/a/x?q=1\">Found</a>.\n\n"},
      {"/a/b", "GET", "/install/", "/install/", "<a href=\"/install/\">Found</a>.\n\n"},
      {"/a", "HEAD", "https://example.com/p?x", "https://example.com/p?x", ""},
      {"/a", "POST", "/caf\xc3\xa9", "/caf%C3%A9", ""},
      {"/a", "GET", "/x\r\nSet-Cookie: evil", "/xSet-Cookie: evil",
       "<a href=\"/x\r\nSet-Cookie: evil\">Found</a>.\n\n"},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.path = c.reqPath;
    ResponseWriter w;
    tv::http::redirect(w, r, c.url, 302);
    EXPECT_EQ(w.status(), 302);
    EXPECT_EQ(w.header().get("Location"), c.location) << c.url;
    EXPECT_EQ(w.body(), c.body) << c.url;
    if (c.method != "POST") { EXPECT_EQ(w.header().get("Content-Type"), "text/html; charset=utf-8"); }
  }
}

TEST(Reply, ErrorFormat) {
  ResponseWriter w;
  w.header().set("Content-Length", "99");
  tv::http::error(w, "Forbidden", 403);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "Forbidden\n");
  EXPECT_FALSE(w.header().has("Content-Length"));
  EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
