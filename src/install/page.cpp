// The install page with its texts built in, and the read-only install APIs.
#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/identity.h"
#include "http/reply.h"
#include "i18n/install.h"
#include "install/handlers.h"
#include "install/lang.h"
#include "install/state.h"

namespace tv::install {

namespace {

// Relative, so it is looked up from the process's working directory.
constexpr const char* kInstallPagePath = "./install/index.html";

// Sends status 200 in every case; handlers that report a failure through here do it with the
// success member of the body. The header has to be set before writeHeader, which sends it off.
void replyJSON(W& w, const Value& body, std::string_view contentType = "application/json") {
  w.header().set("Content-Type", contentType);
  w.writeHeader(200);
  w.write(json::encodeReply(body));
}

// Gives an empty object when the bundle cannot be loaded, so a caller that must tell a missing
// pack from an empty one loads the bundle itself first.
Value bundleValue(std::string_view lang) {
  std::shared_ptr<const i18n::InstallBundle> bundle;
  Map m;
  if (i18n::LoadInstallBundle(lang, bundle).ok()) {
    for (const auto& [k, v] : *bundle) m.emplace(k, Value(v));
  }
  return Value(std::move(m));
}

Value languageEntries() {
  List out;
  for (const auto& code : i18n::ListInstallLanguages()) {
    std::string label = i18n::InstallTr(code, "lang.label", code);
    out.push_back(Value::object({{"code", code}, {"label", label}}));
  }
  return Value(std::move(out));
}

// Replaces the first occurrence of marker, if any.
void replaceOnce(std::string& page, std::string_view marker, const std::string& with) {
  // A page without the marker passes through unchanged.
  size_t at = page.find(marker);
  if (at != std::string::npos) page.replace(at, marker.size(), with);
}

}  // namespace

// The page with its four markers replaced (the values JSON-encoded with <,
// > and & escaped, so none can end the page's script element).
std::string BuildInstallPage(std::string page, std::string_view lang) {
  std::shared_ptr<const i18n::InstallBundle> bundle;
  std::string chosen;
  if (Error e = i18n::LoadInstallBundle(lang, bundle); !e.ok()) {
    log::info("[install] failed to preload install i18n ({}): {}", lang, e.message());
    // An empty object keeps the page's script valid, and the page is still served with the English
    // texts added below.
    chosen = "{}";
  } else {
    chosen = json::encode(bundleValue(lang));
  }
  // Each marker is a script comment plus a default literal, and both are replaced together. A
  // template whose marker stays unfilled therefore still parses, with an empty object, list or
  // string as the value.
  replaceOnce(page, "/*__TV_INSTALL_I18N__*/{}", chosen);
  replaceOnce(page, "/*__TV_INSTALL_I18N_EN__*/{}", json::encode(bundleValue("en")));
  replaceOnce(page, "/*__TV_INSTALL_LANGS__*/[]", json::encode(languageEntries()));
  std::string code;
  json::appendString(code, lang);
  // The marker takes in the two empty quotes, so the replacement has to bring its own.
  replaceOnce(page, "/*__TV_INSTALL_LANG__*/\"\"", code);
  return page;
}

// The install state is checked before anything else: once installed, the wizard is not shown
// again. Visitors go to the site root if the full server is running, or to the restart notice if
// it is not.
void HandleInstallPage(W& w, R& r) {
  if (IsInstalled()) {
    if (RuntimeFullyStarted()) return http::redirect(w, r, "/", 302);
    return ServeInstallRestartRequired(w, r);
  }
  std::string lang = ResolveInstallLang(r);
  // A lang query that is not blank overrides the language resolved above and is remembered in the
  // cookie, which has to be set before writeHeader to reach the browser.
  if (std::string asked(str::trimSpace(r.queryValue("lang"))); !asked.empty()) {
    SetInstallLangCookie(w, asked);
    lang = i18n::InstallLangFolder(asked);
  }
  std::string page;
  // Read again for each request, so a changed page shows without a restart.
  if (Error e = fs::readFile(kInstallPagePath, page); !e.ok()) {
    log::info("[install] failed to read install page: {}", e.message());
    return http::error(w, "Install page not found", 404);
  }
  page = BuildInstallPage(std::move(page), lang);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // The page has one visitor's language built in and stops being right once the install is done,
  // so no copy may be kept.
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(page);
}

void HandleCheckInstall(W& w, R&) { replyJSON(w, Value::object({{"success", true}, {"installed", IsInstalled()}})); }

void HandleGetTerms(W& w, R& r) {
  std::string path = i18n::InstallAgreementPath(ResolveInstallLang(r));
  std::string content;
  // An unreadable file is reported with status 200 and success false, not with an HTTP error.
  if (Error e = fs::readFile(path, content); !e.ok()) {
    log::info("[install] failed to read product agreement ({}): {}", path, e.message());
    return replyJSON(w, Value::object({{"success", false}, {"message", "Unable to read product agreement file"}}));
  }
  replyJSON(w, Value::object({{"success", true}, {"data", Value::object({{"content", content}})}}));
}

void HandleInstallI18n(W& w, R& r) {
  if (r.method != "GET") return http::error(w, "Method not allowed", 405);
  std::string asked(str::trimSpace(r.queryValue("lang")));
  std::string lang = asked.empty() ? ResolveInstallLang(r) : i18n::InstallLangFolder(asked);
  // Runs even without a lang query, so a language that came from the cookie or the default is
  // stored again.
  SetInstallLangCookie(w, lang);
  std::shared_ptr<const i18n::InstallBundle> bundle;
  // Checked here because bundleValue would turn a failed load into an empty object with status
  // 200.
  if (!i18n::LoadInstallBundle(lang, bundle).ok()) return http::error(w, "install language pack not found", 404);
  w.header().set("Cache-Control", "public, max-age=300");
  replyJSON(w, bundleValue(lang), "application/json; charset=utf-8");
}

void HandleInstallLanguages(W& w, R& r) {
  if (r.method != "GET") return http::error(w, "Method not allowed", 405);
  replyJSON(
      w,
      Value::object({{"success", true},
                     {"data", Value::object({{"languages", languageEntries()}, {"default", ResolveInstallLang(r)}})}}),
      "application/json; charset=utf-8");
}

void HandleGetVersion(W& w, R&) {
  Map data;
  // Doubles as the list of members allowed out: each starts as an empty string, so clients find
  // all of them present, and the loop below drops any version entry not named here.
  for (const char* key : {"version", "release_time", "product_code", "product_name", "brand_name", "brand_team",
                          "brand_url", "brand_host", "default_locale", "generator"}) {
    data.emplace(key, Value(""));
  }
  for (const auto& [k, v] : core::GetFullVersionInfo()) {
    if (data.count(k)) data[k] = Value(v);
  }
  // Set apart from the loop because its key is not in the list above.
  data["copyright_meta"] = Value(core::GetCopyrightMeta());
  replyJSON(w, Value::object({{"success", true}, {"data", Value(std::move(data))}}));
}

}  // namespace tv::install
