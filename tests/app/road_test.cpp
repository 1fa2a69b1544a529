// Unit tests of the request road: the guard's canonical path, the sensitive
// paths, the static file checks and the router's helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/router.h"
#include "base/fs.h"
#include "front/guard.h"
#include "front/staticfiles.h"

using namespace tv;

// The wanted strings fix the order of the work: one round of percent decoding, then cleaning.
// "%2564" gives "%64" and is not decoded again. A plus stays a plus, a malformed escape is kept as
// sent, and a relative path gains its leading slash.
TEST(Guard, NormalizeRequestPathDecodesAgainAndCleans) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/%2564ata/x", "/%64ata/x"},  // the server decoded once already; this is the second decoding
      {"/%64ata/x", "/data/x"},
      {"//a//b/./c/", "/a/b/c"},
      {"/a/../../b", "/b"},
      {"a+b", "/a+b"},
      {"/bad%zzescape", "/bad%zzescape"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(front::NormalizeRequestPath(c.in), c.want) << c.in;
}

// Matching ignores letter case and works on whole segments, so "/data" is blocked while
// "/database" passes. Paths are judged after decoding and cleaning:
// "/cache/logo/../site_settings.json" counts as "/cache/site_settings.json".
TEST(Guard, SensitivePaths) {
  struct Case {
    const char* path;
    bool blocked;
  } cases[] = {
      {"/DATA/x", true},
      {"/Cache/site_settings.json", true},
      {"/%64ata/x", true},
      {"/data", true},
      {"/database", false},
      {"/datasheet", false},
      {"/cache/logo/site_logo.png", false},
      {"/cache/logo", false},
      {"/cache/logo/../site_settings.json", true},
      {"/language/en/flag.svg", false},
      {"/language/en/common.json", true},
      {"/language/en/x/flag.svg", true},
      {"/language", true},
      {"/language/en/.svg", false},  // four characters are enough
      {"/static/app.css", false},
  };
  for (const auto& c : cases) EXPECT_EQ(front::IsBlockedSensitivePath(c.path), c.blocked) << c.path;
}

TEST(StaticFiles, RefusalsAndAcceptance) {
  char tmpl[] = "/tmp/tvstaticXXXXXX";
  std::string root = mkdtemp(tmpl);
  // The files .env and tool.exe really exist, so their refusal cannot come from absence, and
  // dir.css is a directory with an accepted extension. A result of 0 means the whole && chain ran.
  ASSERT_EQ(system(("mkdir -p " + root + "/css && echo body > " + root + "/css/app.css && echo x > " + root +
                    "/.env && echo x > " + root + "/tool.exe && mkdir -p " + root + "/dir.css")
                       .c_str()),
            0);
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"css/app.css", true},        {"/css/app.css", true}, {"css/", false},    {".env", false}, {"a..css", false},
      {"tool.exe", false},          {"missing.css", false}, {"dir.css", false}, {"", false},     {"css/APP.CSS", false},
      {"../etc/passwd.css", false},
  };
  for (const auto& c : cases) {
    std::string file;
    Error e = front::validateStaticFileRequest(c.path, root, &file);
    EXPECT_EQ(e.ok(), c.ok) << c.path;
    if (!e.ok()) {
      // Every refusal carries the same message, so the reason does not show.
      EXPECT_EQ(e.message(), "forbidden");
    }
  }
  EXPECT_TRUE(fs::pathInsideRoot("/srv/static", "/srv/static/a/b.css"));
  // "/srv/staticx" begins with the text of the root, so a bare prefix comparison would let it in.
  EXPECT_FALSE(fs::pathInsideRoot("/srv/static", "/srv/staticx/a.css"));
  EXPECT_FALSE(fs::pathInsideRoot("/srv/static", "/srv/a.css"));
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Unlike the guard's function of the same name, this one trims spaces and removes a single
// trailing slash: "/a//" becomes "/a/".
TEST(Router, RequestPathTrimAndSystemAPI) {
  EXPECT_EQ(app::normalizeRequestPath(" /user/documents/ "), "/user/documents");
  EXPECT_EQ(app::normalizeRequestPath(""), "/");
  EXPECT_EQ(app::normalizeRequestPath("/"), "/");
  EXPECT_EQ(app::normalizeRequestPath("/a//"), "/a/");
  EXPECT_TRUE(app::isSystemAPIRequest("/api/Search"));
  EXPECT_TRUE(app::isSystemAPIRequest("/api/documents/5/view"));
  EXPECT_FALSE(app::isSystemAPIRequest("/api/"));
  EXPECT_FALSE(app::isSystemAPIRequest("/api/foo"));
  EXPECT_FALSE(app::isSystemAPIRequest("/api/install/check"));
}
