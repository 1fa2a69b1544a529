/*
 * Checks how a request path picks its handler and route policy, and how redirects and plain error
 * answers are written. The routing tests register handlers that write a recognisable word, send a
 * hand-built request through serve() and read the choice from the body. The redirect tests are
 * tables of targets, covering both resolution against the request path and the refusal of targets
 * that could lead to another host or split a header. No socket is involved: the writer itself is
 * inspected.
 */
#include "http/mux.h"

#include <gtest/gtest.h>

#include "http/reply.h"

namespace {

using tv::http::Request;
using tv::http::ResponseWriter;
using tv::http::ServeMux;

// Each handler writes its own name, captured by value because the handler outlives the call to
// tag. A pattern ending in a slash covers everything below it; one without matches that path
// alone. Short patterns are registered before longer ones, so a mux that took the first match
// would fail.
ServeMux makeMux() {
  ServeMux m;
  auto tag = [](std::string name) { return [name](ResponseWriter& w, Request&) { w.write(name); }; };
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

// The query is set apart from path and target, as the mux matches on the path and needs the query
// only to rebuild a redirect.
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

// "/static/css/site.css" fits "/", "/static/" and "/static/css/", and the longest of them answers.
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

// "/static" has no handler of its own, and the redirect to its subtree comes before the catch-all
// "/". The query goes into Location byte for byte, %20 included, while in the HTML link its & must
// become &amp;. A POST is redirected without a body.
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

// Without a "/" pattern nothing catches other paths.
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

// Relative targets resolve against the directory of the request path: "d" from "/a/b/c" gives
// "/a/b/d", and "../x" from "/a/b/" gives "/a/x". Bytes outside ASCII are percent-encoded. A
// refused target still answers 302, but to "/".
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
      // A local target with a control byte is never sent: the redirect goes home.
      {"/a", "GET", "/x\r\nSet-Cookie: evil", "/", "<a href=\"/\">Found</a>.\n\n"},
      {"/a", "GET", "/./\\evil.example/phish", "/", "<a href=\"/\">Found</a>.\n\n"},
      {"/a", "GET", "https://example.com/\x7f", "/", "<a href=\"/\">Found</a>.\n\n"},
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
    if (c.method != "POST") {
      EXPECT_EQ(w.header().get("Content-Type"), "text/html; charset=utf-8");
    }
  }
}

TEST(Reply, ErrorFormat) {
  ResponseWriter w;
  // A length left over from an abandoned answer must be dropped: 99 would leave the client waiting
  // for more than the 10 bytes of "Forbidden\n".
  w.header().set("Content-Length", "99");
  tv::http::error(w, "Forbidden", 403);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "Forbidden\n");
  EXPECT_FALSE(w.header().has("Content-Length"));
  EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace

// Redirect targets taken from the request: the cleaned, final form is what
// is checked, so dot segments cannot turn a harmless-looking path into "//"
// or "/\" after the check.
TEST(Reply, SafeLocalRedirectChecksTheFinalTarget) {
  struct Case {
    std::string target, want;
  };
  // FALLBACK has no leading slash, so it cannot be mistaken for a cleaned path.
  // "/a/../\evil.example" cleans to "/\evil.example", which browsers read like "//evil.example",
  // and is refused.
  const Case cases[] = {
      {"/docs/a?x=1", "/docs/a?x=1"},
      {"/docs/./b/../c/", "/docs/c/"},
      {"/a/..//evil.example", "/evil.example"},  // cleaning collapses the slashes
      {"/caf\xc3\xa9/", "/caf%C3%A9/"},
      {"/a?next=//evil.example", "/a?next=//evil.example"},  // the query is data, not a host
      {"/./\\evil.example/phish", "FALLBACK"},
      {"/a/../\\evil.example", "FALLBACK"},
      {"/\\", "FALLBACK"},
      {"//evil.example/x", "FALLBACK"},
      {"///evil.example", "/evil.example"},  // no host: a path, cleaned
      {"\\\\evil.example", "FALLBACK"},
      {"https://evil.example/", "FALLBACK"},
      {"javascript:alert(1)", "FALLBACK"},
      {"relative/path", "FALLBACK"},
      {"", "FALLBACK"},
      {"/x\r\nSet-Cookie: a=b", "FALLBACK"},
      {"/x\ty", "FALLBACK"},
      {"/x\x7f", "FALLBACK"},
      {std::string("/x\0y", 4), "FALLBACK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::http::safeLocalRedirect(c.target, "FALLBACK"), c.want) << c.target;
  }
}

// This check takes the target as it stands, without cleaning: "/a//b" passes because only a second
// slash or backslash right at the start can name a host.
TEST(Reply, SafeLocalTargetTable) {
  const std::pair<std::string, bool> cases[] = {
      {"/", true},          {"/a/b?c=d", true}, {"/a//b", true},   {"", false},
      {"a", false},         {"//", false},      {"//x", false},    {"/\\x", false},
      {"http://x/", false}, {"/a\x01", false},  {"/a\x7f", false}, {std::string("/a\0", 3), false},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(tv::http::isSafeLocalTarget(t), want) << t;
}

// The policy comes from the route serve() would pick, by the same rules.
TEST(ServeMux, PolicyForFollowsTheMatch) {
  tv::http::ServeMux m;
  auto h = [](ResponseWriter& w, Request&) { w.write("x"); };
  tv::http::RoutePolicy upload{true, 8 << 20};
  // Only mayBlock is given, so the body limit stays at the default; the "/" route below names no
  // policy and may block.
  m.handle("/files/", h, tv::http::RoutePolicy{false});
  m.handle("/files/upload", h, upload);
  m.handle("/", h);
  struct Case {
    std::string path;
    bool mayBlock;
    size_t limit;
  };
  const Case cases[] = {
      {"/files/a.css", false, tv::http::kDefaultBodyLimit},
      {"/files/upload", true, 8u << 20},  // the exact pattern beats the subtree
      {"/files/upload/more", false, tv::http::kDefaultBodyLimit},
      {"/files", false, tv::http::kDefaultBodyLimit},  // answered by the slash redirect
      {"/anything", true, tv::http::kDefaultBodyLimit},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "POST";
    r.path = c.path;
    r.target = c.path;
    // policyFor needs only the request and no writer, so the policy can be known before a handler
    // runs or a body is read.
    auto p = m.policyFor(r);
    EXPECT_EQ(p.mayBlock, c.mayBlock) << c.path;
    EXPECT_EQ(p.maxBodyBytes, c.limit) << c.path;
  }
  tv::http::ServeMux empty;
  Request r;
  r.path = "/x";
  EXPECT_FALSE(empty.policyFor(r).mayBlock);  // not found never blocks
}
