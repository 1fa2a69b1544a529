#include "config/config.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/appearance.h"
#include "config/identity.h"
#include "config/urlutil.h"
#include "config/watch.h"

namespace tv::core {

namespace {

using J = tv::json::ordered;

// The OAuth2 provider and scopes a section gets when it names none.
constexpr const char* kDefaultOAuthProvider = "orvane";
constexpr const char* kDefaultOAuthScopes = "openid profile email";

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }
bool blank(std::string_view s) { return str::trimSpace(s).empty(); }

// ---------------------------------------------------------------------------
// Decoding JSON into the records: keys match without regard to letter case
// (an exact match wins), unknown keys are ignored, null leaves the default
// and a value of the wrong type fails the whole decode.

const char* jsonTypeName(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return "bool";
    case J::value_t::string: return "string";
    case J::value_t::array: return "array";
    case J::value_t::object: return "object";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float: return "number";
    default: return "value";
  }
}

Error typeError(const J& v, const std::string& path, const char* want) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", jsonTypeName(v),
                path.empty() ? std::string("(root)") : path, want);
}

Error decode(const J& v, std::string& o, const std::string& p) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, p, "string");
  o = v.get_ref<const std::string&>();
  return {};
}

template <typename I>
Error decodeInt(const J& v, I& o, const std::string& p, const char* name) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > static_cast<uint64_t>(std::numeric_limits<I>::max())) return typeError(v, p, name);
    o = static_cast<I>(x);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        x > static_cast<int64_t>(std::numeric_limits<I>::max())) {
      return typeError(v, p, name);
    }
    o = static_cast<I>(x);
    return {};
  }
  return typeError(v, p, name);
}

Error decode(const J& v, int& o, const std::string& p) { return decodeInt(v, o, p, "int"); }
Error decode(const J& v, int64_t& o, const std::string& p) { return decodeInt(v, o, p, "int64"); }

Error decode(const J& v, bool& o, const std::string& p) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return typeError(v, p, "bool");
  o = v.get<bool>();
  return {};
}

Error decode(const J& v, std::optional<bool>& o, const std::string& p) {
  if (v.is_null()) {
    o.reset();
    return {};
  }
  if (!v.is_boolean()) return typeError(v, p, "bool");
  o = v.get<bool>();
  return {};
}

Error decode(const J& v, std::vector<std::string>& o, const std::string& p) {
  if (v.is_null()) {
    o.clear();
    return {};
  }
  if (!v.is_array()) return typeError(v, p, "[]string");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    std::string s;
    if (Error err = decode(e, s, p); !err.ok()) return err;
    out.push_back(std::move(s));
  }
  o = std::move(out);
  return {};
}

Error decode(const J& v, std::optional<std::vector<std::string>>& o, const std::string& p) {
  if (v.is_null()) {
    o.reset();
    return {};
  }
  std::vector<std::string> list;
  if (Error e = decode(v, list, p); !e.ok()) return e;
  o = std::move(list);
  return {};
}

Error decode(const J& v, std::map<std::string, std::string>& o, const std::string& p) {
  if (v.is_null()) {
    o.clear();
    return {};
  }
  if (!v.is_object()) return typeError(v, p, "map[string]string");
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string s;
    if (Error e = decode(it.value(), s, p + "." + it.key()); !e.ok()) return e;
    o[it.key()] = std::move(s);
  }
  return {};
}

template <class T>
struct Field {
  std::string_view key;
  std::function<Error(const J&, T&, const std::string&)> set;
};

template <class T, class M>
Field<T> fld(std::string_view key, M T::*m) {
  return {key, [m](const J& v, T& o, const std::string& p) { return decode(v, o.*m, p); }};
}

template <class T>
Error decodeObject(const J& v, T& o, const std::vector<Field<T>>& fields, const std::string& path) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError(v, path, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Field<T>* f = nullptr;
    for (const auto& x : fields) {
      if (x.key == it.key()) {
        f = &x;
        break;
      }
    }
    if (!f) {
      for (const auto& x : fields) {
        if (str::equalFold(x.key, it.key())) {
          f = &x;
          break;
        }
      }
    }
    if (!f) continue;
    std::string p = path.empty() ? std::string(f->key) : path + "." + std::string(f->key);
    if (Error e = f->set(it.value(), o, p); !e.ok()) return e;
  }
  return {};
}

// A nested record field decoded with its own field table.
template <class T, class M>
Field<T> sub(std::string_view key, M T::*m, const std::vector<Field<M>>& (*fields)()) {
  return {key, [m, fields](const J& v, T& o, const std::string& p) { return decodeObject(v, o.*m, fields(), p); }};
}

const std::vector<Field<ServerConfig>>& serverFields() {
  static const std::vector<Field<ServerConfig>> f = {
      fld("host", &ServerConfig::host), fld("port", &ServerConfig::port),
      fld("max_request_size", &ServerConfig::max_request_size),
      fld("trusted_proxies", &ServerConfig::trusted_proxies)};
  return f;
}

// The database port is kept as text; a whole number from 0 to 65535 is
// taken as its decimal text, as hand-written files often give it.
Error decodePort(const J& v, std::string& o, const std::string& p) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    int port = 0;
    if (Error e = decodeInt(v, port, p, "port"); !e.ok() || port < 0 || port > 65535) return typeError(v, p, "port");
    o = std::to_string(port);
    return {};
  }
  return decode(v, o, p);
}

const std::vector<Field<DatabaseConfig>>& databaseFields() {
  using D = DatabaseConfig;
  static const std::vector<Field<D>> f = {
      fld("type", &D::type),       fld("database", &D::database),
      fld("host", &D::host),
      {"port", [](const J& v, D& o, const std::string& p) { return decodePort(v, o.port, p); }},
      fld("user", &D::user),       fld("password", &D::password),
      fld("prefix", &D::prefix),   fld("charset", &D::charset),
      fld("max_open_conns", &D::max_open_conns), fld("max_idle_conns", &D::max_idle_conns)};
  return f;
}

const std::vector<Field<TokenConfig>>& tokenFields() {
  static const std::vector<Field<TokenConfig>> f = {fld("secret", &TokenConfig::secret),
                                                     fld("expire", &TokenConfig::expire)};
  return f;
}

std::vector<Field<AppConfig>> makeAppearanceFields() {
  using A = AppConfig;
  return {fld("name", &A::name),
          fld("logo_type", &A::logo_type),
          fld("logo", &A::logo),
          fld("logo_icon", &A::logo_icon),
          fld("logo_icon_color", &A::logo_icon_color),
          fld("logo_icon_shape", &A::logo_icon_shape),
          fld("logo_icon_size", &A::logo_icon_size),
          fld("logo_font_size", &A::logo_font_size),
          fld("logo_text_color", &A::logo_text_color),
          fld("user_logo_type", &A::user_logo_type),
          fld("user_logo", &A::user_logo),
          fld("user_logo_icon", &A::user_logo_icon),
          fld("user_logo_icon_color", &A::user_logo_icon_color),
          fld("user_logo_icon_shape", &A::user_logo_icon_shape),
          fld("user_logo_icon_size", &A::user_logo_icon_size),
          fld("user_logo_font_size", &A::user_logo_font_size),
          fld("user_logo_text_color", &A::user_logo_text_color),
          fld("keywords", &A::keywords),
          fld("description", &A::description),
          fld("home_title", &A::home_title),
          fld("home_subtitle", &A::home_subtitle),
          fld("custom_meta_html", &A::custom_meta_html),
          fld("custom_footer_html", &A::custom_footer_html),
          fld("homepage_mode", &A::homepage_mode),
          fld("footer_show_dev_version", &A::footer_show_dev_version),
          fld("favicon_url", &A::favicon_url),
          fld("favicon_revision", &A::favicon_revision)};
}

// The app section of the site-settings file: appearance fields only.
const std::vector<Field<AppConfig>>& siteAppFields() {
  static const std::vector<Field<AppConfig>> f = makeAppearanceFields();
  return f;
}

// The app section as config.json may hold it (legacy files carry appearance too).
const std::vector<Field<AppConfig>>& coreAppFields() {
  static const std::vector<Field<AppConfig>> f = [] {
    auto v = makeAppearanceFields();
    v.push_back(fld("debug", &AppConfig::debug));
    v.push_back(fld("hot_reload", &AppConfig::hot_reload));
    v.push_back(fld("version", &AppConfig::version));
    return v;
  }();
  return f;
}

const std::vector<Field<AdminConfig>>& adminFields() {
  static const std::vector<Field<AdminConfig>> f = {fld("username", &AdminConfig::username),
                                                     fld("site_url", &AdminConfig::site_url)};
  return f;
}

const std::vector<Field<DocumentConfig>>& documentFields() {
  using D = DocumentConfig;
  static const std::vector<Field<D>> f = {fld("allowed_extensions", &D::allowed_extensions),
                                           fld("blocked_extensions", &D::blocked_extensions),
                                           fld("max_file_size", &D::max_file_size)};
  return f;
}

const std::vector<Field<UploadConfig>>& uploadFields() {
  using U = UploadConfig;
  static const std::vector<Field<U>> f = {fld("max_file_size", &U::max_file_size),
                                           fld("chunk_size", &U::chunk_size),
                                           fld("allowed_extensions", &U::allowed_extensions),
                                           fld("save_path", &U::save_path),
                                           fld("temp_path", &U::temp_path),
                                           fld("chunks_path", &U::chunks_path),
                                           fld("enable_instant_upload", &U::enable_instant_upload),
                                           fld("enable_remote_upload", &U::enable_remote_upload),
                                           fld("enable_offline_download", &U::enable_offline_download),
                                           fld("concurrent_uploads", &U::concurrent_uploads)};
  return f;
}

const std::vector<Field<LanguageConfig>>& languageFields() {
  using L = LanguageConfig;
  static const std::vector<Field<L>> f = {fld("default", &L::default_lang), fld("available", &L::available),
                                           fld("enable_switch", &L::enable_switch)};
  return f;
}

const std::vector<Field<TemplateConfig>>& templateFields() {
  static const std::vector<Field<TemplateConfig>> f = {fld("theme", &TemplateConfig::theme),
                                                        fld("path", &TemplateConfig::path)};
  return f;
}

const std::vector<Field<OAuth2Config>>& oauth2Fields() {
  using O = OAuth2Config;
  static const std::vector<Field<O>> f = {fld("enabled", &O::enabled),
                                           fld("provider", &O::provider),
                                           fld("client_id", &O::client_id),
                                           fld("client_secret", &O::client_secret),
                                           fld("authorize_url", &O::authorize_url),
                                           fld("token_url", &O::token_url),
                                           fld("userinfo_url", &O::userinfo_url),
                                           fld("redirect_uri", &O::redirect_uri),
                                           fld("scopes", &O::scopes),
                                           fld("logout_url", &O::logout_url),
                                           fld("disable_local_login", &O::disable_local_login),
                                           fld("enable_local_login", &O::enable_local_login),
                                           fld("disable_local_register", &O::disable_local_register),
                                           fld("enable_local_register", &O::enable_local_register),
                                           fld("cookie_secure", &O::cookie_secure),
                                           fld("trust_email_link", &O::trust_email_link),
                                           fld("session_embed_url", &O::session_embed_url)};
  return f;
}

const std::vector<Field<IPGeoConfig>>& ipgeoFields() {
  static const std::vector<Field<IPGeoConfig>> f = {fld("v4_xdb_path", &IPGeoConfig::v4_xdb_path),
                                                     fld("v6_xdb_path", &IPGeoConfig::v6_xdb_path)};
  return f;
}

template <class T>
Field<T> oauth2Field(std::optional<OAuth2Config> T::*m) {
  return {"oauth2", [m](const J& v, T& o, const std::string& p) -> Error {
            if (v.is_null()) {
              (o.*m).reset();
              return {};
            }
            if (!v.is_object()) return typeError(v, p, "object");
            if (!(o.*m)) (o.*m).emplace();
            return decodeObject(v, *(o.*m), oauth2Fields(), p);
          }};
}

const std::vector<Field<Config>>& configFields() {
  using C = Config;
  static const std::vector<Field<C>> f = {sub("server", &C::server, &serverFields),
                                           sub("database", &C::database, &databaseFields),
                                           sub("token", &C::token, &tokenFields),
                                           sub("app", &C::app, &coreAppFields),
                                           sub("admin", &C::admin, &adminFields),
                                           fld("directories", &C::directories),
                                           sub("document", &C::document, &documentFields),
                                           sub("upload", &C::upload, &uploadFields),
                                           sub("language", &C::language, &languageFields),
                                           sub("template", &C::template_, &templateFields),
                                           oauth2Field(&C::oauth2),
                                           sub("ipgeo", &C::ipgeo, &ipgeoFields)};
  return f;
}

// What ./cache/site_settings.json holds.
struct SiteSettings {
  AppConfig app;  // appearance fields only
  TokenConfig token;
  LanguageConfig language;
  DocumentConfig document;
  UploadConfig upload;
  TemplateConfig template_;
  std::optional<OAuth2Config> oauth2;  // legacy files only; never written
  DirectoriesConfig directories;
};

const std::vector<Field<SiteSettings>>& siteFields() {
  using S = SiteSettings;
  static const std::vector<Field<S>> f = {sub("app", &S::app, &siteAppFields),
                                           sub("token", &S::token, &tokenFields),
                                           sub("language", &S::language, &languageFields),
                                           sub("document", &S::document, &documentFields),
                                           sub("upload", &S::upload, &uploadFields),
                                           sub("template", &S::template_, &templateFields),
                                           oauth2Field(&S::oauth2),
                                           fld("directories", &S::directories)};
  return f;
}

struct IPGeoOnly {
  IPGeoConfig ipgeo;
};

const std::vector<Field<IPGeoOnly>>& ipgeoOnlyFields() {
  static const std::vector<Field<IPGeoOnly>> f = {sub("ipgeo", &IPGeoOnly::ipgeo, &ipgeoFields)};
  return f;
}

// Comment removal, parsing and decoding of one file's text.
template <class T>
Error parseInto(std::string_view text, T& out, const std::vector<Field<T>>& fields) {
  J j;
  std::string err;
  if (!tv::json::parseOrdered(RemoveJSONComments(text), j, &err)) return Error::make(err);
  return decodeObject(j, out, fields, "");
}

// ---------------------------------------------------------------------------
// Encoding the two file records in declaration order.

J stringList(const std::vector<std::string>& v) {
  J a = J::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

J encodeOAuth2(const OAuth2Config& o) {
  J j = J::object();
  j["enabled"] = o.enabled;
  if (!o.provider.empty()) j["provider"] = o.provider;
  j["client_id"] = o.client_id;
  j["client_secret"] = o.client_secret;
  j["authorize_url"] = o.authorize_url;
  j["token_url"] = o.token_url;
  j["userinfo_url"] = o.userinfo_url;
  j["redirect_uri"] = o.redirect_uri;
  if (!o.scopes.empty()) j["scopes"] = o.scopes;
  if (!o.logout_url.empty()) j["logout_url"] = o.logout_url;
  if (o.disable_local_login) j["disable_local_login"] = *o.disable_local_login;
  if (o.enable_local_login) j["enable_local_login"] = *o.enable_local_login;
  if (o.disable_local_register) j["disable_local_register"] = *o.disable_local_register;
  if (o.enable_local_register) j["enable_local_register"] = *o.enable_local_register;
  if (o.cookie_secure) j["cookie_secure"] = true;
  if (o.trust_email_link) j["trust_email_link"] = true;
  if (!o.session_embed_url.empty()) j["session_embed_url"] = o.session_embed_url;
  return j;
}

J encodeCore(const Config& c) {
  J j = J::object();
  J server = J::object();
  server["host"] = c.server.host;
  server["port"] = c.server.port;
  server["max_request_size"] = c.server.max_request_size;
  if (!c.server.trusted_proxies.empty()) server["trusted_proxies"] = stringList(c.server.trusted_proxies);
  j["server"] = std::move(server);
  const DatabaseConfig& d = c.database;
  J db = J::object();
  db["type"] = d.type;
  db["database"] = d.database;
  db["host"] = d.host;
  db["port"] = d.port;
  db["user"] = d.user;
  db["password"] = d.password;
  db["prefix"] = d.prefix;
  db["charset"] = d.charset;
  db["max_open_conns"] = d.max_open_conns;
  db["max_idle_conns"] = d.max_idle_conns;
  j["database"] = std::move(db);
  J admin = J::object();
  admin["username"] = c.admin.username;
  if (!c.admin.site_url.empty()) admin["site_url"] = c.admin.site_url;
  j["admin"] = std::move(admin);
  J app = J::object();
  app["debug"] = c.app.debug;
  app["hot_reload"] = c.app.hot_reload;
  j["app"] = std::move(app);
  if (c.oauth2) j["oauth2"] = encodeOAuth2(*c.oauth2);
  J ipgeo = J::object();
  ipgeo["v4_xdb_path"] = c.ipgeo.v4_xdb_path;
  ipgeo["v6_xdb_path"] = c.ipgeo.v6_xdb_path;
  j["ipgeo"] = std::move(ipgeo);
  return j;
}

J encodeSiteApp(const AppConfig& a) {
  J j = J::object();
  auto optStr = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  auto optInt = [&](const char* k, int64_t v) {
    if (v != 0) j[k] = v;
  };
  j["name"] = a.name;
  j["logo_type"] = a.logo_type;
  j["logo"] = a.logo;
  j["logo_icon"] = a.logo_icon;
  j["logo_icon_color"] = a.logo_icon_color;
  j["logo_icon_shape"] = a.logo_icon_shape;
  j["logo_icon_size"] = a.logo_icon_size;
  j["logo_font_size"] = a.logo_font_size;
  j["logo_text_color"] = a.logo_text_color;
  optStr("user_logo_type", a.user_logo_type);
  optStr("user_logo", a.user_logo);
  optStr("user_logo_icon", a.user_logo_icon);
  optStr("user_logo_icon_color", a.user_logo_icon_color);
  optStr("user_logo_icon_shape", a.user_logo_icon_shape);
  optInt("user_logo_icon_size", a.user_logo_icon_size);
  optInt("user_logo_font_size", a.user_logo_font_size);
  optStr("user_logo_text_color", a.user_logo_text_color);
  optStr("keywords", a.keywords);
  j["description"] = a.description;
  optStr("home_title", a.home_title);
  optStr("home_subtitle", a.home_subtitle);
  j["custom_meta_html"] = a.custom_meta_html;
  j["custom_footer_html"] = a.custom_footer_html;
  optStr("homepage_mode", a.homepage_mode);
  if (a.footer_show_dev_version) j["footer_show_dev_version"] = *a.footer_show_dev_version;
  optStr("favicon_url", a.favicon_url);
  optInt("favicon_revision", a.favicon_revision);
  return j;
}

J encodeSite(const SiteSettings& s) {
  J j = J::object();
  j["app"] = encodeSiteApp(s.app);
  J token = J::object();
  token["secret"] = s.token.secret;
  token["expire"] = s.token.expire;
  j["token"] = std::move(token);
  J lang = J::object();
  lang["default"] = s.language.default_lang;
  lang["available"] = stringList(s.language.available);
  lang["enable_switch"] = s.language.enable_switch;
  j["language"] = std::move(lang);
  J doc = J::object();
  doc["allowed_extensions"] = stringList(s.document.allowed_extensions);
  doc["blocked_extensions"] = stringList(s.document.blocked_extensions);
  doc["max_file_size"] = s.document.max_file_size;
  j["document"] = std::move(doc);
  const UploadConfig& u = s.upload;
  J up = J::object();
  up["max_file_size"] = u.max_file_size;
  up["chunk_size"] = u.chunk_size;
  up["allowed_extensions"] = u.allowed_extensions ? stringList(*u.allowed_extensions) : J(nullptr);
  up["save_path"] = u.save_path;
  up["temp_path"] = u.temp_path;
  up["chunks_path"] = u.chunks_path;
  up["enable_instant_upload"] = u.enable_instant_upload;
  up["enable_remote_upload"] = u.enable_remote_upload;
  up["enable_offline_download"] = u.enable_offline_download;
  up["concurrent_uploads"] = u.concurrent_uploads;
  j["upload"] = std::move(up);
  J tpl = J::object();
  tpl["theme"] = s.template_.theme;
  tpl["path"] = s.template_.path;
  j["template"] = std::move(tpl);
  if (!s.directories.empty()) {
    J dirs = J::object();
    for (const auto& [k, v] : s.directories) dirs[k] = v;
    j["directories"] = std::move(dirs);
  }
  return j;
}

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

void copyAppearance(const AppConfig& from, AppConfig& to) {
  to.name = from.name;
  to.logo_type = from.logo_type;
  to.logo = from.logo;
  to.logo_icon = from.logo_icon;
  to.logo_icon_color = from.logo_icon_color;
  to.logo_icon_shape = from.logo_icon_shape;
  to.logo_icon_size = from.logo_icon_size;
  to.logo_font_size = from.logo_font_size;
  to.logo_text_color = from.logo_text_color;
  to.user_logo_type = from.user_logo_type;
  to.user_logo = from.user_logo;
  to.user_logo_icon = from.user_logo_icon;
  to.user_logo_icon_color = from.user_logo_icon_color;
  to.user_logo_icon_shape = from.user_logo_icon_shape;
  to.user_logo_icon_size = from.user_logo_icon_size;
  to.user_logo_font_size = from.user_logo_font_size;
  to.user_logo_text_color = from.user_logo_text_color;
  to.keywords = from.keywords;
  to.description = from.description;
  to.home_title = from.home_title;
  to.home_subtitle = from.home_subtitle;
  to.custom_meta_html = from.custom_meta_html;
  to.custom_footer_html = from.custom_footer_html;
  to.homepage_mode = NormalizeHomepageMode(from.homepage_mode);
  to.footer_show_dev_version = from.footer_show_dev_version;
  to.favicon_url = from.favicon_url;
  to.favicon_revision = from.favicon_revision;
}

SiteSettings siteFromConfig(const Config& c) {
  SiteSettings s;
  copyAppearance(c.app, s.app);
  s.token = c.token;
  s.language = c.language;
  s.document = c.document;
  s.upload = c.upload;
  s.template_ = c.template_;
  s.directories = c.directories;
  return s;
}

bool isStockSiteName(std::string_view name) {
  static const char* const kStock[] = {"Tolvex", "Pelko", "Orvane文档", "Orvane文档系统", "Orvane文档(Pelko)",
                                       "Orvane文档系统(Pelko)"};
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
    s.document.blocked_extensions = {".sh",   ".bat", ".cmd", ".ps1", ".exe", ".dll", ".so",  ".dylib", ".php",
                                     ".jsp",  ".asp", ".aspx", ".env", ".key", ".pem", ".p12", ".pfx"};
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
  std::string data = tv::json::encodeIndent(encodeSite(s), 2);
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
  if (Error e = parseInto(text, out, siteFields()); !e.ok()) return errorf("解析站点配置缓存失败: {}", e.message());
  applySiteDefaults(out);
  return {};
}

void applySiteToConfig(const SiteSettings& s, Config& c) {
  copyAppearance(s.app, c.app);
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

// True when the core file's text names both IP-database paths.
bool coreTextCarriesIPGeo(std::string_view text) {
  IPGeoOnly g;
  if (!parseInto(text, g, ipgeoOnlyFields()).ok()) return false;
  return !blank(g.ipgeo.v4_xdb_path) && !blank(g.ipgeo.v6_xdb_path);
}

// True when the core file on disk names both IP-database paths.
bool coreFileCarriesIPGeo(const std::string& path) {
  std::string text;
  if (!fs::readFile(path, text).ok()) return false;
  return coreTextCarriesIPGeo(text);
}

Error writeCoreFile(const std::string& path, const Config& c) {
  std::string data = tv::json::encodeIndent(encodeCore(c), 2);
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

std::string dirOf(const std::string& cleanAbs) {
  size_t slash = cleanAbs.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleanAbs.substr(0, slash);
}

// ---------------------------------------------------------------------------
// Hot reload.

struct Watcher {
  int inotifyFd = -1;
  int stopFd = -1;
  std::thread thread;
};

// The watcher is deliberately not owned by a static object: a running thread
// must not be destroyed (std::terminate) when the process exits.
std::mutex g_hotMu;  // serialises StartHotReload and StopHotReload
Watcher* g_watcher = nullptr;
bool g_hotStarted = false;

void runReload() {
  tv::log::info("Config file changed, reloading...");
  if (Error e = ReloadConfig(); !e.ok()) {
    tv::log::info("Config reload failed: {}", e.message());
  } else {
    tv::log::info("Config reloaded");
  }
}

// Waits for changes of the core file and reloads 500 ms after the last one
// of a burst.
void watchLoop(int ifd, int stopFd, std::string baseName) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kDebounce = std::chrono::milliseconds(500);
  bool pending = false;  // a change waits for its reload at due
  Clock::time_point due{};
  alignas(struct inotify_event) char buf[8192];
  while (true) {
    int timeout = -1;
    if (pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {ifd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      tv::log::info("Config watcher error: {}", std::strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (fds[1].revents & POLLIN) {
      while (true) {
        ssize_t len = ::read(ifd, buf, sizeof buf);
        if (len < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) tv::log::info("Config watcher error: {}", std::strerror(errno));
          break;
        }
        if (len == 0) break;
        for (char* p = buf; p < buf + len;) {
          auto* ev = reinterpret_cast<struct inotify_event*>(p);
          p += sizeof(struct inotify_event) + ev->len;
          if (ev->mask & IN_Q_OVERFLOW) {
            tv::log::info("Config watcher error: {}", "event queue overflow");
            continue;
          }
          if (ev->len == 0) continue;
          if (detail::isCoreFileEvent(ev->mask, ev->name, baseName)) {
            pending = true;
            due = Clock::now() + kDebounce;
          }
        }
      }
    }
    if (pending && Clock::now() >= due) {
      pending = false;
      runReload();
    }
  }
}

}  // namespace

bool detail::isCoreFileEvent(uint32_t mask, std::string_view eventName, std::string_view coreBaseName) {
  // The name is NUL-padded to the event's length.
  eventName = eventName.substr(0, eventName.find('\0'));
  if (eventName != coreBaseName) return false;
  return (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM)) != 0;
}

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

std::string RemoveJSONComments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false, escaped = false;
  size_t i = 0;
  auto copyRune = [&] {
    size_t st = i;
    char32_t r = str::decodeRune(s, i);
    if (r == 0xFFFD && i == st + 1) {
      str::appendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(st, i - st));
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      // Each line starts outside a string (JSON strings hold no raw line feed).
      out.push_back('\n');
      inString = false;
      escaped = false;
      i++;
      continue;
    }
    if (escaped) {
      escaped = false;
      copyRune();
      continue;
    }
    if (c == '\\') {
      escaped = true;
      out.push_back(c);
      i++;
      continue;
    }
    if (c == '"') {
      inString = !inString;
      out.push_back(c);
      i++;
      continue;
    }
    if (!inString && c == '/' && i + 1 < s.size()) {
      if (s[i + 1] == '/') {
        size_t nl = s.find('\n', i);
        i = nl == std::string_view::npos ? s.size() : nl;
        continue;
      }
      if (s[i + 1] == '*') {
        size_t end = s.find("*/", i + 2);
        if (end != std::string_view::npos) {
          i = end + 2;
          continue;
        }
        // An unterminated block comment is left for the parser to reject.
      }
    }
    copyRune();
  }
  return out;
}

namespace {

// What one pass of LoadConfig read and built, before anything is written.
struct LoadedFiles {
  std::shared_ptr<Config> cfg;
  SiteSettings site;
  bool siteMissing = false;      // the site-settings file is to be created
  bool migrated = false;         // its oauth2 section moved into the core file
  bool rewriteCore = false;      // the core file is to be written back
};

// Reads and parses both files; takes no lock.
Error readFiles(const std::string& core, LoadedFiles& f) {
  std::string text;
  if (Error e = fs::readFile(core, text); !e.ok()) return errorf("读取配置文件失败: {}", e.message());
  f.cfg = std::make_shared<Config>();
  Config& cfg = *f.cfg;
  if (Error e = parseInto(text, cfg, configFields()); !e.ok()) return errorf("解析配置文件失败: {}", e.message());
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

  bool carries = coreTextCarriesIPGeo(text);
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
    if (Error e = writeCoreFile(core, *f.cfg); !e.ok()) tv::log::info("Warning: failed to save config.json: {}", e.message());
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
      if (::stat(core.c_str(), &st) == 0) tv::log::info("Warning: configuration file {} refused: {}", core, e.message());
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
  if (g_hotStarted) return {};
  ConfigPtr cfg = GetConfig();
  if (!cfg || !cfg->app.hot_reload) return {};
  int ifd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (ifd < 0) return errorf("创建文件监听器失败: {}", std::strerror(errno));
  std::string abs;
  if (!absPath(corePath(), abs)) {
    int e = errno;
    ::close(ifd);
    return errorf("获取配置文件路径失败: {}", std::strerror(e));
  }
  std::string dir = dirOf(abs);
  if (::inotify_add_watch(ifd, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    int e = errno;
    ::close(ifd);
    return errorf("添加监听目录失败: {}", std::strerror(e));
  }
  int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    int e = errno;
    ::close(ifd);
    return errorf("创建文件监听器失败: {}", std::strerror(e));
  }
  auto* w = new Watcher;
  w->inotifyFd = ifd;
  w->stopFd = stopFd;
  std::string base = abs.substr(abs.rfind('/') + 1);
  g_hotStarted = true;
  tv::log::info("Config hot reload enabled, watching: {}", abs);
  w->thread = std::thread(watchLoop, ifd, stopFd, base);
  g_watcher = w;
  return {};
}

void StopHotReload() {
  std::lock_guard lk(g_hotMu);
  if (!g_watcher || !g_hotStarted) return;
  uint64_t one = 1;
  while (::write(g_watcher->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (g_watcher->thread.joinable()) g_watcher->thread.join();
  ::close(g_watcher->inotifyFd);
  ::close(g_watcher->stopFd);
  delete g_watcher;
  g_watcher = nullptr;
  g_hotStarted = false;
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
  return cleanPath(dirOf(abs) + "/" + p);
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
