#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "base/file_watch.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/appearance.h"
#include "config/files.h"
#include "config/identity.h"
#include "config/urlutil.h"

namespace tv::core {

namespace {

using files::SiteSettings;

// The OAuth2 provider and scopes a section gets when it names none.
constexpr const char* kDefaultOAuthProvider = "orvane";
constexpr const char* kDefaultOAuthScopes = "openid profile email";

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }
bool blank(std::string_view s) { return str::trimSpace(s).empty(); }

// ---------------------------------------------------------------------------
// Process-wide state.

struct Store {
  // The current configuration. Loads read and parse the files without any
  // lock and commit with the ticket they took before reading.
  Published<Config> cur;
  // Serialises every write of the two files together with its publication,
  // so that the order on disk and the order of publication agree.
  std::mutex writeMu;

  std::mutex pathMu;  // guards corePath
  std::string corePath = "config.json";

  std::mutex editionMu;  // guards the edition defaults and the product code
  std::string siteName = "Tolvex";
  std::string locale = "en";
  std::string productCode;  // empty: the build's own

  std::mutex reconnectMu;
  ReconnectFn reconnect;
};

// Never destroyed: the watcher thread and request threads may still use it
// while the process exits.
Store& store() {
  static Store* s = new Store;
  return *s;
}

std::string corePath() {
  std::lock_guard lk(store().pathMu);
  return store().corePath;
}

bool storeIsPelko() {
  std::lock_guard lk(store().editionMu);
  if (store().productCode.empty()) return IsPelko();
  return identity_detail::IsPelkoCode(store().productCode);
}

// ---------------------------------------------------------------------------
// Site settings.

SiteSettings siteFromConfig(const Config& c) {
  SiteSettings s;
  files::copyAppearance(c.app, s.app);
  s.token = c.token;
  s.language = c.language;
  s.document = c.document;
  s.upload = c.upload;
  s.template_ = c.template_;
  s.directories = c.directories;
  return s;
}

bool isStockSiteName(std::string_view name) {
  static const char* const kStock[] = {
      "Tolvex", "Pelko", "Orvane文档", "Orvane文档系统", "Orvane文档(Pelko)", "Orvane文档系统(Pelko)"};
  if (name.empty()) return true;
  for (const char* s : kStock) {
    if (str::equalFold(name, s)) return true;
  }
  return false;
}

void applySiteDefaults(SiteSettings& s) {
  std::string siteName = GetEditionSiteName();
  std::string locale = GetEditionLocale();
  bool pelko = storeIsPelko();
  if (isStockSiteName(str::trimSpace(s.app.name))) s.app.name = siteName;
  std::string_view logo = str::trimSpace(s.app.logo);
  if (logo.empty() || str::equalFold(logo, "Tolvex") || (pelko && isStockSiteName(logo))) s.app.logo = siteName;
  NormalizeAppLogoFields(s.app);
  s.app.homepage_mode = NormalizeHomepageMode(s.app.homepage_mode);
  if (s.token.expire < 1) s.token.expire = 3600;
  if (s.language.default_lang.empty()) s.language.default_lang = locale;
  if (s.language.available.empty()) s.language.available = {"zh-cn", "en"};
  if (s.document.allowed_extensions.empty()) s.document.allowed_extensions = {".md", ".markdown"};
  if (s.document.blocked_extensions.empty()) {
    s.document.blocked_extensions = {".sh",  ".bat", ".cmd",  ".ps1", ".exe", ".dll", ".so",  ".dylib", ".php",
                                     ".jsp", ".asp", ".aspx", ".env", ".key", ".pem", ".p12", ".pfx"};
  }
  if (s.document.max_file_size < 1) s.document.max_file_size = 10485760;
  if (s.upload.chunk_size < 1) s.upload.chunk_size = 2097152;
  if (s.upload.save_path.empty()) s.upload.save_path = "./filestore";
  if (s.upload.temp_path.empty()) s.upload.temp_path = "./filestore/temp";
  if (s.upload.chunks_path.empty()) s.upload.chunks_path = "./filestore/chunks";
  if (s.upload.concurrent_uploads < 1) s.upload.concurrent_uploads = 3;
  if (s.template_.theme.empty()) s.template_.theme = "default";
  if (s.template_.path.empty()) s.template_.path = "./template/default";
}

Error writeSiteSettings(const SiteSettings& s) {
  if (Error e = fs::mkdirAll(kCacheDir, 0755); !e.ok()) return e;
  std::string data = files::encodeSite(s);
  return fs::writeFileAtomic(kSiteSettingsPath, data, 0600);
}

// Reads the site-settings file; when there is none, builds its contents
// from the core file and sets missing (the caller writes it).
Error loadSiteSettings(const Config& snapshot, SiteSettings& out, bool& missing) {
  missing = false;
  struct stat st;
  if (::stat(kSiteSettingsPath, &st) != 0 && errno == ENOENT) {
    out = siteFromConfig(snapshot);
    // A file built from nothing starts from the stock icon.
    if (blank(out.app.logo_icon)) out.app.logo_icon = "bx-book";
    applySiteDefaults(out);
    missing = true;
    return {};
  }
  std::string text;
  if (Error e = fs::readFile(kSiteSettingsPath, text); !e.ok()) return e;
  out = SiteSettings{};
  if (Error e = files::parseSite(text, out); !e.ok()) return errorf("解析站点配置缓存失败: {}", e.message());
  applySiteDefaults(out);
  return {};
}

void applySiteToConfig(const SiteSettings& s, Config& c) {
  files::copyAppearance(s.app, c.app);
  c.token = s.token;
  c.language = s.language;
  c.document = s.document;
  c.upload = s.upload;
  c.template_ = s.template_;
  c.directories = s.directories;
}

// ---------------------------------------------------------------------------
// Core file.

void applyCoreDefaults(Config& c) {
  if (c.server.host.empty()) c.server.host = "0.0.0.0";
  if (c.server.port == 0) c.server.port = 7778;
  if (c.database.charset.empty()) c.database.charset = "utf8mb4";
  if (c.database.prefix.empty()) c.database.prefix = "tv_";
  if (c.database.max_open_conns == 0) c.database.max_open_conns = 100;
  if (c.database.max_idle_conns == 0) c.database.max_idle_conns = 10;
}

bool oauth2Empty(const std::optional<OAuth2Config>& o) {
  if (!o) return true;
  return blank(o->client_id) && blank(o->client_secret) && blank(o->authorize_url) && blank(o->token_url) &&
         blank(o->userinfo_url) && blank(o->redirect_uri);
}

void applyOAuth2Defaults(Config& c) {
  if (!c.oauth2) {
    OAuth2Config o;
    std::string base = GetDefaultOAuthBaseURL();
    o.enabled = false;
    o.provider = kDefaultOAuthProvider;
    o.client_id = "rgriub-qrvck";
    o.authorize_url = base + "/oauth/authorize";
    o.token_url = base + "/oauth/token";
    o.userinfo_url = base + "/oauth/userinfo";
    o.logout_url = base + "/oauth/logout";
    o.redirect_uri = "http://127.0.0.1:7778/oauth/callback";
    o.scopes = kDefaultOAuthScopes;
    o.disable_local_login = false;
    o.disable_local_register = true;
    o.trust_email_link = true;
    c.oauth2 = std::move(o);
    return;
  }
  OAuth2Config& o = *c.oauth2;
  if (blank(o.provider)) o.provider = kDefaultOAuthProvider;
  if (blank(o.scopes)) o.scopes = kDefaultOAuthScopes;
  if (!o.disable_local_login) o.disable_local_login = false;
  if (!o.disable_local_register) o.disable_local_register = true;
}

// True when the core file on disk names both IP-database paths.
bool coreFileCarriesIPGeo(const std::string& path) {
  std::string text;
  if (!fs::readFile(path, text).ok()) return false;
  return files::coreTextCarriesIPGeo(text);
}

Error writeCoreFile(const std::string& path, const Config& c) {
  std::string data = files::encodeCore(c);
  if (Error e = fs::writeFileAtomic(path, data, 0600); !e.ok()) return errorf("写入配置文件失败: {}", e.message());
  return {};
}

// ---------------------------------------------------------------------------
// Paths.

// Lexical cleaning of a slash-separated path.
std::string cleanPath(std::string_view p) { return tv::url::cleanPath(p); }

bool absPath(const std::string& p, std::string& out) {
  if (!p.empty() && p[0] == '/') {
    out = cleanPath(p);
    return true;
  }
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return false;
  out = cleanPath(std::string(buf) + "/" + p);
  return true;
}

// ---------------------------------------------------------------------------
// Hot reload.

// The watcher is deliberately not owned by a static object: a running thread
// must not be destroyed (std::terminate) when the process exits.
std::mutex g_hotMu;  // serialises StartHotReload and StopHotReload
FileWatch* g_watcher = nullptr;

// A burst of changes reloads once, this long after its last change.
constexpr auto kReloadSettle = std::chrono::milliseconds(500);

void runReload() {
  tv::log::info("Config file changed, reloading...");
  if (Error e = ReloadConfig(); !e.ok()) {
    tv::log::info("Config reload failed: {}", e.message());
  } else {
    tv::log::info("Config reloaded");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Record methods.

bool AppConfig::IsHomepagePortalMode() const { return NormalizeHomepageMode(homepage_mode) == "portal"; }

std::string OAuth2Config::ProviderOrDefault() const {
  std::string p = trimmed(provider);
  return p.empty() ? kDefaultOAuthProvider : p;
}

std::string OAuth2Config::ScopesOrDefault() const {
  std::string s = trimmed(scopes);
  return s.empty() ? kDefaultOAuthScopes : s;
}

bool OAuth2Config::DisableLocalLoginEffective() const {
  if (!enabled) return false;
  if (enable_local_login.value_or(false)) return false;
  return disable_local_login.value_or(true);
}

bool OAuth2Config::DisableLocalRegisterEffective() const {
  if (!enabled) return false;
  if (enable_local_register.value_or(false)) return false;
  return disable_local_register.value_or(true);
}

std::string OAuth2Config::SessionEmbedURLOrDerived() const {
  std::string s = trimmed(session_embed_url);
  if (!s.empty()) return s;
  std::string a = trimmed(authorize_url);
  if (a.empty()) return "";
  url::URL u;
  if (!url::Parse(a, u) || u.scheme.empty() || u.host.empty()) return "";
  u.opaque.clear();
  u.path = "/oauth/embed/session";
  u.raw_query.clear();
  u.force_query = false;
  u.fragment.clear();
  u.has_fragment = false;
  return u.String();
}

std::optional<OAuth2Config> Config::OAuth2Ready() const {
  if (!oauth2 || !oauth2->enabled) return std::nullopt;
  const OAuth2Config& o = *oauth2;
  if (blank(o.client_id) || blank(o.client_secret) || blank(o.authorize_url) || blank(o.token_url) ||
      blank(o.redirect_uri) || blank(o.userinfo_url)) {
    return std::nullopt;
  }
  return o;
}

// ---------------------------------------------------------------------------
// Operations.

namespace {

// What one pass of LoadConfig read and built, before anything is written.
struct LoadedFiles {
  std::shared_ptr<Config> cfg;
  SiteSettings site;
  bool siteMissing = false;  // the site-settings file is to be created
  bool migrated = false;     // its oauth2 section moved into the core file
  bool rewriteCore = false;  // the core file is to be written back
};

// Reads and parses both files; takes no lock.
Error readFiles(const std::string& core, LoadedFiles& f) {
  std::string text;
  if (Error e = fs::readFile(core, text); !e.ok()) return errorf("读取配置文件失败: {}", e.message());
  f.cfg = std::make_shared<Config>();
  Config& cfg = *f.cfg;
  if (Error e = files::parseCore(text, cfg); !e.ok()) return errorf("解析配置文件失败: {}", e.message());
  applyCoreDefaults(cfg);
  const Config snapshot = cfg;

  if (Error e = loadSiteSettings(snapshot, f.site, f.siteMissing); !e.ok()) {
    return errorf("加载站点配置失败: {}", e.message());
  }
  applySiteToConfig(f.site, cfg);

  // An oauth2 section in the site-settings file belongs in config.json.
  if (f.site.oauth2 && oauth2Empty(cfg.oauth2) && !oauth2Empty(f.site.oauth2)) {
    cfg.oauth2 = f.site.oauth2;
    f.migrated = true;
  }
  applyOAuth2Defaults(cfg);

  bool carries = files::coreTextCarriesIPGeo(text);
  bool filled = EnsureIPGeoDefaults(cfg);
  bool legacy = !snapshot.app.name.empty() || !snapshot.token.secret.empty();
  f.rewriteCore = filled || !carries || legacy || f.migrated;
  return {};
}

// Writes what the load decided to write; the caller holds the write lock.
Error writeLoaded(const std::string& core, const LoadedFiles& f) {
  if (f.siteMissing) {
    if (Error e = writeSiteSettings(f.site); !e.ok()) return errorf("加载站点配置失败: {}", e.message());
  }
  if (f.site.oauth2) {
    SiteSettings clean = f.site;
    clean.oauth2.reset();
    applySiteDefaults(clean);
    if (Error e = writeSiteSettings(clean); !e.ok()) return errorf("迁移 OAuth 配置失败: {}", e.message());
  }
  if (f.rewriteCore) {
    if (Error e = writeCoreFile(core, *f.cfg); !e.ok())
      tv::log::info("Warning: failed to save config.json: {}", e.message());
  }
  return {};
}

}  // namespace

Error LoadConfig(const std::string& path, ConfigPtr* out) {
  std::string core;
  {
    std::lock_guard lk(store().pathMu);
    if (!path.empty()) store().corePath = path;
    core = store().corePath;
  }
  Store& st = store();
  // A save that lands between the read and the commit makes the files read
  // older than what is published: read them again. After a few rounds lost
  // to other writers, the newer value they published stands.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    uint64_t ticket;
    {
      // Taken under the write lock: a save either wrote its file before this
      // load reads, or publishes with a later ticket.
      std::lock_guard lk(st.writeMu);
      ticket = st.cur.begin();
    }
    LoadedFiles f;
    if (Error e = readFiles(core, f); !e.ok()) {
      // A file that is there but refused is named in the log with the
      // reason; a missing one is the ordinary state before installation.
      struct stat st;
      if (::stat(core.c_str(), &st) == 0)
        tv::log::info("Warning: configuration file {} refused: {}", core, e.message());
      return e;
    }

    std::unique_lock lk(st.writeMu);
    if (st.cur.superseded(ticket)) {
      lk.unlock();
      if (attempt < kAttempts) continue;
      if (out) *out = st.cur.snapshot();
      return {};
    }
    if (Error e = writeLoaded(core, f); !e.ok()) return e;
    ConfigPtr published = f.cfg;
    (void)st.cur.publish(published, ticket);
    if (out) *out = std::move(published);
    return {};
  }
}

ConfigPtr GetConfig() { return store().cur.snapshot(); }

Error SaveSiteSettings(const Config& config) {
  SiteSettings s = siteFromConfig(config);
  applySiteDefaults(s);
  auto next = std::make_shared<const Config>(config);
  Store& st = store();
  std::lock_guard lk(st.writeMu);
  uint64_t ticket = st.cur.begin();
  if (Error e = writeSiteSettings(s); !e.ok()) return e;
  (void)st.cur.publish(std::move(next), ticket);
  return {};
}

Error SaveCoreConfig(const Config& config) {
  auto c = std::make_shared<Config>(config);
  EnsureIPGeoDefaults(*c);
  std::string path = corePath();
  Store& st = store();
  std::lock_guard lk(st.writeMu);
  uint64_t ticket = st.cur.begin();
  if (Error e = writeCoreFile(path, *c); !e.ok()) return e;
  (void)st.cur.publish(std::move(c), ticket);
  return {};
}

Error ReloadConfig() {
  ConfigPtr prev = GetConfig();
  ConfigPtr next;
  if (Error e = LoadConfig("", &next); !e.ok()) return e;
  if (prev && !(prev->database == next->database)) {
    tv::log::info("Database config changed, reconnecting...");
    ReconnectFn fn;
    {
      std::lock_guard lk(store().reconnectMu);
      fn = store().reconnect;
    }
    if (fn) {
      if (Error e = fn(*next); !e.ok()) {
        tv::log::info("Database reconnect failed: {}", e.message());
      } else {
        tv::log::info("Database connection reinitialized");
      }
    }
  }
  return {};
}

Error StartHotReload() {
  std::lock_guard lk(g_hotMu);
  if (g_watcher) return {};
  ConfigPtr cfg = GetConfig();
  if (!cfg || !cfg->app.hot_reload) return {};
  std::string abs;
  if (!absPath(corePath(), abs)) return errorf("获取配置文件路径失败: {}", std::strerror(errno));
  auto* w = new FileWatch;
  FileWatch::Failure f = w->start(abs, kReloadSettle, runReload,
                                  [](const std::string& what) { tv::log::info("Config watcher error: {}", what); });
  if (!f.ok()) {
    delete w;
    if (f.step == FileWatch::Failure::kWatchDirectory) return errorf("添加监听目录失败: {}", std::strerror(f.errnum));
    return errorf("创建文件监听器失败: {}", std::strerror(f.errnum));
  }
  tv::log::info("Config hot reload enabled, watching: {}", abs);
  g_watcher = w;
  return {};
}

void StopHotReload() {
  std::lock_guard lk(g_hotMu);
  if (!g_watcher) return;
  g_watcher->stop();
  delete g_watcher;
  g_watcher = nullptr;
  tv::log::info("Config hot reload stopped");
}

bool EnsureIPGeoDefaults(Config& c) {
  bool changed = false;
  if (blank(c.ipgeo.v4_xdb_path)) {
    c.ipgeo.v4_xdb_path = kDefaultIPGeoV4Path;
    changed = true;
  }
  if (blank(c.ipgeo.v6_xdb_path)) {
    c.ipgeo.v6_xdb_path = kDefaultIPGeoV6Path;
    changed = true;
  }
  return changed;
}

void PersistIPGeoDefaultsIfNeeded() {
  ConfigPtr cur = GetConfig();
  if (!cur) return;
  Config copy = *cur;
  bool changed = EnsureIPGeoDefaults(copy);
  if (!changed && coreFileCarriesIPGeo(corePath())) return;
  if (Error e = SaveCoreConfig(copy); !e.ok()) {
    tv::log::info("Warning: persist ipgeo defaults failed: {}", e.message());
    return;
  }
  tv::log::info("info: [ipgeo] config.json 已补全默认 v4/v6 路径");
}

std::string ResolveUnderConfigDir(const std::string& path) {
  std::string p = trimmed(path);
  if (p.empty()) return "";
  std::string core = trimmed(corePath());
  if (core.empty()) core = "config.json";
  std::string abs;
  if (!absPath(core, abs)) return p;
  return cleanPath(fs::dirName(abs) + "/" + p);
}

std::string NormalizeHomepageMode(const std::string& mode) {
  return str::toLower(str::trimSpace(mode)) == "portal" ? "portal" : "redirect";
}

void SetEditionSiteDefaults(const std::string& siteName, const std::string& locale) {
  std::lock_guard lk(store().editionMu);
  if (!blank(siteName)) store().siteName = trimmed(siteName);
  if (!blank(locale)) store().locale = str::toLower(str::trimSpace(locale));
}

std::string GetEditionSiteName() {
  std::lock_guard lk(store().editionMu);
  return store().siteName;
}

std::string GetEditionLocale() {
  std::lock_guard lk(store().editionMu);
  return store().locale;
}

void SetConfigProductCode(const std::string& code) {
  std::lock_guard lk(store().editionMu);
  store().productCode = str::toLower(str::trimSpace(code));
}

void SetDatabaseReconnect(ReconnectFn fn) {
  std::lock_guard lk(store().reconnectMu);
  store().reconnect = std::move(fn);
}

}  // namespace tv::core
