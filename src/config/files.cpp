/*
 * Turns the text of the two configuration files into structs and back, driven by one table of
 * fields per section. Two root tables, one per file, nest the section tables. Parsing strips
 * comments, builds a JSON tree and decodes it through the root table; encoding walks the same
 * table, whose write modes decide which keys go out. Several sections stand in both roots but are
 * written by only one of them, which is how settings move from one file to the other. Disk access
 * and most defaults are left to config.cpp.
 */
#include "config/files.h"

#include <vector>

#include "base/json.h"
#include "base/json_comments.h"
#include "base/json_fields.h"
#include "base/strings.h"

namespace tv::core::files {

namespace {

using J = tv::json::ordered;
using tv::json::Field;
using tv::json::field;
using tv::json::readOnly;
using tv::json::record;
using tv::json::Write;
constexpr Write kOmit = Write::OmitEmpty;
// Such a key is still decoded but is left out when the struct is encoded, so a value found in the
// wrong file can be picked up once and disappears with the next rewrite.
constexpr Write kNever = Write::Never;

// Like the other tables, this one is a function-local static: built on the first call, with
// initialisation that is thread-safe in C++, and never changed afterwards. Enclosing tables take
// the function's address, so no table depends on the initialisation order of globals.
const std::vector<Field<ServerConfig>>& serverFields() {
  using S = ServerConfig;
  static const std::vector<Field<S>> f = {field("host", &S::host), field("port", &S::port),
                                          field("max_request_size", &S::max_request_size),
                                          field("trusted_proxies", &S::trusted_proxies, kOmit)};
  return f;
}

// The database port is kept as text; a whole number from 0 to 65535 is
// taken as its decimal text, as hand-written files often give it.
Error decodePort(const J& v, std::string& o, const std::string& p) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    int port = 0;
    // The range test runs only after the number has decoded into port. 3306 becomes "3306", while
    // 70000 and -1 are refused; a failed decode is replaced by the same type error, so the editor
    // sees one message for every bad number.
    if (Error e = tv::json::decodeMember(v, port, p); !e.ok() || port < 0 || port > 65535) {
      return tv::json::typeError(v, p, "port");
    }
    o = std::to_string(port);
    return {};
  }
  // Whatever is not a whole number, normally a quoted port, takes the ordinary string decoding.
  return tv::json::decodeMember(v, o, p);
}

const std::vector<Field<DatabaseConfig>>& databaseFields() {
  using D = DatabaseConfig;
  // Only the port needs its own decoder; its write mode is spelled out because the decoder is the
  // argument after it.
  static const std::vector<Field<D>> f = {field("type", &D::type),
                                          field("database", &D::database),
                                          field("host", &D::host),
                                          field("port", &D::port, Write::Always, &decodePort),
                                          field("user", &D::user),
                                          field("password", &D::password),
                                          field("prefix", &D::prefix),
                                          field("charset", &D::charset),
                                          field("max_open_conns", &D::max_open_conns),
                                          field("max_idle_conns", &D::max_idle_conns)};
  return f;
}

// Used by both root tables. A non-empty secret read from config.json is also one of the signs by
// which readFiles recognises a legacy file and has it rewritten.
const std::vector<Field<TokenConfig>>& tokenFields() {
  static const std::vector<Field<TokenConfig>> f = {field("secret", &TokenConfig::secret),
                                                    field("expire", &TokenConfig::expire)};
  return f;
}

// The appearance members of the app section, as the site settings write them.
const std::vector<Field<AppConfig>>& appearanceFields() {
  using A = AppConfig;
  // This list serves three purposes: the site-settings JSON, the legacy keys of config.json and
  // copyAppearance. An appearance member missing here would be lost on the next save of the site
  // settings. The core members debug, hot_reload and version must stay out, or applySiteToConfig
  // would overwrite them with the blank values of a SiteSettings.
  static const std::vector<Field<A>> f = {field("name", &A::name),
                                          field("logo_type", &A::logo_type),
                                          field("logo", &A::logo),
                                          field("logo_icon", &A::logo_icon),
                                          field("logo_icon_color", &A::logo_icon_color),
                                          field("logo_icon_shape", &A::logo_icon_shape),
                                          field("logo_icon_size", &A::logo_icon_size),
                                          field("logo_font_size", &A::logo_font_size),
                                          field("logo_text_color", &A::logo_text_color),
                                          field("user_logo_type", &A::user_logo_type, kOmit),
                                          field("user_logo", &A::user_logo, kOmit),
                                          field("user_logo_icon", &A::user_logo_icon, kOmit),
                                          field("user_logo_icon_color", &A::user_logo_icon_color, kOmit),
                                          field("user_logo_icon_shape", &A::user_logo_icon_shape, kOmit),
                                          field("user_logo_icon_size", &A::user_logo_icon_size, kOmit),
                                          field("user_logo_font_size", &A::user_logo_font_size, kOmit),
                                          field("user_logo_text_color", &A::user_logo_text_color, kOmit),
                                          field("keywords", &A::keywords, kOmit),
                                          field("description", &A::description),
                                          field("home_title", &A::home_title, kOmit),
                                          field("home_subtitle", &A::home_subtitle, kOmit),
                                          field("custom_meta_html", &A::custom_meta_html),
                                          field("custom_footer_html", &A::custom_footer_html),
                                          field("homepage_mode", &A::homepage_mode, kOmit),
                                          field("footer_show_dev_version", &A::footer_show_dev_version, kOmit),
                                          field("favicon_url", &A::favicon_url, kOmit),
                                          field("favicon_revision", &A::favicon_revision, kOmit)};
  return f;
}

// The app section as config.json holds it: legacy files carry appearance
// too, which is read (and moved to the site settings) but not written back.
const std::vector<Field<AppConfig>>& coreAppFields() {
  static const std::vector<Field<AppConfig>> f = [] {
    std::vector<Field<AppConfig>> v;
    // Deriving the legacy keys from the appearance table means that a field added there can be
    // read from old files without a second entry here.
    for (const auto& a : appearanceFields()) v.push_back(readOnly(a));
    v.push_back(field("debug", &AppConfig::debug));
    v.push_back(field("hot_reload", &AppConfig::hot_reload));
    v.push_back(field("version", &AppConfig::version, kNever));
    return v;
  }();
  return f;
}

const std::vector<Field<AdminConfig>>& adminFields() {
  static const std::vector<Field<AdminConfig>> f = {field("username", &AdminConfig::username),
                                                    field("site_url", &AdminConfig::site_url, kOmit)};
  return f;
}

const std::vector<Field<DocumentConfig>>& documentFields() {
  using D = DocumentConfig;
  // applySiteDefaults refills either extension list when it is empty after parsing, so an empty
  // list in the file does not mean "no extensions".
  static const std::vector<Field<D>> f = {field("allowed_extensions", &D::allowed_extensions),
                                          field("blocked_extensions", &D::blocked_extensions),
                                          field("max_file_size", &D::max_file_size)};
  return f;
}

const std::vector<Field<UploadConfig>>& uploadFields() {
  using U = UploadConfig;
  // A chunk_size or concurrent_uploads below 1 and empty paths are filled in later by
  // applySiteDefaults; max_file_size gets no default there, so 0 stays 0.
  static const std::vector<Field<U>> f = {field("max_file_size", &U::max_file_size),
                                          field("chunk_size", &U::chunk_size),
                                          field("allowed_extensions", &U::allowed_extensions),  // null when unset
                                          field("save_path", &U::save_path),
                                          field("temp_path", &U::temp_path),
                                          field("chunks_path", &U::chunks_path),
                                          field("enable_instant_upload", &U::enable_instant_upload),
                                          field("enable_remote_upload", &U::enable_remote_upload),
                                          field("enable_offline_download", &U::enable_offline_download),
                                          field("concurrent_uploads", &U::concurrent_uploads)};
  return f;
}

const std::vector<Field<LanguageConfig>>& languageFields() {
  using L = LanguageConfig;
  static const std::vector<Field<L>> f = {field("default", &L::default_lang), field("available", &L::available),
                                          field("enable_switch", &L::enable_switch)};
  return f;
}

const std::vector<Field<TemplateConfig>>& templateFields() {
  static const std::vector<Field<TemplateConfig>> f = {field("theme", &TemplateConfig::theme),
                                                       field("path", &TemplateConfig::path)};
  return f;
}

const std::vector<Field<OAuth2Config>>& oauth2Fields() {
  using O = OAuth2Config;
  // The four local login and registration switches are optional so that an absent key stays
  // distinct from false. applyOAuth2Defaults relies on this: in an existing section an unset
  // disable_local_login becomes false, but an unset disable_local_register becomes true.
  static const std::vector<Field<O>> f = {field("enabled", &O::enabled),
                                          field("provider", &O::provider, kOmit),
                                          field("client_id", &O::client_id),
                                          field("client_secret", &O::client_secret),
                                          field("authorize_url", &O::authorize_url),
                                          field("token_url", &O::token_url),
                                          field("userinfo_url", &O::userinfo_url),
                                          field("redirect_uri", &O::redirect_uri),
                                          field("scopes", &O::scopes, kOmit),
                                          field("logout_url", &O::logout_url, kOmit),
                                          field("disable_local_login", &O::disable_local_login, kOmit),
                                          field("enable_local_login", &O::enable_local_login, kOmit),
                                          field("disable_local_register", &O::disable_local_register, kOmit),
                                          field("enable_local_register", &O::enable_local_register, kOmit),
                                          field("cookie_secure", &O::cookie_secure, kOmit),
                                          field("trust_email_link", &O::trust_email_link, kOmit),
                                          field("session_embed_url", &O::session_embed_url, kOmit)};
  return f;
}

const std::vector<Field<IPGeoConfig>>& ipgeoFields() {
  // Neither path is omitted when empty. Since SaveCoreConfig and readFiles fill blank paths before
  // writing, a rewritten file passes coreTextCarriesIPGeo and is not rewritten again for that
  // reason.
  static const std::vector<Field<IPGeoConfig>> f = {field("v4_xdb_path", &IPGeoConfig::v4_xdb_path),
                                                    field("v6_xdb_path", &IPGeoConfig::v6_xdb_path)};
  return f;
}

const std::vector<Field<DiskReserveConfig>>& diskReserveFields() {
  using D = DiskReserveConfig;
  static const std::vector<Field<D>> f = {field("percent", &D::percent), field("min_bytes", &D::min_bytes)};
  return f;
}

// config.json. The sections the site settings own are read from legacy
// single-file configurations only.
const std::vector<Field<Config>>& coreFields() {
  using C = Config;
  // The sections marked kNever vanish from config.json at its first rewrite, so their values must
  // already be in the site settings. writeLoaded keeps that order: it creates a missing site file
  // first and returns on failure, before the core file is touched.
  static const std::vector<Field<C>> f = {record("server", &C::server, &serverFields),
                                          record("database", &C::database, &databaseFields),
                                          record("token", &C::token, &tokenFields, kNever),
                                          record("admin", &C::admin, &adminFields),
                                          record("app", &C::app, &coreAppFields),
                                          field("directories", &C::directories, kNever),
                                          record("document", &C::document, &documentFields, kNever),
                                          record("upload", &C::upload, &uploadFields, kNever),
                                          record("language", &C::language, &languageFields, kNever),
                                          record("template", &C::template_, &templateFields, kNever),
                                          record("oauth2", &C::oauth2, &oauth2Fields, kOmit),
                                          record("ipgeo", &C::ipgeo, &ipgeoFields),
                                          record("disk_reserve", &C::disk_reserve, &diskReserveFields, kOmit)};
  return f;
}

const std::vector<Field<SiteSettings>>& siteFields() {
  using S = SiteSettings;
  // The oauth2 section is the reverse case: it is read here so that readFiles can move it into
  // config.json when that file has no filled-in section, and no site file written from this table
  // contains it.
  static const std::vector<Field<S>> f = {
      record("app", &S::app, &appearanceFields),           record("token", &S::token, &tokenFields),
      record("language", &S::language, &languageFields),   record("document", &S::document, &documentFields),
      record("upload", &S::upload, &uploadFields),         record("template", &S::template_, &templateFields),
      record("oauth2", &S::oauth2, &oauth2Fields, kNever), field("directories", &S::directories, kOmit)};
  return f;
}

// A narrow target that lets the path check decode one section without filling a whole Config.
struct IPGeoOnly {
  IPGeoConfig ipgeo;
};

const std::vector<Field<IPGeoOnly>>& ipgeoOnlyFields() {
  static const std::vector<Field<IPGeoOnly>> f = {record("ipgeo", &IPGeoOnly::ipgeo, &ipgeoFields)};
  return f;
}

// Shared by all three parsers. Text that is not valid JSON returns the parser's message and leaves
// out untouched; the empty last argument is the path of the root, from which member paths in
// decoding errors start.
template <class T>
Error parseInto(std::string_view text, T& out, const std::vector<Field<T>>& fields) {
  J j;
  std::string err;
  if (!tv::json::parseOrdered(tv::json::removeComments(text), j, &err)) return Error::make(err);
  return tv::json::decodeObject(j, out, fields, "");
}

bool blank(std::string_view s) { return str::trimSpace(s).empty(); }

}  // namespace

Error parseCore(std::string_view text, Config& out) { return parseInto(text, out, coreFields()); }
Error parseSite(std::string_view text, SiteSettings& out) { return parseInto(text, out, siteFields()); }

// Both paths have to be present and non-blank: with v4_xdb_path set and v6_xdb_path "  " the
// answer is false. Text that cannot be parsed also gives false, which callers treat as a reason to
// write the file anew.
bool coreTextCarriesIPGeo(std::string_view text) {
  IPGeoOnly g;
  if (!parseInto(text, g, ipgeoOnlyFields()).ok()) return false;
  return !blank(g.ipgeo.v4_xdb_path) && !blank(g.ipgeo.v6_xdb_path);
}

// The text is built from the struct alone, so comments and unknown keys in a hand-edited
// config.json do not survive a rewrite.
std::string encodeCore(const Config& c) { return tv::json::encodeIndent(tv::json::encodeObject(c, coreFields()), 2); }
std::string encodeSite(const SiteSettings& s) {
  return tv::json::encodeIndent(tv::json::encodeObject(s, siteFields()), 2);
}

// Works in both directions, from the configuration to the site settings and back, and leaves
// members outside the appearance table as they are in the target.
void copyAppearance(const AppConfig& from, AppConfig& to) {
  tv::json::copyFields(from, to, appearanceFields());
  // Must follow copyFields, which brings over the raw mode. " Portal " ends up as "portal"; an
  // empty or unknown mode becomes "redirect".
  to.homepage_mode = NormalizeHomepageMode(from.homepage_mode);
}

}  // namespace tv::core::files
