/*
 * Decides which translation modules a request needs and which language it gets, and sets up the
 * translation store from the configuration. The module lists sit in one table, built on first use
 * and handed out by reference. Page requests resolve a language through the store and then ask it
 * to load the page's modules. Set-up creates the store and then refreshes it; a refresh can be
 * repeated later and does nothing while there is no store.
 */
#include "i18n/request.h"

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "config/config.h"

namespace tv::i18n {

namespace {

using List = std::vector<std::string>;

// Callers keep references into these lists, so nothing may change them after the constructor has
// run.
struct PageTable {
  List admin{"admin_common",
             "admin_dashboard",
             "admin_users",
             "admin_groups",
             "admin_documents",
             "admin_recycle",
             "admin_audit",
             "admin_comments",
             "admin_reports",
             "admin_stats",
             "admin_log",
             "admin_doc_config",
             "admin_site_config",
             "admin_site_pages",
             "admin_announcements",
             "admin_compliance",
             "admin_brolac_config",
             "admin_attachments",
             "admin_public_categories",
             "admin_share_config",
             "admin_maintenance",
             "handlers/oauth"};
  List userPath{"user_common", "user_comments", "user_reports", "public_footer"};
  List apiPath{"api"};
  List publicPath{"public_header", "public_footer"};
  // The keys are views of string literals, which live as long as the program; a key built at run
  // time would dangle.
  std::unordered_map<std::string_view, List> pages;
  // Handler lists: [path kind][mod == "user"].
  List handler[4][2];

  PageTable() {
    auto add = [&](std::initializer_list<std::string_view> keys, const List& mods) {
      // emplace keeps the first entry, so a key listed a second time would have no effect.
      for (auto k : keys) pages.emplace(k, mods);
    };
    add({"docs"}, {"public_header", "public_footer", "public_home", "public_docs", "user_common"});
    add({"login", "register"}, {"public_header", "public_auth"});
    add({"terms", "privacy", "help", "contact", "about"}, {"public_header", "public_footer", "public_docs"});
    add({"announcements"}, {"public_header", "public_footer", "public_announcements", "public_docs"});
    add({"404", "403"}, {"public_header", "public_footer", "public_error", "public_docs"});
    add({"user-dashboard", "user-stats", "user-profile", "user-favorites", "user-projects", "user-documents",
         "user-publish", "user-document-edit", "user-attachments", "manage"},
        {"user_common", "public_footer"});
    add({"user-password"}, {"user_common", "public_footer", "handlers/oauth"});
    add({"user-comments"}, {"user_common", "user_comments", "public_footer"});
    add({"user-reports"}, {"user_common", "user_reports", "public_footer"});
    add({"admin-login"}, {"admin_common", "public_auth"});
    add({"admin-directories",       "admin-dashboard",         "admin-users",         "admin-groups",
         "admin-documents",         "admin-document-recycle",  "admin-audit",         "admin-comments",
         "admin-reports",           "admin-feature-config",    "admin-share-config",  "admin-doc-config",
         "admin-nav-config",        "admin-site-config",       "admin-site-pages",    "admin-announcements",
         "admin-product-agreement", "admin-software-upgrade",  "admin-ipgeo-upgrade", "admin-upload-config",
         "admin-attachments",       "admin-public-categories", "admin-stats",         "admin-log"},
        admin);
    // The order must match the numbers pathKind returns: 0 admin, 1 user, 2 api, 3 anything else.
    const List* paths[4] = {&admin, &userPath, &apiPath, &publicPath};
    for (int k = 0; k < 4; ++k) {
      for (int u = 0; u < 2; ++u) {
        // Works on a copy, so the path lists stay as they are. Duplicates are kept: handler[1][1]
        // is the four userPath modules followed by user_common, api and common, seven entries with
        // user_common twice.
        List l = *paths[k];
        if (u) l.push_back("user_common");
        l.push_back("api");
        l.push_back("common");
        handler[k][u] = std::move(l);
      }
    }
  }

  // A bare prefix test with no check for a following slash, so "/users" counts as a user path too.
  // No prefix here begins another, so the order of the tests does not matter.
  int pathKind(std::string_view path) const {
    if (str::hasPrefix(path, "/admin")) return 0;
    if (str::hasPrefix(path, "/user")) return 1;
    if (str::hasPrefix(path, "/api")) return 2;
    return 3;
  }
  const List& forPath(std::string_view path) const {
    switch (pathKind(path)) {
      case 0: return admin;
      case 1: return userPath;
      case 2: return apiPath;
      default: return publicPath;
    }
  }
};

const PageTable& table() {
  static const PageTable t;
  return t;
}

}  // namespace

const std::vector<std::string>& AdminModules() { return table().admin; }

const std::vector<std::string>& ModulesForPage(std::string_view pageKey, std::string_view urlPath) {
  const auto& t = table();
  if (!pageKey.empty()) {
    if (auto it = t.pages.find(pageKey); it != t.pages.end()) return it->second;
  }
  return t.forPath(urlPath);
}

const std::vector<std::string>& HandlerModules(std::string_view urlPath, std::string_view modQuery) {
  const auto& t = table();
  // Both indexes are in range by construction: pathKind gives 0 to 3 and the comparison gives 0 or
  // 1.
  return t.handler[t.pathKind(urlPath)][modQuery == "user" ? 1 : 0];
}

std::vector<std::string> LocaleStringsModules(std::string_view page, std::string_view urlPath) {
  // A copy, because the push below must not reach the shared table.
  std::vector<std::string> mods = ModulesForPage(page, urlPath);
  if (page.empty()) mods.push_back("common");
  return mods;
}

std::string GetRequestLanguage(const RequestLang& in) {
  return ResolveLanguage(in.queryLang, in.cookieLang, in.acceptLanguage);
}

// The result of loading the modules is dropped on purpose of the cast: a failed load still returns
// the resolved language.
std::string ResolveRequestLanguage(const RequestLang& in, std::string_view pageKey, std::string_view urlPath) {
  I18n* s = GetI18n();
  if (!s) return "en";
  std::string lang = s->ResolveLanguage(in.queryLang, in.cookieLang, in.acceptLanguage);
  (void)s->EnsureModules(lang, ModulesForPage(pageKey, urlPath));
  return lang;
}

std::optional<PageLanguage> BuildPageLanguage(const RequestLang& in, std::string_view pageKey,
                                              std::string_view urlPath) {
  I18n* s = GetI18n();
  if (!s) return std::nullopt;
  PageLanguage out;
  out.langCode = ResolveRequestLanguage(in, pageKey, urlPath);
  out.langTag = LangToHTMLTag(out.langCode);
  out.available = s->GetAvailableLanguages();
  out.switchEnabled = s->IsLanguageSwitchEnabled();
  if (out.switchEnabled) out.options = s->GetLanguageOptions(out.langCode);
  return out;
}

// "/docs" and a lone "/" pass. "//host" and "/\host" are refused because browsers read them as an
// address on another site. An empty target is refused before its first character is read.
bool IsSafeRedirect(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
  // unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall
  // below 0x20 and be refused.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

LanguageChoice ChooseLanguages(std::string_view wantedDefault) {
  LanguageChoice out;
  out.packs = ListLanguagePacks();
  if (out.packs.empty()) out.packs.push_back("zh-cn");
  std::string wanted = NormalizeLang(wantedDefault);
  // With the packs "en" and "zh-cn" in that order, a wanted "fr" gives "en". packs is never empty
  // here, so front() is valid.
  out.defaultLang =
      std::find(out.packs.begin(), out.packs.end(), wanted) != out.packs.end() ? wanted : out.packs.front();
  return out;
}

namespace {
std::string wantedDefault(const core::LanguageConfig* lang) {
  if (lang && !lang->default_lang.empty()) return lang->default_lang;
  return BuildDefaultLocale();
}
}  // namespace

// InitI18n receives the wanted default unchecked. The refresh that follows replaces it with one
// that is among the packs and sets the switch flag, so it has to come second.
void InitI18nFromSettings(const core::LanguageConfig* lang) {
  std::vector<std::string> packs = ListLanguagePacks();
  if (packs.empty()) packs.push_back("zh-cn");
  InitI18n(LanguageRoot(), wantedDefault(lang), packs);
  RefreshI18nFromSettings(lang);
}

// Lists the packs on disk again on each call. Without a language section the switch is off and the
// default comes from the build.
void RefreshI18nFromSettings(const core::LanguageConfig* lang) {
  I18n* s = GetI18n();
  if (!s) return;
  LanguageChoice choice = ChooseLanguages(wantedDefault(lang));
  (void)s->UpdateLanguageConfig(choice.defaultLang, choice.packs, lang && lang->enable_switch);
}

}  // namespace tv::i18n
