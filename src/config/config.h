// The process-wide configuration: one immutable Config published
// copy-on-write. Readers keep the shared_ptr they took; writers copy, change
// the copy and hand it to SaveSiteSettings or SaveCoreConfig, which write
// their file and publish it. Loads and reloads read the files without any
// lock; one that a save overtook reads them again, so a reload never
// publishes files older than a save that has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/settings.h"

namespace tv::core {

struct ServerConfig {
  std::string host;
  int port = 0;
  int64_t max_request_size = 0;
  // Addresses or CIDR ranges of the proxies whose forwarding headers are
  // believed (client address, scheme); empty means loopback only.
  std::vector<std::string> trusted_proxies;
};

// The "database" section: the database layer's connection settings.
using DatabaseConfig = tv::db::Settings;

struct TokenConfig {
  std::string secret;
  int expire = 0;
};

struct AppConfig {
  // Appearance fields (site settings file).
  std::string name;
  std::string logo_type;
  std::string logo;
  std::string logo_icon;
  std::string logo_icon_color;
  std::string logo_icon_shape;
  int logo_icon_size = 0;
  int logo_font_size = 0;
  std::string logo_text_color;
  std::string user_logo_type;
  std::string user_logo;
  std::string user_logo_icon;
  std::string user_logo_icon_color;
  std::string user_logo_icon_shape;
  int user_logo_icon_size = 0;
  int user_logo_font_size = 0;
  std::string user_logo_text_color;
  std::string keywords;
  std::string description;
  std::string home_title;
  std::string home_subtitle;
  std::string custom_meta_html;
  std::string custom_footer_html;
  std::string homepage_mode;
  std::optional<bool> footer_show_dev_version;
  std::string favicon_url;
  int64_t favicon_revision = 0;
  // Core file.
  bool debug = false;
  bool hot_reload = false;
  std::string version;  // read from config.json only, never written back

  bool IsHomepagePortalMode() const;
  bool IsFooterShowDevVersion() const { return footer_show_dev_version.value_or(true); }
};

struct AdminConfig {
  std::string username;
  std::string site_url;
};

// Path prefix -> directory name.
using DirectoriesConfig = std::map<std::string, std::string>;

struct DocumentConfig {
  std::vector<std::string> allowed_extensions;
  std::vector<std::string> blocked_extensions;
  int64_t max_file_size = 0;
};

struct UploadConfig {
  int64_t max_file_size = 0;
  int chunk_size = 0;
  std::optional<std::vector<std::string>> allowed_extensions;  // null when never set
  std::string save_path;
  std::string temp_path;
  std::string chunks_path;
  bool enable_instant_upload = false;
  bool enable_remote_upload = false;
  bool enable_offline_download = false;
  int concurrent_uploads = 0;
};

struct LanguageConfig {
  std::string default_lang;  // JSON key "default"
  std::vector<std::string> available;
  bool enable_switch = false;
};

struct TemplateConfig {
  std::string theme;
  std::string path;
};

struct OAuth2Config {
  bool enabled = false;
  std::string provider;
  std::string client_id;
  std::string client_secret;
  std::string authorize_url;
  std::string token_url;
  std::string userinfo_url;
  std::string redirect_uri;
  std::string scopes;
  std::string logout_url;
  std::optional<bool> disable_local_login;
  std::optional<bool> enable_local_login;
  std::optional<bool> disable_local_register;
  std::optional<bool> enable_local_register;
  bool cookie_secure = false;
  bool trust_email_link = false;
  std::string session_embed_url;

  std::string ProviderOrDefault() const;
  std::string ScopesOrDefault() const;
  bool DisableLocalLoginEffective() const;
  bool DisableLocalRegisterEffective() const;
  std::string SessionEmbedURLOrDerived() const;
};

struct IPGeoConfig {
  std::string v4_xdb_path;
  std::string v6_xdb_path;
};

// The "disk_reserve" section: free space that uploads, imports and saves
// leave on the volumes of the file store and of ./cache, the larger of a
// share of each volume and a number of bytes. Absent: the defaults below.
struct DiskReserveConfig {
  int percent = 5;
  int64_t min_bytes = int64_t{1} << 30;
};

struct Config {
  ServerConfig server;
  DatabaseConfig database;
  TokenConfig token;
  AppConfig app;
  AdminConfig admin;
  DirectoriesConfig directories;
  DocumentConfig document;
  UploadConfig upload;
  LanguageConfig language;
  TemplateConfig template_;  // JSON key "template"
  std::optional<OAuth2Config> oauth2;
  IPGeoConfig ipgeo;
  std::optional<DiskReserveConfig> disk_reserve;  // written back only when the file has it

  // The oauth2 section when it is enabled and its client id, client secret,
  // authorize, token, redirect and userinfo entries are all set.
  std::optional<OAuth2Config> OAuth2Ready() const;
};

using ConfigPtr = std::shared_ptr<const Config>;

// Loads both files; an empty path means the remembered one.
Error LoadConfig(const std::string& path, ConfigPtr* out = nullptr);
// The current configuration, or nullptr before the first load.
ConfigPtr GetConfig();
Error SaveSiteSettings(const Config& config);
Error SaveCoreConfig(const Config& config);
Error ReloadConfig();
Error StartHotReload();
void StopHotReload();
bool EnsureIPGeoDefaults(Config& config);
void PersistIPGeoDefaultsIfNeeded();
std::string ResolveUnderConfigDir(const std::string& path);
std::string NormalizeHomepageMode(const std::string& mode);
// Default site name and locale used by the site-settings defaults.
void SetEditionSiteDefaults(const std::string& siteName, const std::string& locale);
// The database reconnect callback of ReloadConfig (wired by start-up to InitDB).
using ReconnectFn = std::function<Error(const Config&)>;
void SetDatabaseReconnect(ReconnectFn fn);

// The values set by SetEditionSiteDefaults ("Tolvex" and "en" until then).
std::string GetEditionSiteName();
std::string GetEditionLocale();
// The product code the site defaults' brand rules use (set by SetOfficialBrand).
void SetConfigProductCode(const std::string& code);

// Paths of the files the store reads and writes.
inline constexpr const char* kSiteSettingsPath = "./cache/site_settings.json";
inline constexpr const char* kCacheDir = "./cache";
inline constexpr const char* kDefaultIPGeoV4Path = "data/ip2region/ip2region_v4.xdb";
inline constexpr const char* kDefaultIPGeoV6Path = "data/ip2region/ip2region_v6.xdb";

}  // namespace tv::core
