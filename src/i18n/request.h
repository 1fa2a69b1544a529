// The language side of a request, without HTTP types: which translation
// modules a page and a handler's translation load, the request's language
// from plain header and cookie texts, the store's set-up from the
// configuration, and the redirect check of the locale switch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "i18n/i18n.h"

namespace tv::core {
struct LanguageConfig;
}

namespace tv::i18n {

// What a request says about its language. Each field holds the first value
// of its source, empty when absent.
struct RequestLang {
  std::string_view queryLang;       // query key "lang"
  std::string_view cookieLang;      // cookie "lang"
  std::string_view acceptLanguage;  // header Accept-Language
};

// The 21 modules every admin page loads.
const std::vector<std::string>& AdminModules();

// Modules of a page: its key's list when the key is known, else the list for
// the URL path ("/admin...", "/user...", "/api...", anything else). The lists
// are built once and never change.
const std::vector<std::string>& ModulesForPage(std::string_view pageKey, std::string_view urlPath);
// Modules the handler translation loads: the path list, user_common when the
// query key mod is "user", then api and common.
const std::vector<std::string>& HandlerModules(std::string_view urlPath, std::string_view modQuery);
// Modules of the strings API for a (trimmed) page text: the page's modules,
// with common added when the page is empty.
std::vector<std::string> LocaleStringsModules(std::string_view page, std::string_view urlPath);

// The request's language ("en" without a store).
std::string GetRequestLanguage(const RequestLang& in);
// The request's language with the page's modules loaded for it.
std::string ResolveRequestLanguage(const RequestLang& in, std::string_view pageKey, std::string_view urlPath);

// The language fields of a page model, for the request's language (with the
// page's modules loaded). nullopt without a store. The escaped request URI
// for "/locale/<code>?redirect=" links is left to the HTTP layer.
struct PageLanguage {
  std::string langCode;                 // LangCode
  std::string langTag;                  // LangTag
  std::vector<std::string> available;   // AvailableLanguages
  bool switchEnabled = false;           // LangSwitchEnabled
  std::vector<LanguageOption> options;  // LanguageOptions (empty while switching is off)
};
std::optional<PageLanguage> BuildPageLanguage(const RequestLang& in, std::string_view pageKey,
                                              std::string_view urlPath);

// A redirect target is safe only as a site-relative path: one leading "/"
// not followed by "/" or "\", and no control character.
bool IsSafeRedirect(std::string_view target);

// Store set-up. The *FromSettings forms take the language section directly
// (nullptr when there is no configuration); the *FromConfig forms read the
// current configuration. Packs are listed in the language root.
void InitI18nFromSettings(const core::LanguageConfig* lang);
void RefreshI18nFromSettings(const core::LanguageConfig* lang);
void InitI18nFromConfig();
void RefreshI18nFromConfig();
// The store's switch flag; without a store the configuration's; else false.
bool IsLangSwitchEnabled();

// The default and the choosable languages a refresh derives: the packs on
// disk ("zh-cn" alone when there are none) and the wanted default when it is
// a pack, else the first pack.
struct LanguageChoice {
  std::string defaultLang;
  std::vector<std::string> packs;
};
LanguageChoice ChooseLanguages(std::string_view wantedDefault);

}  // namespace tv::i18n
