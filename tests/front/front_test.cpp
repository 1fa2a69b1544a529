// The guard, the static checks and the route policy on names a client can
// only send escaped: NUL and other control bytes, hidden folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/routes.h"
#include "front/guard.h"
#include "front/staticfiles.h"
#include "http/request.h"

namespace {

using namespace tv;

TEST(Guard, ControlBytesAreBlocked) {
  // The guard decodes once more: "%00" in its input is a NUL after that.
  const std::pair<std::string, bool> cases[] = {
      {"/language/en/common.json%00.svg", true},
      {std::string("/language/en/common.json\0.svg", 29), true},
      {"/static/a.css%0a", true},
      {"/docs/a%7f", true},
      {"/language/en/flag.svg", false},
      {"/docs/a%20b", false},
  };
  for (const auto& [p, blocked] : cases) EXPECT_EQ(front::IsBlockedSensitivePath(p), blocked) << p;
  EXPECT_FALSE(front::IsLanguagePackFlagSVGPath("/language/en/common.json%00.svg"));
}

TEST(StaticFiles, ControlBytesAndHiddenFoldersAreRefused) {
  char tmpl[] = "/tmp/tvstaticXXXXXX";
  std::string root = mkdtemp(tmpl);
  ASSERT_EQ(system(("mkdir -p " + root + "/css " + root + "/.git && echo body > " + root + "/css/app.css && echo x > " +
                    root + "/.git/config.css")
                       .c_str()),
            0);
  const std::pair<std::string, bool> cases[] = {
      {"css/app.css", true},
      {"css/app.css%00.html", false},
      {std::string("css/app.css\0.html", 17), false},
      {"css/app.css%2500.html", false},
      {"css/app%0a.css", false},
      {".git/config.css", false},
      {"%2Egit/config.css", false},
      {"css/../.git/config.css", false},
  };
  for (const auto& [p, ok] : cases) {
    std::string file;
    EXPECT_EQ(front::validateStaticFileRequest(p, root, &file).ok(), ok) << p;
  }
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// The route table's policy: files, refusals and redirects stay on the I/O
// thread; everything that may reach the database goes to the pool, with the
// small default body limit.
TEST(RoutePolicy, FromTheRouteTable) {
  http::PolicyFn policy = app::BuildRoutePolicy();
  const std::pair<std::string, bool> cases[] = {
      {"/static/css/app.css", false},
      {"/template/default/x.css", false},
      {"/cache/logo/a.png", false},
      {"/language/en/flag.svg", false},
      {"/data/secret.db", false},
      {"/cache/site_settings.json", false},
      {"/static", false},  // the mux's slash redirect
      {"/", true},
      {"/docs/a", true},
      {"/api/user/attach/upload", true},
      {"/install", true},
      {"/favicon.ico", true},
  };
  for (const auto& [path, mayBlock] : cases) {
    http::Request r;
    r.method = "GET";
    r.target = path;
    r.path = path;
    http::RoutePolicy p = policy(r);
    EXPECT_EQ(p.mayBlock, mayBlock) << path;
    EXPECT_EQ(p.maxBodyBytes, http::kDefaultBodyLimit) << path;
  }
}

}  // namespace
