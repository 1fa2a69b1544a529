// The bytes of both configuration files: a fully set configuration and an
// empty one are written exactly as the fixtures below (keys, order, left-out
// members, number formats), and what is read back from them is written again
// unchanged, so every written member survives its round trip.
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tempdir.h"

namespace {

using tv::core::Config;
using tv::core::ConfigPtr;
using tvtest::readText;
using tvtest::writeText;

// Every member set to a value the loader's normalisation keeps.
Config fullConfig() {
  // A member added to Config needs a value here and a line in kFullCore or kFullSite, or neither
  // the byte comparison nor the round trip says anything about it.
  Config c;
  // The braces fill the members by position: host, port, request size limit, trusted proxies.
  // Swapping two members of like type in the struct would still compile and show up only as a
  // difference in the written bytes.
  c.server = {"127.0.0.1", 8080, 1048576, {"10.0.0.0/8", "::1"}};
  c.database.type = "mysql";
  c.database.database = "docs";
  c.database.host = "db.test";
  // The database port is text, so the fixture has it in quotes, unlike the server's port.
  c.database.port = "3307";
  c.database.user = "u";
  c.database.password = "p\"w<&>";
  c.database.prefix = "x_";
  c.database.charset = "utf8";
  c.database.max_open_conns = 50;
  c.database.max_idle_conns = 5;
  c.token = {"s3cret", 7200};
  // Neither number is the default (5 percent and 1 GiB, checked further down), so members that
  // fell back to their defaults would change the bytes.
  c.disk_reserve = tv::core::DiskReserveConfig{2, 536870912};
  tv::core::AppConfig& a = c.app;
  a.name = "My Docs";
  a.logo_type = "image";
  a.logo = "/cache/logo/site_logo.png";
  a.logo_icon = "bx-home";
  a.logo_icon_color = "#112233";
  a.logo_icon_shape = "circle";
  a.logo_icon_size = 32;
  a.logo_font_size = 20;
  a.logo_text_color = "#445566";
  a.user_logo_type = "text";
  a.user_logo = "Me";
  a.user_logo_icon = "bx-user";
  a.user_logo_icon_color = "#778899";
  a.user_logo_icon_shape = "square";
  a.user_logo_icon_size = 24;
  a.user_logo_font_size = 14;
  a.user_logo_text_color = "#aabbcc";
  a.keywords = "k1,k2";
  a.description = "About 文档";
  a.home_title = "Home";
  a.home_subtitle = "Sub";
  a.custom_meta_html = "<meta name=\"x\">";
  a.custom_footer_html = "<p>f</p>";
  a.homepage_mode = "portal";
  // An unset member reads as true (see FooterShowDevVersion in the store tests), so only an
  // explicit false proves that the value itself is written and read.
  a.footer_show_dev_version = false;
  a.favicon_url = "/cache/favicon.ico";
  // Too large for 32 bits: it comes back right only through a 64-bit integer, and it has to be
  // written with its thirteen digits, not with an exponent.
  a.favicon_revision = 1700000000123;
  // These two go to the core file although they sit in AppConfig beside the site members; the app
  // section of kFullSite has neither.
  a.debug = true;
  a.hot_reload = true;
  a.version = "9.9.9";  // read only, never written
  c.admin = {"root", "https://docs.test"};
  // Given with guide first but written with api first: the fixture lists the directories sorted by
  // key, not in the order they were added.
  c.directories = {{"guide", "Guide"}, {"api", "API"}};
  c.document = {{".md"}, {".exe", ".sh"}, 4096};
  c.upload.max_file_size = 8192;
  c.upload.chunk_size = 1024;
  // This member is optional. Left unset it would be written as null, as in kEmptySite.
  c.upload.allowed_extensions = std::vector<std::string>{".png", ".zip"};
  c.upload.save_path = "./files";
  c.upload.temp_path = "./files/tmp";
  c.upload.chunks_path = "./files/chunks";
  c.upload.enable_instant_upload = true;
  c.upload.enable_remote_upload = true;
  c.upload.enable_offline_download = true;
  c.upload.concurrent_uploads = 4;
  c.language = {"zh-cn", {"zh-cn"}, true};
  c.template_ = {"dark", "./template/dark"};
  tv::core::OAuth2Config o;
  o.enabled = true;
  o.provider = "gh";
  o.client_id = "id";
  o.client_secret = "sec";
  o.authorize_url = "https://id.test/a";
  o.token_url = "https://id.test/t";
  o.userinfo_url = "https://id.test/u";
  o.redirect_uri = "https://me.test/cb";
  o.scopes = "openid";
  o.logout_url = "https://id.test/out";
  o.disable_local_login = true;
  // A false here is a set value of an optional switch, so it has to appear in the fixture beside
  // its true counterpart.
  o.enable_local_login = false;
  o.disable_local_register = false;
  o.enable_local_register = true;
  o.cookie_secure = true;
  o.trust_email_link = true;
  o.session_embed_url = "https://id.test/e";
  c.oauth2 = o;
  c.ipgeo = {"v4.xdb", "v6.xdb"};
  return c;
}

// Compared byte for byte, so the two-space indent, the order of the sections and the absence of a
// newline after the last brace count too. The app section holds just the two core switches; its
// other written members are in kFullSite.
constexpr const char* kFullCore = R"json({
  "server": {
    "host": "127.0.0.1",
    "port": 8080,
    "max_request_size": 1048576,
    "trusted_proxies": [
      "10.0.0.0/8",
      "::1"
    ]
  },
  "database": {
    "type": "mysql",
    "database": "docs",
    "host": "db.test",
    "port": "3307",
    "user": "u",
    "password": "p\"w\u003c\u0026\u003e",
    "prefix": "x_",
    "charset": "utf8",
    "max_open_conns": 50,
    "max_idle_conns": 5
  },
  "admin": {
    "username": "root",
    "site_url": "https://docs.test"
  },
  "app": {
    "debug": true,
    "hot_reload": true
  },
  "oauth2": {
    "enabled": true,
    "provider": "gh",
    "client_id": "id",
    "client_secret": "sec",
    "authorize_url": "https://id.test/a",
    "token_url": "https://id.test/t",
    "userinfo_url": "https://id.test/u",
    "redirect_uri": "https://me.test/cb",
    "scopes": "openid",
    "logout_url": "https://id.test/out",
    "disable_local_login": true,
    "enable_local_login": false,
    "disable_local_register": false,
    "enable_local_register": true,
    "cookie_secure": true,
    "trust_email_link": true,
    "session_embed_url": "https://id.test/e"
  },
  "ipgeo": {
    "v4_xdb_path": "v4.xdb",
    "v6_xdb_path": "v6.xdb"
  },
  "disk_reserve": {
    "percent": 2,
    "min_bytes": 536870912
  }
})json";

// The HTML members stand here with escaped angle brackets, which a JSON reader turns back into the
// values of fullConfig().
constexpr const char* kFullSite = R"json({
  "app": {
    "name": "My Docs",
    "logo_type": "image",
    "logo": "/cache/logo/site_logo.png",
    "logo_icon": "bx-home",
    "logo_icon_color": "#112233",
    "logo_icon_shape": "circle",
    "logo_icon_size": 32,
    "logo_font_size": 20,
    "logo_text_color": "#445566",
    "user_logo_type": "text",
    "user_logo": "Me",
    "user_logo_icon": "bx-user",
    "user_logo_icon_color": "#778899",
    "user_logo_icon_shape": "square",
    "user_logo_icon_size": 24,
    "user_logo_font_size": 14,
    "user_logo_text_color": "#aabbcc",
    "keywords": "k1,k2",
    "description": "About 文档",
    "home_title": "Home",
    "home_subtitle": "Sub",
    "custom_meta_html": "\u003cmeta name=\"x\"\u003e",
    "custom_footer_html": "\u003cp\u003ef\u003c/p\u003e",
    "homepage_mode": "portal",
    "footer_show_dev_version": false,
    "favicon_url": "/cache/favicon.ico",
    "favicon_revision": 1700000000123
  },
  "token": {
    "secret": "s3cret",
    "expire": 7200
  },
  "language": {
    "default": "zh-cn",
    "available": [
      "zh-cn"
    ],
    "enable_switch": true
  },
  "document": {
    "allowed_extensions": [
      ".md"
    ],
    "blocked_extensions": [
      ".exe",
      ".sh"
    ],
    "max_file_size": 4096
  },
  "upload": {
    "max_file_size": 8192,
    "chunk_size": 1024,
    "allowed_extensions": [
      ".png",
      ".zip"
    ],
    "save_path": "./files",
    "temp_path": "./files/tmp",
    "chunks_path": "./files/chunks",
    "enable_instant_upload": true,
    "enable_remote_upload": true,
    "enable_offline_download": true,
    "concurrent_uploads": 4
  },
  "template": {
    "theme": "dark",
    "path": "./template/dark"
  },
  "directories": {
    "api": "API",
    "guide": "Guide"
  }
})json";

// The site-settings save fills in its defaults; the core file is written as given.
constexpr const char* kEmptyCore = R"json({
  "server": {
    "host": "",
    "port": 0,
    "max_request_size": 0
  },
  "database": {
    "type": "",
    "database": "",
    "host": "",
    "port": "",
    "user": "",
    "password": "",
    "prefix": "",
    "charset": "",
    "max_open_conns": 0,
    "max_idle_conns": 0
  },
  "admin": {
    "username": ""
  },
  "app": {
    "debug": false,
    "hot_reload": false
  },
  "ipgeo": {
    "v4_xdb_path": "data/ip2region/ip2region_v4.xdb",
    "v6_xdb_path": "data/ip2region/ip2region_v6.xdb"
  }
})json";

// The save does not fill every gap: logo_icon and logo_text_color stay empty and
// upload.max_file_size stays 0, while chunk_size becomes 2097152 (2 MiB) and
// document.max_file_size 10485760 (10 MiB). An unset upload.allowed_extensions is written as null,
// which keeps it apart from an empty list.
constexpr const char* kEmptySite = R"json({
  "app": {
    "name": "Tolvex",
    "logo_type": "text",
    "logo": "Tolvex",
    "logo_icon": "",
    "logo_icon_color": "#2563eb",
    "logo_icon_shape": "square",
    "logo_icon_size": 28,
    "logo_font_size": 16,
    "logo_text_color": "",
    "description": "",
    "custom_meta_html": "",
    "custom_footer_html": "",
    "homepage_mode": "redirect"
  },
  "token": {
    "secret": "",
    "expire": 3600
  },
  "language": {
    "default": "en",
    "available": [
      "zh-cn",
      "en"
    ],
    "enable_switch": false
  },
  "document": {
    "allowed_extensions": [
      ".md",
      ".markdown"
    ],
    "blocked_extensions": [
      ".sh",
      ".bat",
      ".cmd",
      ".ps1",
      ".exe",
      ".dll",
      ".so",
      ".dylib",
      ".php",
      ".jsp",
      ".asp",
      ".aspx",
      ".env",
      ".key",
      ".pem",
      ".p12",
      ".pfx"
    ],
    "max_file_size": 10485760
  },
  "upload": {
    "max_file_size": 0,
    "chunk_size": 2097152,
    "allowed_extensions": null,
    "save_path": "./filestore",
    "temp_path": "./filestore/temp",
    "chunks_path": "./filestore/chunks",
    "enable_instant_upload": false,
    "enable_remote_upload": false,
    "enable_offline_download": false,
    "concurrent_uploads": 3
  },
  "template": {
    "theme": "default",
    "path": "./template/default"
  }
})json";

// The two saves take a Config and no path, so they rely on an earlier load for the place of the
// files. SetUp does that load before each test body runs.
class ConfigFilesTest : public ::testing::Test {
 protected:
  std::string core() const { return wd.path("config.json"); }
  std::string site() const { return wd.path("cache/site_settings.json"); }
  // Writes both files from c through the two saves and checks their bytes.
  void save(const Config& c, const std::string& wantCore, const std::string& wantSite) {
    // A failed ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_TRUE(tv::core::SaveCoreConfig(c).ok());
    ASSERT_TRUE(tv::core::SaveSiteSettings(c).ok());
    // EXPECT and not ASSERT, so that a run in which both files are wrong reports both.
    EXPECT_EQ(readText(core()), wantCore);
    EXPECT_EQ(readText(site()), wantSite);
  }
  void SetUp() override {
    // An empty object is a valid core file, and loading it already writes both files with
    // defaults. The saves therefore replace existing text, and anything left over from it would
    // show.
    writeText(core(), "{}");
    ASSERT_TRUE(tv::core::LoadConfig(core()).ok());
  }

  tvtest::TempWorkDir wd;
};

TEST_F(ConfigFilesTest, FullConfigurationIsWrittenAsTheFixtureAndReadBack) {
  save(fullConfig(), kFullCore, kFullSite);
  ConfigPtr back;
  // Loads into a separate pointer, so the second save below starts from what the files say and not
  // from fullConfig().
  ASSERT_TRUE(tv::core::LoadConfig(core(), &back).ok());
  EXPECT_EQ(readText(core()), kFullCore);  // a complete core file is not rewritten
  EXPECT_EQ(back->app.version, "");        // it was never written
  // A member that the load lost, renamed or normalised would change the bytes here, though the
  // first save was right.
  save(*back, kFullCore, kFullSite);
}

// The defaults the site-settings save applies fill most of its members; the
// empty ones left are left out of the file, as an absent oauth2 section is.
TEST_F(ConfigFilesTest, EmptyMembersAreLeftOutOrWrittenAsTheFixture) { save(Config{}, kEmptyCore, kEmptySite); }

// The disk reserve's section is optional: a member it leaves out keeps its
// default, and a file without the section is written without it.
TEST_F(ConfigFilesTest, DiskReserveMembersLeftOutKeepTheirDefaults) {
  const tv::core::DiskReserveConfig defaults;
  EXPECT_EQ(defaults.percent, 5);
  // 1 << 30 is 1073741824 bytes, or 1 GiB; the shift is done in 64 bits to match the member's
  // type.
  EXPECT_EQ(defaults.min_bytes, int64_t{1} << 30);
  // Each section is JSON text put into the core file as it stands. A 0 counts as given and does
  // not bring the default back, and "Percent" shows that keys match whatever their case.
  struct Case {
    std::string section;
    int percent;
    int64_t minBytes;
  } cases[] = {
      {R"({"percent": 0, "min_bytes": 4194304})", 0, 4194304},
      {R"({"Percent": 10})", 10, defaults.min_bytes},
      {R"({"min_bytes": 0})", defaults.percent, 0},
      {"{}", defaults.percent, defaults.min_bytes},
  };
  for (const Case& c : cases) {
    // Both ipgeo paths are given, so the load has no reason to rewrite the core file.
    writeText(core(), R"({"ipgeo": {"v4_xdb_path": "a", "v6_xdb_path": "b"}, "disk_reserve": )" + c.section + "}");
    ConfigPtr got;
    ASSERT_TRUE(tv::core::LoadConfig(core(), &got).ok()) << c.section;
    // Stops before the optional is dereferenced. For "{}" it also shows that an empty section
    // still counts as present.
    ASSERT_TRUE(got->disk_reserve.has_value()) << c.section;
    EXPECT_EQ(got->disk_reserve->percent, c.percent) << c.section;
    EXPECT_EQ(got->disk_reserve->min_bytes, c.minBytes) << c.section;
  }
  // The load fails as a whole; it does not fall back to the default of 5 percent.
  writeText(core(), R"({"disk_reserve": {"percent": "five"}})");
  EXPECT_FALSE(tv::core::LoadConfig(core()).ok()) << "a value of the wrong type is the file's error";
}

}  // namespace
