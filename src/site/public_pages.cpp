/*
 * Finds, checks and stores the title and body of the public pages. Texts are layered: the language
 * file first, an overlay file under the cache directory over it, and for visitors a fallback
 * language for whatever is still blank. Saving and deleting touch the overlay alone, so the
 * language files stay as they are. Stems are checked against the built-in and custom pages before
 * they become part of a file name, and a body has to pass the same check when it is saved as when
 * it is shown.
 */
#include "site/public_pages.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "site/kept_pages.h"
#include "site/public_pages_internal.h"

namespace tv::site {

namespace {

// Relative to the working directory of the process, with one folder per language code below it.
constexpr std::string_view kOverlayRoot = "./cache/public_pages";

// The trimmed text without a leading UTF-8 byte-order mark.
std::string_view stripBOM(std::string_view s) {
  if (str::hasPrefix(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// The running i18n instance knows its own directory; the general language root serves when there
// is none.
std::string languageDir() {
  if (i18n::I18n* s = i18n::GetI18n()) return s->LangDir();
  return i18n::LanguageRoot();
}

// The page texts of one language file or overlay; empty when the stem is
// empty, the code not plain, or the file missing or not an object of strings.
PageTexts readFileTexts(const std::string& root, const std::string& lang, std::string_view middle,
                        std::string_view stem) {
  // Both parts end up in a file path, so a language code that is not plain stops here, before any
  // file is opened.
  if (stem.empty() || !i18n::IsPlainLang(lang)) return {};
  std::string path = root + "/" + lang + std::string(middle) + "/" + std::string(stem) + ".json";
  return detail::readJSONStringMap(path);
}

// Language file, then the overlay over it, then the page keys filled in.
PageTexts languageTexts(const std::string& lang, std::string_view stem) {
  PageTexts out = readFileTexts(languageDir(), lang, "/public", stem);
  // For "en" and "help" this lays ./cache/public_pages/en/help.json over en/public/help.json of
  // the language directory. An overlay key wins even when its value is empty; a key it lacks keeps
  // the language file's text.
  for (auto& [k, v] : readFileTexts(std::string(kOverlayRoot), lang, "", stem)) out[k] = v;
  // try_emplace adds a key only when it is absent, so callers find both page keys and no text is
  // overwritten.
  out.try_emplace(std::string(kPageTitleKey));
  out.try_emplace(std::string(kPageBodyKey));
  return out;
}

// Compares exact letter case: "Help" is not found here and is left to the custom-stem handling.
bool isBuiltin(std::string_view stem) {
  const auto& b = BuiltinPublicPageStems();
  return std::find(b.begin(), b.end(), stem) != b.end();
}

// The stem as files name it: built-in stems as they are, custom stems
// lower-cased (they match in any letter case).
std::string fileStem(std::string_view stem) {
  std::string s = trimmed(stem);
  return isBuiltin(s) ? s : normalizeCustomStem(s);
}

struct BodyRule {
  const RE2* re;
  const char* message;
};

// The patterns search the whole body, text included. "< / Script" is refused because blanks and
// case do not matter, while "<header>" passes since the word boundary must follow "head". Plain
// prose such as "one = 1" is refused too, as it reads like an event attribute. The rules point at
// the static expressions, which must therefore stay static.
const std::array<BodyRule, 4>& bodyRules() {
  static const RE2 tags(R"((?is)<\s*/?\s*(script|iframe|object|embed|form|base|svg|math|html|head|body)\b)");
  static const RE2 events(R"((?i)\bon[a-z]+\s*=)");
  static const RE2 protocols(R"((?i)(javascript|vbscript)\s*:)");
  static const RE2 dataHTML(R"((?i)data\s*:\s*text/html)");
  static const std::array<BodyRule, 4> rules = {{{&tags, "forbidden HTML tags are not allowed"},
                                                 {&events, "inline event attributes are not allowed"},
                                                 {&protocols, "javascript:/vbscript: protocols are not allowed"},
                                                 {&dataHTML, "data:text/html is not allowed"}}};
  return rules;
}

}  // namespace

namespace detail {

PageTexts readJSONStringMap(const std::string& path) {
  std::string raw;
  if (!fs::readFile(path, raw).ok()) return {};
  tv::Value v;
  if (!json::parse(stripBOM(raw), v) || !v.isMap()) return {};
  PageTexts out;
  for (const auto& [k, val] : v.asMap()) {
    // One value that is not a string discards the whole file, so callers get all of its texts or
    // none.
    if (!val.isString()) return {};
    out.emplace(k, val.asString());
  }
  return out;
}

std::string overlayRoot() { return std::string(kOverlayRoot); }

}  // namespace detail

const std::vector<std::string>& BuiltinPublicPageStems() {
  static const std::vector<std::string> stems = {"help", "terms", "privacy", "contact", "about"};
  return stems;
}

bool IsReservedPageStem(std::string_view stem) {
  // The match is exact, so a stem must be lower-cased before it is tested. The array size is
  // written out and has to change with the list. The built-in pages are in it as well.
  static constexpr std::array<std::string_view, 40> kReserved = {
      "admin",     "api",    "login", "register",    "logout",     "install",     "static",     "template",
      "templates", "assets", "cache", "data",        "language",   "filestore",   "migrations", "announcements",
      "search",    "docs",   "doc",   "blog",        "dashboard",  "account",     "user",       "users",
      "manage",    "case",   "news",  "favicon.ico", "robots.txt", "sitemap.xml", "health",     "status",
      "oauth",     "widget", "sdk",   "help",        "terms",      "privacy",     "contact",    "about"};
  return std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end();
}

bool IsPublicPageOverlayStem(std::string_view stem) {
  std::string_view s = str::trimSpace(stem);
  if (s.empty()) return false;
  return isBuiltin(s) || IsCustomPublicPageStem(s);
}

std::string PublicPageRoutePath(std::string_view stem) {
  std::string s = trimmed(stem);
  // A stem that is not a page leads to the site root. A custom stem keeps the letter case it came
  // in.
  return IsPublicPageOverlayStem(s) ? "/" + s : "/";
}

std::vector<std::string> AllEditablePublicPageStems() {
  // Works on a copy, so the shared static list is not extended by the custom stems.
  std::vector<std::string> out = BuiltinPublicPageStems();
  for (const auto& c : LoadSitePagesCustom()) out.push_back(c.Stem);
  return out;
}

// The texts of exactly this language, blank where it has none; ResolvePublicPageContent is the one
// that fills gaps from another language.
PageTexts EffectivePublicPageContent(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return {};
  return languageTexts(i18n::NormalizeLang(lang), fileStem(stem));
}

PageTexts ResolvePublicPageContent(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return {};
  std::string s = fileStem(stem);
  PageTexts out = languageTexts(i18n::NormalizeLang(lang), s);
  PageTexts fallback = languageTexts(core::IsPelko() ? "zh-cn" : "en", s);
  // Title and body are filled separately: a language with a title but a blank body shows its own
  // title over the fallback's body. If the fallback is blank too, the text stays as it was.
  for (std::string_view key : {kPageTitleKey, kPageBodyKey}) {
    std::string k(key);
    std::string fb = trimmed(fallback[k]);
    if (str::trimSpace(out[k]).empty() && !fb.empty()) out[k] = fb;
  }
  return out;
}

// Checks the language code but not the stem; saving and deleting test the stem before they call
// it.
std::optional<std::string> PublicPageOverlayPath(std::string_view lang, std::string_view stem) {
  std::string code = i18n::NormalizeLang(lang);
  if (!i18n::IsPlainLang(code)) return std::nullopt;
  return std::string(kOverlayRoot) + "/" + code + "/" + fileStem(stem) + ".json";
}

bool PublicPageOverlayConfigured(std::string_view lang, std::string_view stem) {
  auto path = PublicPageOverlayPath(lang, stem);
  return path && fs::exists(*path) && !fs::isDir(*path);
}

// Refuses or accepts, but does not rewrite: on success the result is the input with its outer
// blanks trimmed. The title limit counts characters and the body limit bytes, so "é" is 1 in a
// title and 2 in a body. Lengths are tested first, so the patterns do not run over an oversized
// body.
Result<SanitizedPage> SanitizePublicPageHTML(std::string_view title, std::string_view body) {
  SanitizedPage out{trimmed(title), trimmed(body)};
  if (str::runeCount(out.title) > kPageTitleMaxChars) {
    return {{}, errorf("page title exceeds {} characters", kPageTitleMaxChars)};
  }
  if (out.body.size() > kPageBodyMaxBytes) {
    return {{}, errorf("page body exceeds max length ({} bytes)", kPageBodyMaxBytes)};
  }
  if (out.title.find('\0') != std::string::npos || out.body.find('\0') != std::string::npos) {
    return {{}, Error::make("illegal control characters are not allowed")};
  }
  if (!out.body.empty()) {
    for (const auto& rule : bodyRules()) {
      if (RE2::PartialMatch(out.body, *rule.re)) return {{}, Error::make(rule.message)};
    }
  }
  return {std::move(out), {}};
}

// With texts null or a key missing, an empty string is written for it. That hides the language
// file's text, so visitors get the fallback language; deleting the overlay is what brings the
// language file back.
Error SavePublicPageOverlay(std::string_view lang, std::string_view stem, const PageTexts* texts) {
  DropKeptPagesAfter dropKept;  // public pages show it
  if (!IsPublicPageOverlayStem(stem)) return Error::make("invalid public page stem");
  auto path = PublicPageOverlayPath(lang, stem);
  if (!path) return Error::make("invalid language folder");
  auto pick = [&](std::string_view key) -> std::string {
    if (!texts) return "";
    auto it = texts->find(std::string(key));
    return it == texts->end() ? "" : it->second;
  };
  auto page = SanitizePublicPageHTML(pick(kPageTitleKey), pick(kPageBodyKey));
  if (!page.ok()) return page.err;
  tv::Value doc =
      tv::Value::object({{std::string(kPageBodyKey), page.value.body}, {std::string(kPageTitleKey), page.value.title}});
  // The language's folder may not exist before its first overlay, and the write needs it.
  if (Error e = fs::mkdirAll(fs::dirName(*path), 0755); !e.ok()) return e;
  return fs::writeFileAtomic(*path, json::encodeIndent(doc, 2), 0644);
}

Error DeletePublicPageOverlay(std::string_view lang, std::string_view stem) {
  DropKeptPagesAfter dropKept;  // public pages show it
  if (!IsPublicPageOverlayStem(stem)) return Error::make("invalid public page stem");
  auto path = PublicPageOverlayPath(lang, stem);
  if (!path) return Error::make("invalid language folder");
  // An overlay that is already gone counts as deleted, so repeating the call succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return errorf("remove {}: {}", *path, std::strerror(errno));
  }
  return {};
}

}  // namespace tv::site
