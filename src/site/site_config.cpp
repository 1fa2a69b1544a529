/*
 * Serves the admin console's settings: two HTML pages, the JSON handlers that read and save the
 * top navigation links and the site configuration, and the making of token secrets. A save parses
 * the body, pulls its fields through one Reader that remembers the first type error, and replies
 * with that error before anything is stored. Site settings are then normalised and checked, and go
 * into a copy of the current configuration for core::SaveSiteSettings. The editor sees a set
 * secret as "***", and the same text coming back stands for the stored one, so both handlers must
 * agree on it.
 */
#include "site/site_config.h"

#include <algorithm>
#include <optional>

#include "accounts/oauth.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/appearance.h"
#include "config/config.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "i18n/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/nav_store.h"

namespace tv::site {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// ---- a small JSON body reader: keys without regard to letter case, null
// leaves the default, a value of the wrong type fails the whole body ----

const tv::Value* member(const tv::Value& obj, std::string_view key) {
  // Only the object's own keys are lower-cased, so callers must pass the key in lower case or it
  // can't match. A value that is no object gives nullptr like an absent key, which lets the
  // readers run on the null value that Reader::object returns. When two keys differ only in case,
  // the first in the map's order wins.
  if (!obj.isMap()) return nullptr;
  for (const auto& [k, v] : obj.asMap())
    if (str::asciiLower(k) == key) return &v;
  return nullptr;
}

// Collects fields from a parsed body without stopping at an error. A missing, null or wrongly
// typed field leaves its target untouched, so the caller's initial value is the default. Callers
// must look at err after the last read and before they use the values.
struct Reader {
  std::string err;
  void typeError(std::string_view key, std::string_view want) {
    // Only the first error is kept, so the reply names the first bad field in reading order.
    if (err.empty()) err = "field " + std::string(key) + " must be " + std::string(want);
  }
  void text(const tv::Value& obj, std::string_view key, std::string& out) {
    const tv::Value* v = member(obj, key);
    if (!v || v->isNull()) return;
    if (!v->isString()) return typeError(key, "a string");
    out = v->asString();
  }
  void integer(const tv::Value& obj, std::string_view key, int& out) {
    const tv::Value* v = member(obj, key);
    if (!v || v->isNull()) return;
    // A number written with a fraction part is accepted when that part is zero: 3.0 gives 3, while
    // 3.5 is a type error.
    if (v->isInt()) out = static_cast<int>(v->asInt());
    else if (v->isDouble() && v->asDouble() == static_cast<double>(static_cast<int64_t>(v->asDouble()))) {
      out = static_cast<int>(v->asDouble());
    } else {
      typeError(key, "an integer");
    }
  }
  void boolean(const tv::Value& obj, std::string_view key, bool& out) {
    const tv::Value* v = member(obj, key);
    if (!v || v->isNull()) return;
    if (!v->isBool()) return typeError(key, "a boolean");
    out = v->asBool();
  }
  // Leaves the optional empty for an absent or null field, so that a save can tell "not sent" from
  // an explicit false.
  void optBoolean(const tv::Value& obj, std::string_view key, std::optional<bool>& out) {
    const tv::Value* v = member(obj, key);
    if (!v || v->isNull()) return;
    if (!v->isBool()) return typeError(key, "a boolean");
    out = v->asBool();
  }
  // Returns a reference into obj or to a shared null value, so obj must outlive the result. Calls
  // can be chained without checks: reading from the null value finds no members and adds no
  // further error.
  const tv::Value& object(const tv::Value& obj, std::string_view key) {
    static const tv::Value kNull;
    const tv::Value* v = member(obj, key);
    if (!v || v->isNull()) return kNull;
    if (!v->isMap()) {
      typeError(key, "an object");
      return kNull;
    }
    return *v;
  }
};

// On false the failure reply has already been written, so the caller must return without writing
// another. An array or a bare number parses as JSON but is refused here too, with the fixed text
// when the parser left no message.
bool parseBody(W& w, R& r, tv::Value& out) {
  std::string err;
  if (!json::parse(r.body, out, &err) || !out.isMap()) {
    pages::jsonFailure(
        w, "Failed to parse parameters: " + (err.empty() ? std::string("the body is not a JSON object") : err));
    return false;
  }
  return true;
}

std::string trimmed(const std::string& s) { return std::string(str::trimSpace(s)); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// masks to 80 and does not, so the result is 1. The text limits therefore treat Chinese and Latin
// letters alike.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Never returns an empty list, which adminSiteConfigGet relies on when it takes packs.front().
std::vector<std::string> languagePacks() {
  std::vector<std::string> packs = i18n::ListLanguagePacks("./language");
  if (packs.empty()) packs = {"zh-cn"};
  return packs;
}

bool contains(const std::vector<std::string>& l, const std::string& v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

// Both console pages go through here: the title is translated for the request, openPage builds the
// surrounding frame data, and the page's own data is passed beside it. A render error is only
// logged, with no second reply.
void renderAdminPage(W& w, R& r, const char* titleKey, const char* page, const char* tmpl, tv::Value data) {
  pages::TemplateData d;
  d.Title = pages::T(r, titleKey);
  d.CurrentPage = page;
  pages::TemplateData frame = pages::openPage(r, std::move(d));
  if (Error e = pages::renderPage(w, 200, tmpl, std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// The site settings as the editor sees them.
struct AppFields {
  // Plain strings and zero sizes are what an absent field leaves behind; normalise and the save
  // handler turn those into usable values or refuse them.
  std::string name, logo_type, logo, logo_icon, logo_icon_color, logo_icon_shape, logo_text_color;
  int logo_icon_size = 0, logo_font_size = 0;
  std::string user_logo_type, user_logo, user_logo_icon, user_logo_icon_color, user_logo_icon_shape,
      user_logo_text_color;
  int user_logo_icon_size = 0, user_logo_font_size = 0;
  std::string keywords, description, home_title, home_subtitle, custom_meta_html, custom_footer_html;
  // Has three states, unlike the other fields: empty means that the request did not set it.
  std::optional<bool> footer_show_dev_version;
};

// The key strings must stay in lower case, as member compares them with lower-cased input, and
// they match the names adminSiteConfigGet sends under "app".
void readApp(Reader& rd, const tv::Value& a, AppFields& f) {
  rd.text(a, "name", f.name);
  rd.text(a, "logo_type", f.logo_type);
  rd.text(a, "logo", f.logo);
  rd.text(a, "logo_icon", f.logo_icon);
  rd.text(a, "logo_icon_color", f.logo_icon_color);
  rd.text(a, "logo_icon_shape", f.logo_icon_shape);
  rd.integer(a, "logo_icon_size", f.logo_icon_size);
  rd.integer(a, "logo_font_size", f.logo_font_size);
  rd.text(a, "logo_text_color", f.logo_text_color);
  rd.text(a, "user_logo_type", f.user_logo_type);
  rd.text(a, "user_logo", f.user_logo);
  rd.text(a, "user_logo_icon", f.user_logo_icon);
  rd.text(a, "user_logo_icon_color", f.user_logo_icon_color);
  rd.text(a, "user_logo_icon_shape", f.user_logo_icon_shape);
  rd.integer(a, "user_logo_icon_size", f.user_logo_icon_size);
  rd.integer(a, "user_logo_font_size", f.user_logo_font_size);
  rd.text(a, "user_logo_text_color", f.user_logo_text_color);
  rd.text(a, "keywords", f.keywords);
  rd.text(a, "description", f.description);
  rd.text(a, "home_title", f.home_title);
  rd.text(a, "home_subtitle", f.home_subtitle);
  rd.text(a, "custom_meta_html", f.custom_meta_html);
  rd.text(a, "custom_footer_html", f.custom_footer_html);
  rd.optBoolean(a, "footer_show_dev_version", f.footer_show_dev_version);
}

// Runs before fieldProblem, so lengths are measured on trimmed text and a name made of blanks
// counts as empty. Icon, colour, shape and size values go through the same core functions that
// adminSiteConfigGet applies when it reads them out.
void normalise(AppFields& f) {
  for (std::string* s : {&f.name, &f.logo_type, &f.logo, &f.user_logo_type, &f.user_logo, &f.keywords, &f.description,
                         &f.home_title, &f.home_subtitle, &f.custom_meta_html, &f.custom_footer_html}) {
    *s = trimmed(*s);
  }
  f.logo_icon = core::NormalizeLogoIcon(f.logo_icon);
  f.user_logo_icon = core::NormalizeLogoIcon(f.user_logo_icon);
  f.logo_icon_color = core::NormalizeLogoIconColor(f.logo_icon_color);
  f.user_logo_icon_color = core::NormalizeLogoIconColor(f.user_logo_icon_color);
  f.logo_icon_shape = core::NormalizeLogoIconShape(f.logo_icon_shape);
  f.user_logo_icon_shape = core::NormalizeLogoIconShape(f.user_logo_icon_shape);
  f.logo_text_color = core::NormalizeLogoTextColor(f.logo_text_color);
  f.user_logo_text_color = core::NormalizeLogoTextColor(f.user_logo_text_color);
  f.logo_icon_size = core::NormalizeLogoIconSize(f.logo_icon_size);
  f.user_logo_icon_size = core::NormalizeLogoIconSize(f.user_logo_icon_size);
  f.logo_font_size = core::NormalizeLogoFontSize(f.logo_font_size);
  f.user_logo_font_size = core::NormalizeLogoFontSize(f.user_logo_font_size);
}

// The first refusal of the texts and the secret, or "".
std::string fieldProblem(const AppFields& f, const std::string& secret) {
  // The limits are inclusive: 256 characters of keywords pass and 257 are refused. The order of
  // the checks decides which message the editor sees when several fields are wrong.
  if (f.name.empty()) return "Site name is required.";
  if (codePoints(f.keywords) > 256) return "SEO Keywords cannot exceed 256 characters.";
  if (codePoints(f.description) > 512) return "SEO Description cannot exceed 512 characters.";
  if (codePoints(f.home_title) > 128) return "Homepage title cannot exceed 128 characters.";
  if (codePoints(f.home_subtitle) > 512) return "Homepage subtitle cannot exceed 512 characters.";
  // The caller has already replaced "***" by the stored secret, so both tests apply to the real
  // value, including one kept from before.
  if (secret.empty()) return "Token secret is required.";
  if (secret.size() < 16) return "Token secret must be at least 16 characters.";
  return "";
}

}  // namespace

// Hex doubles the 24 random bytes to 48 characters, and with the 7 of the prefix the secret has
// 55, well over the minimum of 16 that a save demands.
std::string generateTokenSecret() { return "tolvex_" + crypto::hexEncode(crypto::randomBytes(24)); }

// Does nothing when no configuration is loaded or the secret has any non-blank character, so a
// secret in use is not replaced. A failed save is logged and not reported to the caller.
void ensureTokenSecret() {
  auto cfg = core::GetConfig();
  if (!cfg || !str::trimSpace(cfg->token.secret).empty()) return;
  // The loaded configuration is copied and only the copy is changed; SaveSiteSettings gets the
  // whole set, so the other settings go along unaltered.
  core::Config copy = *cfg;
  copy.token.secret = generateTokenSecret();
  if (Error e = core::SaveSiteSettings(copy); !e.ok()) {
    log::info("warn: failed to save a generated token secret: {}", e.message());
  } else {
    log::info("Generated a new token secret");
  }
}

// ---- pages ----

void adminNavConfig(W& w, R& r) {
  renderAdminPage(w, r, "admin_page_nav_config", "admin-nav-config", "admin/nav_config.html",
                  tv::Value::object({{"HeroIcon", "bx-menu"}}));
}

void adminSiteConfig(W& w, R& r) {
  const std::string back = "/admin/site-config";
  // The return path is escaped because it travels as one query value inside another URL.
  tv::Map data{{"OAuthBindReturn", back},
               {"OAuthBindStartURL", "/oauth/start?intent=link&redirect=" + url::queryEscape(back)},
               {"HeroIcon", "bx-cog"}};
  // The account-linking data is added only for a signed-in user; without one the page still
  // renders.
  if (auto u = session::GetCurrentUser(r)) accounts::attachOAuthBindPageData(&data, u->UserID, &r);
  // The sign-in switches of config.json as they take effect, shown with
  // the console's own sign-in beside them.
  auto cfg = core::GetConfig();
  // Without a configuration, or when OAuth2Ready gives nothing, oauth stays empty and the
  // short-circuit below reports all three flags as false. The two "off" flags can thus be true
  // only while OAuth sign-in is ready.
  std::optional<core::OAuth2Config> oauth = cfg ? cfg->OAuth2Ready() : std::nullopt;
  data["SignInOAuthReady"] = oauth.has_value();
  data["SignInLocalLoginOff"] = oauth && oauth->DisableLocalLoginEffective();
  data["SignInLocalRegisterOff"] = oauth && oauth->DisableLocalRegisterEffective();
  renderAdminPage(w, r, "admin_page_site_config", "admin-site-config", "admin/site_config.html",
                  tv::Value(std::move(data)));
}

// ---- navigation ----

void adminDocConfigGet(W& w, R&) {
  tv::List links;
  for (const auto& row : loadAllTopNavLinksForAdmin()) links.push_back(TopNavLink::fromRow(row).toJSON());
  // An empty prefix is shown as "doc" in the reply only; nothing is stored. The "directories"
  // object in the reply is always empty.
  std::string prefix = getCachedDirectories()->defaultPrefix;
  tv::Value config = tv::Value::object({{"default_directory", prefix.empty() ? "doc" : prefix},
                                        {"directories", tv::Value(tv::Map{})},
                                        {"top_nav", tv::Value::object({{"links", tv::Value(std::move(links))}})}});
  pages::jsonResponse(w, true, "", tv::Value::object({{"config", std::move(config)}}));
}

// Reads the entire list before storing, so one wrongly typed field refuses the save and no link of
// the request is written.
void adminDocConfigSave(W& w, R& r) {
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  Reader rd;
  const tv::Value& config = rd.object(body, "config");
  std::vector<TopNavLink> links;
  const tv::Value& topNav = rd.object(config, "top_nav");
  // An absent or null list is no type error and leaves links empty; so does a config of {}. Both
  // reach saveTopNavLinks as an empty list.
  if (const tv::Value* l = member(topNav, "links"); l && !l->isNull()) {
    if (!l->isList()) rd.typeError("links", "a list");
    else {
      for (const auto& item : l->asList()) {
        if (!item.isMap()) {
          rd.typeError("links", "a list of objects");
          break;
        }
        // A fresh link per item means that fields left out of the JSON keep the TopNavLink
        // defaults and do not inherit from the item before.
        TopNavLink link;
        // Reader::integer writes to an int, so the order is read into a local first and then
        // assigned to the link's field.
        int order = 0;
        rd.text(item, "text", link.Text);
        rd.text(item, "url", link.URL);
        rd.integer(item, "order", order);
        link.Order = order;
        rd.boolean(item, "visible", link.Visible);
        rd.boolean(item, "show_in_user_top", link.ShowInUserTop);
        rd.boolean(item, "show_in_user_panel", link.ShowInUserPanel);
        rd.text(item, "target", link.Target);
        links.push_back(std::move(link));
      }
    }
  }
  // Type errors are reported before the empty-config check, since a config of the wrong type also
  // reads as null and would otherwise get the less exact message.
  if (!rd.err.empty()) return pages::jsonFailure(w, "Failed to parse parameters: " + rd.err);
  if (config.isNull()) return pages::jsonFailure(w, "Config data cannot be empty.");
  if (Error e = saveTopNavLinks(links); !e.ok())
    return pages::jsonFailure(w, "Failed to save navigation links: " + e.message());
  pages::jsonResponse(w, true, "Configuration saved successfully.");
}

// ---- site configuration ----

void adminSiteConfigGet(W& w, R&) {
  auto cfg = core::GetConfig();
  if (!cfg) return pages::jsonFailure(w, "System configuration not loaded.");
  // Refreshed before the packs are listed, so the language state follows the configuration read
  // just above.
  i18n::RefreshI18nFromConfig();
  std::vector<std::string> packs = languagePacks();
  std::string def = cfg->language.default_lang.empty() ? "zh-cn" : cfg->language.default_lang;
  // The editor must be offered a default that is in the available list. If the configured language
  // has no pack, the first pack is shown instead; the stored setting is not changed here.
  if (!contains(packs, i18n::NormalizeLang(def))) def = packs.front();
  const core::AppConfig& a = cfg->app;
  // When no separate user-panel logo is configured, its fields go out as blanks and zeros. The
  // normalisers are bypassed for them, so the editor can tell "not set" from values that equal the
  // defaults.
  bool userLogo = core::UserLogoConfigured(a);
  tv::Map app{{"name", a.name},
              {"logo_type", trimmed(a.logo_type) == "image" ? "image" : "text"},
              {"logo", a.logo},
              {"logo_icon", core::NormalizeLogoIcon(a.logo_icon)},
              {"logo_icon_color", core::NormalizeLogoIconColor(a.logo_icon_color)},
              {"logo_icon_shape", core::NormalizeLogoIconShape(a.logo_icon_shape)},
              {"logo_icon_size", core::NormalizeLogoIconSize(a.logo_icon_size)},
              {"logo_font_size", core::NormalizeLogoFontSize(a.logo_font_size)},
              {"logo_text_color", core::NormalizeLogoTextColor(a.logo_text_color)},
              {"user_logo_configured", userLogo},
              {"user_logo_type", userLogo ? core::NormalizeLogoType(a.user_logo_type) : ""},
              {"user_logo", userLogo ? trimmed(a.user_logo) : ""},
              {"user_logo_icon", userLogo ? core::NormalizeLogoIcon(a.user_logo_icon) : ""},
              {"user_logo_icon_color", userLogo ? core::NormalizeLogoIconColor(a.user_logo_icon_color) : ""},
              {"user_logo_icon_shape", userLogo ? core::NormalizeLogoIconShape(a.user_logo_icon_shape) : ""},
              {"user_logo_icon_size", userLogo ? core::NormalizeLogoIconSize(a.user_logo_icon_size) : 0},
              {"user_logo_font_size", userLogo ? core::NormalizeLogoFontSize(a.user_logo_font_size) : 0},
              {"user_logo_text_color", userLogo ? core::NormalizeLogoTextColor(a.user_logo_text_color) : ""},
              {"keywords", a.keywords},
              {"description", a.description},
              {"home_title", a.home_title},
              {"home_subtitle", a.home_subtitle},
              {"custom_meta_html", a.custom_meta_html},
              {"custom_footer_html", a.custom_footer_html},
              {"footer_show_dev_version", a.IsFooterShowDevVersion()}};
  tv::List available;
  for (const auto& p : packs) available.push_back(p);
  tv::Value config = tv::Value::object(
      {{"app", tv::Value(std::move(app))},
       // The secret never leaves the server: only whether one is set.
       {"token",
        tv::Value::object({{"secret", cfg->token.secret.empty() ? "" : "***"}, {"expire", cfg->token.expire}})},
       {"language", tv::Value::object({{"default", def},
                                       {"available", tv::Value(std::move(available))},
                                       {"enable_switch", cfg->language.enable_switch}})},
       {"admin", tv::Value::object({{"username", trimmed(cfg->admin.username)}})}});
  pages::jsonResponse(w, true, "", tv::Value::object({{"config", std::move(config)}}));
}

// Validates everything first and stores once at the end, so a refused request changes no setting.
// The steps depend on each other: type errors, then normalising, then the secret marker, then the
// field checks, then logos, HTML and language.
void adminSiteConfigSave(W& w, R& r) {
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  Reader rd;
  AppFields f;
  readApp(rd, rd.object(body, "app"), f);
  std::string secret, langDefault;
  int expire = 0;
  bool enableSwitch = false;
  const tv::Value& token = rd.object(body, "token");
  rd.text(token, "secret", secret);
  rd.integer(token, "expire", expire);
  const tv::Value& language = rd.object(body, "language");
  rd.text(language, "default", langDefault);
  rd.boolean(language, "enable_switch", enableSwitch);
  // One check covers all the reads above, as Reader never aborts on its own.
  if (!rd.err.empty()) return pages::jsonFailure(w, "Failed to parse parameters: " + rd.err);

  normalise(f);
  secret = trimmed(secret);
  langDefault = trimmed(langDefault);
  auto cfg = core::GetConfig();
  // "***" is what the get handler shows for a set secret, so an editor who leaves the field alone
  // keeps the stored one. This must precede fieldProblem: the marker itself has 3 characters and
  // would fail the minimum of 16. With nothing stored, the result is empty and is refused as
  // missing.
  if (secret == "***") secret = cfg ? trimmed(cfg->token.secret) : "";
  if (std::string p = fieldProblem(f, secret); !p.empty()) return pages::jsonFailure(w, p);
  // Covers an absent field, which reads as 0, as well as negative input; both become 3600.
  if (expire < 1) expire = 3600;
  // Two fallbacks in order: the configured default locale, then "en". The result must still have a
  // language pack, which is checked further down.
  if (langDefault.empty()) langDefault = core::GetDefaultLocale();
  if (langDefault.empty()) langDefault = "en";
  // Any type other than "image", the empty one included, becomes "text", so the checks below have
  // just two cases and a text logo needs no image URL.
  if (f.logo_type != "image") f.logo_type = "text";
  if (f.user_logo_type != "image") f.user_logo_type = "text";
  // A public logo must be a site logo URL that also contains "site_logo." in any letter case; the
  // user-panel logo below needs only the site logo URL.
  if (f.logo_type == "image" &&
      (f.logo.empty() || !core::IsSiteLogoURL(f.logo) || !str::contains(str::asciiLower(f.logo), "site_logo."))) {
    return pages::jsonFailure(w, "Please upload a public logo image.");
  }
  if (f.user_logo_type == "image" && (f.user_logo.empty() || !core::IsSiteLogoURL(f.user_logo))) {
    return pages::jsonFailure(w, "Please upload a user-panel logo image.");
  }
  // The sanitised results go into separate strings, and those are what gets stored further down,
  // not the submitted HTML in f.
  std::string meta, footer;
  if (Error e = core::SanitizeCustomMetaHTML(f.custom_meta_html, meta); !e.ok()) {
    return pages::jsonFailure(w, "Head Meta HTML validation failed: " + e.message());
  }
  if (Error e = core::SanitizeCustomFooterHTML(f.custom_footer_html, footer); !e.ok()) {
    return pages::jsonFailure(w, "Footer HTML validation failed: " + e.message());
  }
  // cfg was allowed to be null until here, but is dereferenced from the copy onwards, so this
  // check must stay above it.
  if (!cfg) return pages::jsonFailure(w, "System configuration not loaded.");
  std::vector<std::string> packs = languagePacks();
  // Normalised before the lookup, so the code that is compared with the packs is also the one that
  // is stored.
  langDefault = i18n::NormalizeLang(langDefault);
  if (!contains(packs, langDefault)) {
    return pages::jsonFailure(
        w, "Default language pack not found under language/. Add language/<code>/common.json first.");
  }

  // Starting from the current settings keeps everything this form does not carry, such as the
  // admin user name. Changes stay in the copy until SaveSiteSettings takes it.
  core::Config copy = *cfg;
  core::AppConfig& a = copy.app;
  a.name = f.name;
  a.logo_type = f.logo_type;
  a.logo = f.logo;
  a.logo_icon = f.logo_icon;
  a.logo_icon_color = f.logo_icon_color;
  a.logo_icon_shape = f.logo_icon_shape;
  a.logo_icon_size = f.logo_icon_size;
  a.logo_font_size = f.logo_font_size;
  a.logo_text_color = f.logo_text_color;
  a.user_logo_type = f.user_logo_type;
  a.user_logo = f.user_logo;
  a.user_logo_icon = f.user_logo_icon;
  a.user_logo_icon_color = f.user_logo_icon_color;
  a.user_logo_icon_shape = f.user_logo_icon_shape;
  a.user_logo_icon_size = f.user_logo_icon_size;
  a.user_logo_font_size = f.user_logo_font_size;
  a.user_logo_text_color = f.user_logo_text_color;
  a.keywords = f.keywords;
  a.description = f.description;
  a.home_title = f.home_title;
  a.home_subtitle = f.home_subtitle;
  a.custom_meta_html = meta;
  a.custom_footer_html = footer;
  // Absent or null keeps the stored switch.
  if (f.footer_show_dev_version) a.footer_show_dev_version = f.footer_show_dev_version;
  copy.token.secret = secret;
  copy.token.expire = expire;
  copy.language.default_lang = langDefault;
  copy.language.enable_switch = enableSwitch;
  // The available languages are not taken from the request; they are the packs just listed, the
  // same list the default was checked against.
  copy.language.available = packs;
  if (Error e = core::SaveSiteSettings(copy); !e.ok())
    return pages::jsonFailure(w, "Failed to save config: " + e.message());
  // Reached only after a successful save, so that the new default language and switch are picked
  // up; on a failed save the language state is left alone.
  i18n::RefreshI18nFromConfig();
  pages::jsonResponse(w, true, "Site configuration saved successfully.");
}

// Only proposes a secret and stores nothing; it takes effect when the editor sends it back through
// adminSiteConfigSave.
void adminSiteConfigGenSecret(W& w, R&) {
  pages::jsonResponse(w, true, "", tv::Value::object({{"secret", generateTokenSecret()}}));
}

}  // namespace tv::site
