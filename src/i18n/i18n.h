// Language packs and translation.
//
// Packs live in one folder per normalised language code under the language
// root (default "./language"); a folder holding common.json is a pack.
// Translation modules are flat JSON objects of key to text, loaded lazily
// once per language and merged into one table per language. The settings and
// the tables are one published value: lookups read a snapshot and never touch
// the disk; module files are read and parsed before anything is locked.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/published.h"

namespace tv::i18n {

// ---- Language codes -------------------------------------------------------

// Lower-cased and trimmed; zh, zh_cn, zh-hans -> zh-cn; en-us, en-gb,
// en_us -> en; every other code unchanged.
std::string NormalizeLang(std::string_view code);
// Non-empty and only [a-z0-9_-]: the only codes that ever form a path.
bool IsPlainLang(std::string_view code);
// The value for an HTML lang attribute (zh-cn -> zh-CN, pt-br -> pt-BR).
std::string LangToHTMLTag(std::string_view code);

// ---- Product defaults the store depends on --------------------------------

// The build's default locale and brand switch (the product identity's
// GetDefaultLocale and IsPelko).
std::string BuildDefaultLocale();
bool BuildIsPelko();
// Tests only: replaces either value; nullopt returns to the product identity.
void OverrideBuildLocaleForTesting(std::optional<std::string> defaultLocale, std::optional<bool> isPelko);

// ---- Language root ----------------------------------------------------------

// The language directory used when none is given ("./language" by default).
void SetLanguageRoot(std::string dir);
std::string LanguageRoot();

// Sorted pack codes under dir (empty dir means the language root). Folder
// names are normalised; a folder counts when it holds common.json.
std::vector<std::string> ListLanguagePacks(const std::string& dir = {});
// True when the normalised code is plain and <dir>/<code>/common.json exists.
bool LanguagePackExists(const std::string& dir, std::string_view code);

// ---- The store --------------------------------------------------------------

struct LanguageOption {
  std::string code;   // language code
  std::string label;  // the language's name in the page's language
  bool active = false;
  bool operator==(const LanguageOption&) const = default;
};

// Key -> text, ordered (what the strings API hands out).
using StringMap = std::map<std::string, std::string>;
// Named {name} placeholders, applied in order.
using Params = std::vector<std::pair<std::string, std::string>>;

class I18n {
 public:
  // available is normalised, de-duplicated and defaults to {defaultLang}.
  I18n(std::string langDir, std::string_view defaultLang, const std::vector<std::string>& available);

  I18n(const I18n&) = delete;
  I18n& operator=(const I18n&) = delete;

  const std::string& LangDir() const { return langDir_; }

  // Replaces the default (empty -> zh-cn), the available list and the switch
  // flag, then loads module common for the default language.
  Error UpdateLanguageConfig(std::string_view defaultLang, const std::vector<std::string>& available,
                             bool enableSwitch);
  bool IsLanguageSwitchEnabled() const;
  std::vector<std::string> GetAvailableLanguages() const;
  std::string DefaultLanguage() const;
  bool IsAvailable(std::string_view code) const;

  // Loads common plus the named modules for lang (empty -> default). A
  // module already loaded, or found to have no file, is not looked for again.
  // A code that is not plain loads nothing and is no error.
  Error EnsureModules(std::string_view lang, const std::vector<std::string>& modules = {});

  // Key in lang's table, then the part after its last "."; then the same in
  // the default language; then the key itself.
  std::string Translate(std::string_view lang, std::string_view key) const;
  std::string TranslateWithParams(std::string_view lang, std::string_view key, const Params& params) const;

  // Loads the modules, then copies lang's whole table (the default's when
  // lang has none or it is empty).
  StringMap GetModuleStrings(std::string_view lang, const std::vector<std::string>& modules);

  // One option per available language; labels are lang_name_<code> in the
  // current language.
  std::vector<LanguageOption> GetLanguageOptions(std::string_view current) const;

  // The request's language from its first query value "lang", its first
  // "lang" cookie and its first Accept-Language value (order decides, quality
  // values are ignored), else the default. Only the default while switching
  // is off.
  std::string ResolveLanguage(std::string_view queryLang, std::string_view cookieLang,
                              std::string_view acceptLanguage) const;

  // The value to write into the lang cookie for code, or "" when no cookie
  // may be written (empty or not available).
  std::string LangCookieValue(std::string_view code) const;

  // Drops every table and loads the same modules again.
  Error ReloadAll();

 private:
  struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>>;
  using ModuleSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;
  struct LangData {
    Table strings;
    ModuleSet loaded;
  };
  using LangMap = std::unordered_map<std::string, std::shared_ptr<const LangData>, TransparentHash, std::equal_to<>>;
  // Everything lookups read, replaced as a whole.
  struct State {
    std::string defaultLang;
    std::vector<std::string> available;
    bool enableSwitch = false;
    LangMap langs;
    uint64_t reloadTicket = 0;  // ticket of the ReloadAll whose tables these are
  };
  using StatePtr = std::shared_ptr<const State>;

  // Looks key up in one table with the after-last-dot fallback.
  static const std::string* lookup(const Table& table, std::string_view key);
  // The table of lang in st, or nullptr.
  static const LangData* langData(const State& st, std::string_view lang);
  // Module file of name in the pack of lang, or "" when there is none.
  std::string findModuleFile(const std::string& lang, const std::string& name, const std::string& defaultLang) const;
  // One module as read from its file (no strings when it has none).
  struct ReadModule {
    std::string name;
    StringMap strings;
  };
  // Reads the modules in order; stops at the first that fails.
  Error readModules(const std::string& lang, const std::vector<std::string>& names, const std::string& defaultLang,
                    std::vector<ReadModule>& out) const;
  // Merges read modules not yet loaded into data.
  static bool merge(LangData& data, const std::vector<ReadModule>& read);

  const std::string langDir_;
  tv::Published<State> state_;
};

// Normalises a list: empty codes and duplicates dropped, first one kept.
std::vector<std::string> NormalizeLangList(const std::vector<std::string>& codes);

// Reads a flat JSON object of strings. Errors: "i18n: read <path>: <cause>"
// and "i18n: json <path>: <cause>".
Error LoadJSONMap(const std::string& path, StringMap& out);

// ---- The process-wide store -------------------------------------------------

// Creates the store on the first call (an empty dir means the language root,
// an empty default means en) and loads common for every available language.
// Later calls return the same store and ignore their arguments.
I18n* InitI18n(const std::string& langDir, std::string_view defaultLang, const std::vector<std::string>& available);
// The store, or nullptr before InitI18n.
I18n* GetI18n();
// Tests only: forgets the store so that InitI18n runs again.
void ResetI18nForTesting();

// The operations below use the process-wide store and behave sensibly
// without one (the key, "en", an empty map, ...).
bool IsAvailableLanguage(std::string_view code);
bool IsLanguageSwitchEnabled();
std::vector<std::string> GetAvailableLanguages();
std::string DefaultLanguage();  // "en" without a store
Error UpdateLanguageConfig(std::string_view defaultLang, const std::vector<std::string>& available, bool enableSwitch);
Error EnsureModules(std::string_view lang, const std::vector<std::string>& modules = {});
std::string Translate(std::string_view lang, std::string_view key);
std::string TranslateWithParams(std::string_view lang, std::string_view key, const Params& params);
StringMap GetModuleStrings(std::string_view lang, const std::vector<std::string>& modules);
std::vector<LanguageOption> GetLanguageOptions(std::string_view current);
std::string ResolveLanguage(std::string_view queryLang, std::string_view cookieLang, std::string_view acceptLanguage);
std::string LangCookieValue(std::string_view code);
Error ReloadAll();

// Replaces every "{name}" by its value, entry after entry.
std::string ApplyParams(std::string text, const Params& params);

// ---- Translation entry points -----------------------------------------------

// Translation of key in lang; never loads files (templates use this).
std::string T(std::string_view lang, std::string_view key);
// Loads the modules for lang first (errors ignored), then translates.
std::string T(std::string_view lang, std::string_view key, const std::vector<std::string>& modules);
// T with "{name}" placeholders filled.
std::string Tf(std::string_view lang, std::string_view key, const Params& params);

// ---- Cookies ----------------------------------------------------------------

inline constexpr std::string_view kLangCookie = "lang";
inline constexpr std::string_view kInstallLangCookie = "tv_install_lang";
// Both cookies: Path "/", Max-Age one year, SameSite Lax, not HttpOnly, not Secure.
inline constexpr int kLangCookieMaxAge = 31536000;

}  // namespace tv::i18n
