/*
 * Exercises loading, saving and reloading of the two configuration files in a temporary work
 * folder: defaults, decoding rules, refusals, the split of an old single file, and what is
 * published afterwards. A test typically writes the files as text, loads them through the fixture,
 * then checks both the returned configuration and the files, since a load may itself create or
 * rewrite them. The published configuration and the database reconnect hook belong to the process
 * and outlive a test, so the fixture clears the hook. The last tests check the OAuth2 rules on
 * plain objects without files.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/tempdir.h"

namespace {

using tv::core::Config;
using tv::core::ConfigPtr;
using tvtest::readText;
using tvtest::writeText;

// A member without outer braces, so that tests can splice it into a larger object. With both paths
// present a load has no need to add them, which lets tests check that config.json keeps its exact
// bytes.
constexpr const char* kIPGeo =
    R"("ipgeo": {"v4_xdb_path": "data/ip2region/ip2region_v4.xdb", "v6_xdb_path": "data/ip2region/ip2region_v6.xdb"})";

std::string siteFile() { return "cache/site_settings.json"; }

// The ordered JSON type keeps the order of the file, so comparing this list checks the order of
// the keys as well as their presence.
std::vector<std::string> keysOf(const tv::json::ordered& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

tv::json::ordered parseFile(const std::string& path) {
  tv::json::ordered j;
  // EXPECT, because ASSERT cannot be used in a function that returns a value; after a parse
  // failure the caller still goes on with j.
  EXPECT_TRUE(tv::json::parseOrdered(readText(path), j)) << path;
  return j;
}

// Gives each test its own work folder and clears the reconnect hook on both sides of it. Clearing
// it afterwards matters because a test may install a hook that captures its local variables by
// reference, and those are gone once the test body ends.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { tv::core::SetDatabaseReconnect(nullptr); }
  void TearDown() override { tv::core::SetDatabaseReconnect(nullptr); }

  std::string core() const { return wd.path("config.json"); }
  tv::Error load(ConfigPtr* out = nullptr) { return tv::core::LoadConfig(core(), out); }
  // Reports a failed load but cannot end the test, as it returns a value. Callers that go on to
  // use the pointer therefore check it with ASSERT_TRUE first.
  ConfigPtr mustLoad() {
    ConfigPtr c;
    tv::Error e = load(&c);
    EXPECT_TRUE(e.ok()) << e.message();
    return c;
  }

  tvtest::TempWorkDir wd;
};

TEST_F(StoreTest, DefaultsFromMinimalFiles) {
  writeText(core(), "{}");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  // Compares pointers: the load hands out the very object it published, not an equal copy.
  EXPECT_EQ(tv::core::GetConfig(), c);
  EXPECT_EQ(c->server.host, "0.0.0.0");
  EXPECT_EQ(c->server.port, 7778);
  EXPECT_EQ(c->database.prefix, "tv_");
  EXPECT_EQ(c->database.charset, "utf8mb4");
  EXPECT_EQ(c->database.max_open_conns, 100);
  EXPECT_EQ(c->database.max_idle_conns, 10);
  EXPECT_EQ(c->token.expire, 3600);
  EXPECT_EQ(c->app.name, "Tolvex");
  EXPECT_EQ(c->app.logo, "Tolvex");
  EXPECT_EQ(c->app.logo_type, "text");
  // This default comes from loading. Saving an empty Config leaves logo_icon empty, as kEmptySite
  // in the file tests shows.
  EXPECT_EQ(c->app.logo_icon, "bx-book");
  EXPECT_EQ(c->app.logo_icon_color, "#2563eb");
  EXPECT_EQ(c->app.logo_icon_shape, "square");
  EXPECT_EQ(c->app.logo_icon_size, 28);
  EXPECT_EQ(c->app.logo_font_size, 16);
  EXPECT_EQ(c->app.homepage_mode, "redirect");
  EXPECT_TRUE(c->app.IsFooterShowDevVersion());
  EXPECT_EQ(c->language.default_lang, "en");
  EXPECT_EQ(c->language.available, (std::vector<std::string>{"zh-cn", "en"}));
  EXPECT_EQ(c->document.allowed_extensions, (std::vector<std::string>{".md", ".markdown"}));
  ASSERT_EQ(c->document.blocked_extensions.size(), 17u);
  EXPECT_EQ(c->document.blocked_extensions.front(), ".sh");
  EXPECT_EQ(c->document.blocked_extensions.back(), ".pfx");
  EXPECT_EQ(c->document.max_file_size, 10485760);
  EXPECT_EQ(c->upload.chunk_size, 2097152);
  EXPECT_EQ(c->upload.save_path, "./filestore");
  EXPECT_EQ(c->upload.temp_path, "./filestore/temp");
  EXPECT_EQ(c->upload.chunks_path, "./filestore/chunks");
  EXPECT_EQ(c->upload.concurrent_uploads, 3);
  // Unset and not an empty list; the file has null for it, checked below.
  EXPECT_FALSE(c->upload.allowed_extensions.has_value());
  EXPECT_EQ(c->template_.theme, "default");
  EXPECT_EQ(c->template_.path, "./template/default");
  EXPECT_EQ(c->ipgeo.v4_xdb_path, "data/ip2region/ip2region_v4.xdb");
  EXPECT_EQ(c->ipgeo.v6_xdb_path, "data/ip2region/ip2region_v6.xdb");
  // The disabled default OAuth2 section.
  ASSERT_TRUE(c->oauth2.has_value());
  EXPECT_FALSE(c->oauth2->enabled);
  EXPECT_EQ(c->oauth2->provider, "orvane");
  EXPECT_EQ(c->oauth2->client_id, "rgriub-qrvck");
  EXPECT_EQ(c->oauth2->client_secret, "");
  EXPECT_TRUE(tv::str::hasPrefix(c->oauth2->authorize_url, "https://"));
  EXPECT_TRUE(tv::str::hasSuffix(c->oauth2->authorize_url, "/oauth/authorize"));
  EXPECT_TRUE(tv::str::hasSuffix(c->oauth2->logout_url, "/oauth/logout"));
  // The port in the default callback is the default server port, 7778.
  EXPECT_EQ(c->oauth2->redirect_uri, "http://127.0.0.1:7778/oauth/callback");
  // This has no effect while the section is disabled: the effective switch is false then, as
  // EffectiveLocalSwitches shows.
  EXPECT_EQ(c->oauth2->disable_local_register, true);
  EXPECT_EQ(c->oauth2->disable_local_login, false);
  EXPECT_TRUE(c->oauth2->trust_email_link);
  // Not usable for two reasons, either of which would do: the section is disabled and its client
  // secret is empty.
  EXPECT_FALSE(c->OAuth2Ready().has_value());

  // The site-settings file is created, private, in a 0755 cache folder.
  EXPECT_EQ(tvtest::fileMode(wd.path("cache")), 0755u);
  // The file holds the token secret, so only its owner may read it.
  EXPECT_EQ(tvtest::fileMode(wd.path(siteFile())), 0600u);
  auto site = parseFile(wd.path(siteFile()));
  EXPECT_EQ(keysOf(site), (std::vector<std::string>{"app", "token", "language", "document", "upload", "template"}));
  // Empty optional appearance fields are left out; the rest keep their order.
  EXPECT_EQ(keysOf(site["app"]),
            (std::vector<std::string>{"name", "logo_type", "logo", "logo_icon", "logo_icon_color", "logo_icon_shape",
                                      "logo_icon_size", "logo_font_size", "logo_text_color", "description",
                                      "custom_meta_html", "custom_footer_html", "homepage_mode"}));
  EXPECT_TRUE(site["upload"]["allowed_extensions"].is_null());
  std::string raw = readText(wd.path(siteFile()));
  // The text ends with the closing brace, without a newline; the next check pins the indent at two
  // spaces per level.
  EXPECT_NE(raw.back(), '\n');
  EXPECT_NE(raw.find("\n  \"app\": {\n    \"name\": \"Tolvex\""), std::string::npos);
}

TEST_F(StoreTest, DecodeRules) {
  // Section and member names match whatever their case, and an unknown member is ignored instead
  // of failing the load.
  writeText(core(), R"({"Server": {"HOST": "127.0.0.1", "port": null}, "unknown": [1, 2],
                        "DATABASE": {"Prefix": "x_", "port": "3306"}, "app": {"Debug": true}})");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server.host, "127.0.0.1");
  EXPECT_EQ(c->server.port, 7778);  // null keeps the default
  EXPECT_EQ(c->database.prefix, "x_");
  EXPECT_EQ(c->database.port, "3306");
  EXPECT_TRUE(c->app.debug);

  // The database port may also be given as a number.
  for (const char* port : {"3307", "0", "65535"}) {
    // The number is turned into the same digits as text. 0 and 65535 are the ends of the accepted
    // range; LoadFailures has the values just outside it, -1 and 65536.
    writeText(core(), std::string(R"({"database": {"port": )") + port + "}}");
    c = mustLoad();
    ASSERT_TRUE(c) << port;
    EXPECT_EQ(c->database.port, port);
  }
}

TEST_F(StoreTest, LoadFailures) {
  struct Case {
    const char* name;
    const char* core;  // nullptr: no file
    const char* site;  // nullptr: no file
    const char* prefix;
  };
  // The prefix tells which stage failed: reading the core file, parsing it, or loading the site
  // settings. An empty string for a file means one that exists with no content, which is refused,
  // whereas a missing site file is not an error.
  const Case cases[] = {
      {"missing core file", nullptr, nullptr, "读取配置文件失败: "},
      {"database port past 65535", R"({"database": {"port": 65536}})", nullptr, "解析配置文件失败: "},
      {"negative database port", R"({"database": {"port": -1}})", nullptr, "解析配置文件失败: "},
      {"fractional database port", R"({"database": {"port": 3306.5}})", nullptr, "解析配置文件失败: "},
      {"text where a number is expected", R"({"server": {"port": "7778"}})", nullptr, "解析配置文件失败: "},
      {"fraction where an integer is expected", R"({"server": {"port": 77.5}})", nullptr, "解析配置文件失败: "},
      {"text where a boolean is expected", R"({"app": {"debug": "yes"}})", nullptr, "解析配置文件失败: "},
      {"text where a list is expected", R"({"document": {"allowed_extensions": ".md"}})", nullptr,
       "解析配置文件失败: "},
      {"section of the wrong kind", R"({"server": 5})", nullptr, "解析配置文件失败: "},
      {"not JSON", "{\"server\": ", nullptr, "解析配置文件失败: "},
      {"empty site settings", "{}", "", "加载站点配置失败: 解析站点配置缓存失败: "},
      {"site settings of the wrong type", "{}", R"({"token": {"expire": "1h"}})",
       "加载站点配置失败: 解析站点配置缓存失败: "},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind, since a nullptr entry relies on the file being
    // absent. Removing a file that does not exist is not an error here.
    std::filesystem::remove(core());
    std::filesystem::remove(wd.path(siteFile()));
    if (c.core) writeText(core(), c.core);
    if (c.site) writeText(wd.path(siteFile()), c.site);
    ConfigPtr before = tv::core::GetConfig();
    // The capture has to end before the first ASSERT. Leaving the test while it is still open
    // would disturb the next capture, as googletest allows one at a time.
    testing::internal::CaptureStderr();
    tv::Error e = load();
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_TRUE(tv::str::hasPrefix(e.message(), c.prefix)) << c.name << ": " << e.message();
    // The same pointer as before the load, so not even an equal configuration was put in its
    // place.
    EXPECT_EQ(tv::core::GetConfig(), before) << c.name;  // nothing published
    // A file that is there and refused is logged with the reason; a
    // missing one is not.
    if (c.core) {
      EXPECT_NE(logged.find("configuration file " + core() + " refused: " + e.message()), std::string::npos)
          << c.name << ": " << logged;
    } else {
      EXPECT_EQ(logged.find("refused"), std::string::npos) << c.name << ": " << logged;
    }
  }
}

// The password holds both comment markers, so stripping comments without regard to strings would
// cut it short. The second load reads the rewritten file and shows that the password was also
// written back whole.
TEST_F(StoreTest, CommentMarkersInsidePasswordSurviveLoadAndRewrite) {
  // No ipgeo section, so the load rewrites config.json.
  writeText(core(), R"({
  // the database
  "database": {"password": "a/*b*/c//d", "user": "u" /* inline */}
})");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->database.password, "a/*b*/c//d");
  EXPECT_EQ(c->database.user, "u");
  std::string rewritten = readText(core());
  EXPECT_EQ(rewritten.find("// the database"), std::string::npos);
  c = mustLoad();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->database.password, "a/*b*/c//d");
}

TEST_F(StoreTest, CoreFileWithPathsAndNoLegacyFieldsIsNotRewritten) {
  // The comment is the witness: it survives only if the load leaves the file alone, because a
  // rewrite is produced from the parsed values.
  std::string text = std::string("{\n  // comment stays\n  \"server\": {\"port\": 8080},\n  ") + kIPGeo + "\n}";
  writeText(core(), text);
  ASSERT_TRUE(mustLoad());
  EXPECT_EQ(readText(core()), text);
}

TEST_F(StoreTest, CoreFileWithoutPathsIsRewritten) {
  writeText(core(), "{\n  // comment goes\n  \"server\": {\"port\": 8080}, \"admin\": {\"username\": \"root\"}\n}");
  ASSERT_TRUE(mustLoad());
  std::string raw = readText(core());
  EXPECT_EQ(raw.find("comment goes"), std::string::npos);
  EXPECT_EQ(tvtest::fileMode(core()), 0600u);
  auto j = parseFile(core());
  // The rewrite writes out sections the input did not have, here database, app, oauth2 and ipgeo.
  // An unset disk_reserve is not among them.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"server", "database", "admin", "app", "oauth2", "ipgeo"}));
  EXPECT_EQ(j["ipgeo"]["v4_xdb_path"], "data/ip2region/ip2region_v4.xdb");
  EXPECT_EQ(j["ipgeo"]["v6_xdb_path"], "data/ip2region/ip2region_v6.xdb");
  EXPECT_EQ(j["server"]["port"], 8080);
  // site_url is left out when empty.
  EXPECT_EQ(keysOf(j["admin"]), (std::vector<std::string>{"username"}));
  // The default OAuth2 section is written with its empty fields left out.
  EXPECT_FALSE(j["oauth2"].contains("session_embed_url"));
  // cookie_secure is false here and left out, yet disable_local_register is written, as its
  // default is true.
  EXPECT_FALSE(j["oauth2"].contains("cookie_secure"));
  EXPECT_EQ(j["oauth2"]["disable_local_register"], true);
}

// An old config.json that holds everything is divided by the first load: site members go to the
// new site file, and the core file is rewritten without them. The test follows the app section in
// particular, because its members are spread over both files.
TEST_F(StoreTest, LegacySingleFileIsSplit) {
  writeText(core(), R"({
  "server": {"port": 9000},
  "database": {"type": "mysql", "prefix": "legacy_"},
  "admin": {"username": "admin", "site_url": "https://docs.test"},
  "app": {"name": "My Docs", "debug": true, "keywords": "k1,k2", "homepage_mode": "portal"},
  "token": {"secret": "s3cret", "expire": 60},
  "document": {"max_file_size": 2048},
  "directories": {"guide": "Guide"},
  )" + std::string(kIPGeo) +
                        "\n}");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->app.name, "My Docs");
  EXPECT_EQ(c->token.secret, "s3cret");
  EXPECT_EQ(c->directories.at("guide"), "Guide");

  auto site = parseFile(wd.path(siteFile()));
  EXPECT_EQ(site["app"]["name"], "My Docs");
  EXPECT_EQ(site["app"]["keywords"], "k1,k2");
  EXPECT_EQ(site["app"]["homepage_mode"], "portal");
  // debug stays a core member and must not be copied along with the rest of the app section.
  EXPECT_FALSE(site["app"].contains("debug"));
  EXPECT_EQ(site["token"]["secret"], "s3cret");
  // The given 60 is kept; the default of 3600 replaces only an unset or zero value.
  EXPECT_EQ(site["token"]["expire"], 60);
  EXPECT_EQ(site["document"]["max_file_size"], 2048);
  EXPECT_EQ(site["directories"]["guide"], "Guide");

  auto j = parseFile(core());
  // token, document and directories are gone from the core file, though the input had them.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"server", "database", "admin", "app", "oauth2", "ipgeo"}));
  EXPECT_EQ(keysOf(j["app"]), (std::vector<std::string>{"debug", "hot_reload"}));
  EXPECT_EQ(j["app"]["debug"], true);
  EXPECT_EQ(j["admin"]["site_url"], "https://docs.test");
  EXPECT_EQ(j["database"]["prefix"], "legacy_");

  // Once the site file exists its sections win over anything in config.json.
  writeText(core(), R"({"app": {"name": "Other"}, "token": {"secret": "x"}, )" + std::string(kIPGeo) + "}");
  c = mustLoad();
  // Neither "Other" nor the secret "x" from config.json gets through, so a site section left in
  // the core file cannot override the site file.
  EXPECT_EQ(c->app.name, "My Docs");
  EXPECT_EQ(c->token.secret, "s3cret");
}

// Has each value that OAuth2Ready needs but no provider, so tests can also see the default
// provider filled in.
constexpr const char* kUsableOAuth =
    R"({"enabled": true, "client_id": "%s", "client_secret": "sec", "authorize_url": "https://id.test/a",
        "token_url": "https://id.test/t", "userinfo_url": "https://id.test/u", "redirect_uri": "https://me.test/cb"})";

std::string oauthWithClient(const std::string& id) {
  // The %s is a plain marker replaced as text; the string never goes through a printf-style
  // function.
  std::string s = kUsableOAuth;
  return tv::str::replaceAll(s, "%s", id);
}

TEST_F(StoreTest, OAuth2MovesFromSiteSettingsToCoreFile) {
  // The paths are present, so the move of the oauth2 section is the only reason for config.json to
  // be rewritten.
  writeText(core(), std::string("{") + kIPGeo + "}");
  writeText(wd.path(siteFile()), R"({"app": {"name": "Site"}, "oauth2": )" + oauthWithClient("from-site") + "}");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  auto ready = c->OAuth2Ready();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->client_id, "from-site");
  EXPECT_EQ(ready->provider, "orvane");
  EXPECT_EQ(parseFile(core())["oauth2"]["client_id"], "from-site");
  auto site = parseFile(wd.path(siteFile()));
  // The section is removed from its old place while the other site members, such as the name,
  // stay.
  EXPECT_FALSE(site.contains("oauth2"));
  EXPECT_EQ(site["app"]["name"], "Site");
}

TEST_F(StoreTest, OAuth2InSiteSettingsIsDroppedWhenCoreHasOne) {
  std::string text = std::string("{\"oauth2\": ") + oauthWithClient("from-core") + ", " + kIPGeo + "}";
  writeText(core(), text);
  writeText(wd.path(siteFile()), R"({"oauth2": )" + oauthWithClient("from-site") + "}");
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->OAuth2Ready().has_value());
  EXPECT_EQ(c->OAuth2Ready()->client_id, "from-core");
  EXPECT_EQ(readText(core()), text);  // not migrated, so not rewritten
  // The site file is rewritten even though the core file is not, so the unused section does not
  // remain in it.
  EXPECT_FALSE(parseFile(wd.path(siteFile())).contains("oauth2"));
}

TEST_F(StoreTest, SiteNameAndHomepageModeNormalisation) {
  struct Case {
    const char* name;
    const char* mode;
    const char* wantName;
    const char* wantMode;
  };
  // An empty name or a stock product name, compared without regard to case, becomes the default
  // name, and that includes the other brand's display name. "Tolvex Docs" only contains a stock
  // name and is kept. The mode is trimmed and lower-cased, and an unknown or empty one becomes
  // "redirect".
  const Case cases[] = {
      {"", "  Portal ", "Tolvex", "portal"},
      {"TOLVEX", "portal", "Tolvex", "portal"},
      {"orvane文档系统(pelko)", "PORTAL", "Tolvex", "portal"},
      {"My Site", "landing", "My Site", "redirect"},
      {"Tolvex Docs", "", "Tolvex Docs", "redirect"},
  };
  writeText(core(), std::string("{") + kIPGeo + "}");
  for (const auto& c : cases) {
    writeText(wd.path(siteFile()), std::string(R"({"app": {"name": ")") + c.name + R"(", "homepage_mode": ")" + c.mode +
                                       R"("}, "token": {"expire": 0}, "document": {"allowed_extensions": []}})");
    ConfigPtr cfg = mustLoad();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->app.name, c.wantName) << c.name;
    EXPECT_EQ(cfg->app.homepage_mode, c.wantMode) << c.mode;
    EXPECT_EQ(cfg->app.IsHomepagePortalMode(), std::string(c.wantMode) == "portal");
    // An expiry of 0 and an empty extension list count as unset, so the load puts the defaults
    // back.
    EXPECT_EQ(cfg->token.expire, 3600);
    EXPECT_EQ(cfg->document.allowed_extensions, (std::vector<std::string>{".md", ".markdown"}));
  }
  EXPECT_EQ(tv::core::NormalizeHomepageMode(" pOrTaL\t"), "portal");
  // The whole word has to match; a longer word that starts with "portal" is not enough.
  EXPECT_EQ(tv::core::NormalizeHomepageMode("portals"), "redirect");
}

// The member has three states: absent reads as true, and an explicit false has to stay apart from
// absent when it is saved, or the footer line would come back after the next load.
TEST_F(StoreTest, FooterShowDevVersion) {
  writeText(core(), std::string("{") + kIPGeo + "}");
  writeText(wd.path(siteFile()), R"({"app": {}})");
  ConfigPtr c = mustLoad();
  EXPECT_TRUE(c->app.IsFooterShowDevVersion());
  writeText(wd.path(siteFile()), R"({"app": {"footer_show_dev_version": false}})");
  c = mustLoad();
  EXPECT_FALSE(c->app.IsFooterShowDevVersion());
  // Present values are written back; absent ones are left out.
  ASSERT_TRUE(tv::core::SaveSiteSettings(*c).ok());
  EXPECT_EQ(parseFile(wd.path(siteFile()))["app"]["footer_show_dev_version"], false);
}

TEST_F(StoreTest, SavesTouchOnlyTheirOwnFile) {
  std::string coreText = std::string(R"({"app": {"version": "9.9.9", "debug": true}, )") + kIPGeo + "}";
  writeText(core(), coreText);
  ConfigPtr c = mustLoad();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->app.version, "9.9.9");

  // A loaded configuration may be shared with other readers, so changes are made on a copy and
  // then saved.
  Config site = *c;
  site.app.name = "Renamed";
  site.app.custom_meta_html = "<meta name=\"a\" content=\"<&>\">";
  ASSERT_TRUE(tv::core::SaveSiteSettings(site).ok());
  // Byte for byte the same, including the version member, which a core save would have dropped.
  EXPECT_EQ(readText(core()), coreText);
  EXPECT_EQ(tv::core::GetConfig()->app.name, "Renamed");
  std::string siteRaw = readText(wd.path(siteFile()));
  EXPECT_NE(siteRaw.find("\\u003cmeta name=\\\"a\\\" content=\\\"\\u003c\\u0026\\u003e\\\"\\u003e"), std::string::npos);
  EXPECT_EQ(tvtest::fileMode(wd.path(siteFile())), 0600u);

  // Starts from the published configuration and not from c, so it carries the new name; saving
  // from c would publish the old name again.
  Config coreCfg = *tv::core::GetConfig();
  coreCfg.server.port = 9999;
  ASSERT_TRUE(tv::core::SaveCoreConfig(coreCfg).ok());
  EXPECT_EQ(readText(wd.path(siteFile())), siteRaw);
  auto j = parseFile(core());
  EXPECT_EQ(j["server"]["port"], 9999);
  // version is read from the file but never written, so this first core save removes it.
  EXPECT_FALSE(j["app"].contains("version"));
  EXPECT_FALSE(j["app"].contains("name"));
  EXPECT_EQ(tvtest::fileMode(core()), 0600u);
  EXPECT_EQ(tv::core::GetConfig()->server.port, 9999);
}

TEST_F(StoreTest, SaveDoesNotChangeTheGivenConfigAndPublishesIt) {
  writeText(core(), std::string("{") + kIPGeo + "}");
  ConfigPtr c = mustLoad();
  Config copy = *c;
  copy.app.name = "";  // defaults apply to the file only
  ASSERT_TRUE(tv::core::SaveSiteSettings(copy).ok());
  // The published object has the empty name as given, while the file gets the default. The two
  // agree again only after the next load.
  EXPECT_EQ(tv::core::GetConfig()->app.name, "");
  EXPECT_EQ(parseFile(wd.path(siteFile()))["app"]["name"], "Tolvex");
  EXPECT_EQ(c->app.name, "Tolvex");  // the earlier object is untouched
}

// The hook counts its calls and notes the prefix it was given. The steps change nothing, then a
// member outside the database section, then the prefix, so that only the last may raise the count
// from 0 to 1.
TEST_F(StoreTest, ReloadReconnectsOnlyWhenDatabaseChanged) {
  int calls = 0;
  std::string seenPrefix;
  tv::core::SetDatabaseReconnect([&](const Config& cfg) {
    calls++;
    seenPrefix = cfg.database.prefix;
    return tv::Error{};
  });
  writeText(core(), std::string(R"({"database": {"prefix": "a_"}, )") + kIPGeo + "}");
  ASSERT_TRUE(mustLoad());
  ASSERT_TRUE(tv::core::ReloadConfig().ok());
  // Still 0 after the first load and a reload of the same file: neither of them calls the hook.
  EXPECT_EQ(calls, 0);

  writeText(core(), std::string(R"({"database": {"prefix": "a_"}, "app": {"debug": true}, )") + kIPGeo + "}");
  ASSERT_TRUE(tv::core::ReloadConfig().ok());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(tv::core::GetConfig()->app.debug);

  writeText(core(), std::string(R"({"database": {"prefix": "b_"}, "app": {"debug": true}, )") + kIPGeo + "}");
  ASSERT_TRUE(tv::core::ReloadConfig().ok());
  EXPECT_EQ(calls, 1);
  // The hook is given the new configuration, not the one being replaced.
  EXPECT_EQ(seenPrefix, "b_");

  // A failed reconnect is only logged; the reload succeeds.
  tv::core::SetDatabaseReconnect([&](const Config&) {
    calls++;
    return tv::Error::make("refused");
  });
  writeText(core(), std::string(R"({"database": {"prefix": "c_"}, )") + kIPGeo + "}");
  EXPECT_TRUE(tv::core::ReloadConfig().ok());
  // The count shows that the hook really ran and failed, so the success above is not due to a
  // skipped reconnect.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(tv::core::GetConfig()->database.prefix, "c_");

  // A failed load keeps the current configuration.
  ConfigPtr before = tv::core::GetConfig();
  writeText(core(), "{broken");
  EXPECT_FALSE(tv::core::ReloadConfig().ok());
  EXPECT_EQ(tv::core::GetConfig(), before);
  // A file that cannot be parsed is turned down before the hook is reached.
  EXPECT_EQ(calls, 2);
}

TEST_F(StoreTest, ResolveUnderConfigDir) {
  // Two levels down, so that the "../up.json" case still ends inside the work folder.
  std::string appDir = wd.path("srv/app");
  writeText(appDir + "/config.json", std::string("{") + kIPGeo + "}");
  ASSERT_TRUE(tv::core::LoadConfig(appDir + "/config.json").ok());
  EXPECT_EQ(tv::core::ResolveUnderConfigDir("cache/compliance_settings.json"),
            appDir + "/cache/compliance_settings.json");
  // Blanks around the path are trimmed, and a leading slash does not make it absolute: it is still
  // taken from the folder of config.json.
  EXPECT_EQ(tv::core::ResolveUnderConfigDir("  /cache/x.json "), appDir + "/cache/x.json");
  // The ".." is folded away, so srv/app/../up.json comes out as srv/up.json.
  EXPECT_EQ(tv::core::ResolveUnderConfigDir("../up.json"), wd.path("srv/up.json"));
  // An empty or blank path gives an empty string and not the folder itself.
  EXPECT_EQ(tv::core::ResolveUnderConfigDir(""), "");
  EXPECT_EQ(tv::core::ResolveUnderConfigDir("   "), "");
}

TEST_F(StoreTest, PersistIPGeoDefaults) {
  writeText(core(), std::string("{") + kIPGeo + "}");
  ASSERT_TRUE(mustLoad());
  // The file already carries both paths: nothing is written.
  std::string text = "{\"server\": {\"port\": 1}, " + std::string(kIPGeo) + "} // keep";
  writeText(core(), text);
  // Nothing is written although the loaded configuration has another port than this file, so the
  // call does not bring the two into line.
  tv::core::PersistIPGeoDefaultsIfNeeded();
  EXPECT_EQ(readText(core()), text);
  // A file that lost them gets them back.
  writeText(core(), "{}");
  // The decision rests on the file: the loaded configuration still has both paths, yet they are
  // written because the file lacks them.
  tv::core::PersistIPGeoDefaultsIfNeeded();
  EXPECT_EQ(parseFile(core())["ipgeo"]["v6_xdb_path"], "data/ip2region/ip2region_v6.xdb");

  Config c;
  c.ipgeo.v4_xdb_path = " ";
  c.ipgeo.v6_xdb_path = "custom.xdb";
  // Returns whether something was filled in. A path of blanks counts as missing, a custom one is
  // kept, and the second call below finds nothing left to do.
  EXPECT_TRUE(tv::core::EnsureIPGeoDefaults(c));
  EXPECT_EQ(c.ipgeo.v4_xdb_path, "data/ip2region/ip2region_v4.xdb");
  EXPECT_EQ(c.ipgeo.v6_xdb_path, "custom.xdb");
  EXPECT_FALSE(tv::core::EnsureIPGeoDefaults(c));
}

TEST(OAuth2Rules, Ready) {
  auto usable = [] {
    tv::core::OAuth2Config o;
    o.enabled = true;
    o.client_id = "id";
    o.client_secret = "secret";
    o.authorize_url = "https://id.test/a";
    o.token_url = "https://id.test/t";
    o.userinfo_url = "https://id.test/u";
    o.redirect_uri = "https://me.test/cb";
    return o;
  };
  Config c;
  EXPECT_FALSE(c.OAuth2Ready());
  c.oauth2 = usable();
  EXPECT_TRUE(c.OAuth2Ready());
  // Pointers to members let one loop blank each required field in turn. A new required field has
  // to be added both here and to usable().
  std::string tv::core::OAuth2Config::*fields[] = {
      &tv::core::OAuth2Config::client_id,     &tv::core::OAuth2Config::client_secret,
      &tv::core::OAuth2Config::authorize_url, &tv::core::OAuth2Config::token_url,
      &tv::core::OAuth2Config::userinfo_url,  &tv::core::OAuth2Config::redirect_uri};
  for (auto f : fields) {
    // Starts from a complete section each time, so that exactly one field is blank and it alone
    // must make the section unusable.
    c.oauth2 = usable();
    (*c.oauth2).*f = " \t";
    EXPECT_FALSE(c.OAuth2Ready());
  }
  c.oauth2 = usable();
  c.oauth2->enabled = false;
  EXPECT_FALSE(c.OAuth2Ready());
}

TEST(OAuth2Rules, EffectiveLocalSwitches) {
  struct Case {
    bool enabled;
    std::optional<bool> disable, enable;
    bool want;
  };
  // While the section is disabled the result is false. Otherwise a set enable switch wins and
  // gives its opposite, then a set disable switch gives its own value, and with neither set the
  // result is true. So {true, true, true} is false although disable is set.
  const Case cases[] = {
      {false, true, std::nullopt, false}, {true, std::nullopt, std::nullopt, true},
      {true, false, std::nullopt, false}, {true, true, std::nullopt, true},
      {true, true, true, false},          {true, std::nullopt, true, false},
      {true, true, false, true},
  };
  for (const auto& c : cases) {
    tv::core::OAuth2Config o;
    o.enabled = c.enabled;
    o.disable_local_login = c.disable;
    o.enable_local_login = c.enable;
    o.disable_local_register = c.disable;
    o.enable_local_register = c.enable;
    // Login and registration get the same inputs and must follow the same rule.
    EXPECT_EQ(o.DisableLocalLoginEffective(), c.want);
    EXPECT_EQ(o.DisableLocalRegisterEffective(), c.want);
  }
}

TEST(OAuth2Rules, DefaultsAndEmbedURL) {
  tv::core::OAuth2Config o;
  EXPECT_EQ(o.ProviderOrDefault(), "orvane");
  EXPECT_EQ(o.ScopesOrDefault(), "openid profile email");
  o.provider = " gh ";
  o.scopes = " openid ";
  EXPECT_EQ(o.ProviderOrDefault(), "gh");
  EXPECT_EQ(o.ScopesOrDefault(), "openid");

  struct Case {
    const char* embed;
    const char* authorize;
    const char* want;
  };
  // A given embed address is trimmed and used as it is. Otherwise one is built from the scheme,
  // host and port of the authorize address with a fixed path, dropping its own path, query and
  // fragment. The scheme is lower-cased but the host keeps its case. Without a scheme, without a
  // host, or with a blank in the host the result is empty.
  const Case cases[] = {
      {" https://e.test/s ", "https://id.test/a", "https://e.test/s"},
      {"", "https://id.test:8443/oauth/authorize?x=1#f", "https://id.test:8443/oauth/embed/session"},
      {"", "HTTPS://Id.Test", "https://Id.Test/oauth/embed/session"},
      {"", "id.test/oauth/authorize", ""},
      {"", "https:///nohost", ""},
      {"", "http://bad host/a", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // o is reused between the cases, so both fields are set again each time and nothing carries
    // over.
    o.session_embed_url = c.embed;
    o.authorize_url = c.authorize;
    EXPECT_EQ(o.SessionEmbedURLOrDerived(), c.want) << c.authorize;
  }
}

}  // namespace
