// The commented example configuration at the repository root: the loader
// reads it as it is, leaves it as it is, and every value it lists is what
// the loader uses when the key is missing.
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tempdir.h"

namespace {

using tv::core::Config;
using tv::core::ConfigPtr;
using tvtest::readText;
using tvtest::writeText;

ConfigPtr loadFrom(const std::string& path) {
  ConfigPtr c;
  tv::Error e = tv::core::LoadConfig(path, &c);
  EXPECT_TRUE(e.ok()) << e.message();
  return c;
}

TEST(ExampleConfig, LoadsAsItIsWithTheDefaults) {
  // The tests run from the repository root.
  const std::string example = readText("config.example.json");
  ASSERT_FALSE(example.empty()) << "config.example.json not found from the working directory";

  // The defaults: what the loader makes of files that name nothing.
  ConfigPtr defaults;
  {
    tvtest::TempWorkDir wd;
    writeText(wd.path("config.json"), "{}");
    defaults = loadFrom(wd.path("config.json"));
  }
  tvtest::TempWorkDir wd;
  writeText(wd.path("config.json"), example);
  ConfigPtr c = loadFrom(wd.path("config.json"));
  ASSERT_TRUE(c && defaults);
  // Nothing in it makes the loader write the file back without its comments.
  EXPECT_EQ(readText(wd.path("config.json")), example);

  const Config& d = *defaults;
  EXPECT_EQ(c->server.host, d.server.host);
  EXPECT_EQ(c->server.port, d.server.port);
  EXPECT_EQ(c->server.max_request_size, d.server.max_request_size);
  EXPECT_EQ(c->server.trusted_proxies, d.server.trusted_proxies);
  const tv::core::DiskReserveConfig reserve;
  EXPECT_EQ(c->disk_reserve.value_or(reserve).percent, d.disk_reserve.value_or(reserve).percent);
  EXPECT_EQ(c->disk_reserve.value_or(reserve).min_bytes, d.disk_reserve.value_or(reserve).min_bytes);
  EXPECT_EQ(c->database.prefix, d.database.prefix);
  EXPECT_EQ(c->database.charset, d.database.charset);
  EXPECT_EQ(c->database.max_open_conns, d.database.max_open_conns);
  EXPECT_EQ(c->database.max_idle_conns, d.database.max_idle_conns);
  EXPECT_EQ(c->admin.username, d.admin.username);
  EXPECT_EQ(c->admin.site_url, d.admin.site_url);
  EXPECT_EQ(c->app.debug, d.app.debug);
  EXPECT_EQ(c->app.hot_reload, d.app.hot_reload);
  EXPECT_EQ(c->app.version, d.app.version);
  EXPECT_EQ(c->app.name, d.app.name);
  EXPECT_EQ(c->app.logo_type, d.app.logo_type);
  EXPECT_EQ(c->app.logo_icon_color, d.app.logo_icon_color);
  EXPECT_EQ(c->app.logo_icon_shape, d.app.logo_icon_shape);
  EXPECT_EQ(c->app.logo_icon_size, d.app.logo_icon_size);
  EXPECT_EQ(c->app.logo_font_size, d.app.logo_font_size);
  EXPECT_EQ(c->app.homepage_mode, d.app.homepage_mode);
  EXPECT_EQ(c->app.IsFooterShowDevVersion(), d.app.IsFooterShowDevVersion());
  EXPECT_EQ(c->app.favicon_revision, d.app.favicon_revision);
  EXPECT_EQ(c->token.expire, d.token.expire);
  EXPECT_EQ(c->language.default_lang, d.language.default_lang);
  EXPECT_EQ(c->language.available, d.language.available);
  EXPECT_EQ(c->language.enable_switch, d.language.enable_switch);
  EXPECT_EQ(c->document.allowed_extensions, d.document.allowed_extensions);
  EXPECT_EQ(c->document.blocked_extensions, d.document.blocked_extensions);
  EXPECT_EQ(c->document.max_file_size, d.document.max_file_size);
  EXPECT_EQ(c->upload.max_file_size, d.upload.max_file_size);
  EXPECT_EQ(c->upload.chunk_size, d.upload.chunk_size);
  EXPECT_EQ(c->upload.allowed_extensions, d.upload.allowed_extensions);
  EXPECT_EQ(c->upload.save_path, d.upload.save_path);
  EXPECT_EQ(c->upload.temp_path, d.upload.temp_path);
  EXPECT_EQ(c->upload.chunks_path, d.upload.chunks_path);
  EXPECT_EQ(c->upload.concurrent_uploads, d.upload.concurrent_uploads);
  EXPECT_EQ(c->template_.theme, d.template_.theme);
  EXPECT_EQ(c->template_.path, d.template_.path);
  EXPECT_EQ(c->directories, d.directories);
  EXPECT_EQ(c->ipgeo.v4_xdb_path, d.ipgeo.v4_xdb_path);
  EXPECT_EQ(c->ipgeo.v6_xdb_path, d.ipgeo.v6_xdb_path);
  // The OAuth2 section: the stock provider's addresses are the build's, so
  // only what the example gives stands here.
  ASSERT_TRUE(c->oauth2 && d.oauth2);
  EXPECT_EQ(c->oauth2->enabled, d.oauth2->enabled);
  EXPECT_EQ(c->oauth2->ProviderOrDefault(), d.oauth2->ProviderOrDefault());
  EXPECT_EQ(c->oauth2->ScopesOrDefault(), d.oauth2->ScopesOrDefault());
  EXPECT_EQ(c->oauth2->redirect_uri, d.oauth2->redirect_uri);
  EXPECT_EQ(c->oauth2->disable_local_login, d.oauth2->disable_local_login);
  EXPECT_EQ(c->oauth2->disable_local_register, d.oauth2->disable_local_register);
  EXPECT_EQ(c->oauth2->cookie_secure, d.oauth2->cookie_secure);
  EXPECT_EQ(c->oauth2->trust_email_link, d.oauth2->trust_email_link);
  // Where the example and a default-constructed record agree, so does the load.
  const Config blank;
  EXPECT_EQ(c->app.debug, blank.app.debug);
  EXPECT_EQ(c->language.enable_switch, blank.language.enable_switch);
  EXPECT_EQ(c->upload.enable_instant_upload, blank.upload.enable_instant_upload);
}

}  // namespace
