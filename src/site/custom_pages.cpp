// The custom public pages: ./cache/site_pages_custom.json, loaded once and
// replaced after each successful write.
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include <unistd.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "site/kept_pages.h"
#include "site/public_pages.h"
#include "site/public_pages_internal.h"

namespace tv::site {

namespace {

constexpr const char* kCustomFile = "./cache/site_pages_custom.json";
// Counted in characters. Loading cuts a longer label to this length, while creating a page refuses
// it.
constexpr size_t kLabelMaxChars = 64;

using CustomList = std::vector<SitePageCustomItem>;
Published<CustomList> gCustom;

// Steps by whole characters, so a UTF-8 sequence is not split: the first 2 of "页面a" are 6 bytes. A
// shorter text comes back whole.
std::string firstRunes(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    (void)str::decodeRune(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Equal sort values fall back to the stem, which is unique in the list, so the order does not
// depend on the order in the file.
void sortCustom(CustomList& l) {
  std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) {
    if (a.Sort != b.Sort) return a.Sort < b.Sort;
    return a.Stem < b.Stem;
  });
}

// An unreadable or malformed file gives an empty list, and a bad item is skipped without losing
// the rest.
CustomList loadFromDisk() {
  CustomList out;
  std::string raw;
  if (!fs::readFile(kCustomFile, raw).ok()) return out;
  std::string_view text = raw;
  if (str::hasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  tv::Value v;
  if (!json::parse(text, v) || !v.isMap()) return out;
  const tv::Value& items = v.get("items");
  if (!items.isList()) return out;
  std::set<std::string> seen;
  for (const auto& it : items.asList()) {
    if (!it.isMap()) continue;
    std::string stem = normalizeCustomStem(it.get("stem").isString() ? it.get("stem").asString() : "");
    // Validation runs before the insert, so only valid stems are remembered. Of two items with one
    // stem, the first in the file wins, and " FAQ " and "faq" are the same stem here.
    if (!ValidateCustomPublicPageStem(stem).ok() || !seen.insert(stem).second) continue;
    const tv::Value& label = it.get("label");
    out.push_back({stem, firstRunes(str::trimSpace(label.isString() ? label.asString() : ""), kLabelMaxChars),
                   toInt64(it.get("sort"))});
  }
  sortCustom(out);
  return out;
}

std::shared_ptr<const CustomList> current() {
  if (auto c = gCustom.snapshot()) return c;
  // First use: read the file; a writer that published meanwhile wins.
  uint64_t ticket = gCustom.begin();
  auto loaded = std::make_shared<const CustomList>(loadFromDisk());
  // When publishing is refused, the newer list is returned; if there is no snapshot after all, the
  // list just read serves this call.
  if (!gCustom.publish(loaded, ticket)) {
    if (auto c = gCustom.snapshot()) return c;
  }
  return loaded;
}

// Writes the whole list, then publishes it; memory is unchanged on failure.
Error persistSitePagesCustom(CustomList list) {
  DropKeptPagesAfter dropKept;  // public pages show it
  json::ordered doc;
  doc["items"] = json::ordered::array();
  for (const auto& c : list)
    doc["items"].push_back(json::ordered{{"stem", c.Stem}, {"label", c.Label}, {"sort", c.Sort}});
  if (Error e = fs::mkdirAll(fs::dirName(kCustomFile), 0755); !e.ok()) return e;
  if (Error e = fs::writeFileAtomic(kCustomFile, json::encodeIndent(doc, 2), 0644); !e.ok()) return e;
  // The list is published in the order given, without sorting. That holds because creating appends
  // the greatest sort value and deleting keeps the order. Both callers hold the edit mutex, so no
  // ticket is drawn.
  gCustom.publish(std::make_shared<const CustomList>(std::move(list)));
  return {};
}

}  // namespace

namespace detail {
// Serialises changes to the page list and the footer list. The mutex is not recursive, so code
// called while it is held must not lock it again. As a function-local static it is ready whenever
// first used.
std::mutex& sitePagesEditMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace detail

std::string normalizeCustomStem(std::string_view stem) { return str::asciiLower(str::trimSpace(stem)); }

Error ValidateCustomPublicPageStem(std::string_view stem) {
  // One letter and 1 to 31 further characters make 2 to 32 in all: "a" is refused, "a1" passes.
  // The size test above the match only gives long stems their own message.
  static const RE2 pattern("^[a-z][a-z0-9-]{1,31}$");
  std::string s = normalizeCustomStem(stem);
  if (s.empty()) return Error::make("page stem is required");
  if (s.size() > 32) return Error::make("page stem too long");
  if (!RE2::FullMatch(s, pattern)) {
    return Error::make("page stem must be lowercase letters, digits, hyphen; start with a letter");
  }
  // Loading applies this check as well, so a stored page whose stem becomes reserved drops out of
  // the list at the next load.
  if (IsReservedPageStem(s)) return Error::make("page stem is reserved");
  return {};
}

std::vector<SitePageCustomItem> LoadSitePagesCustom() { return *current(); }

bool IsCustomPublicPageStem(std::string_view stem) {
  std::string s = normalizeCustomStem(stem);
  if (s.empty()) return false;
  auto list = current();
  return std::any_of(list->begin(), list->end(), [&](const auto& c) { return c.Stem == s; });
}

// A blank label gives the stem, so an empty result means that no custom page has this stem.
std::string CustomPublicPageLabel(std::string_view stem) {
  std::string s = normalizeCustomStem(stem);
  // The list held for the loop: a writer may publish another meanwhile.
  const std::shared_ptr<const CustomList> list = current();
  for (const auto& c : *list) {
    if (c.Stem != s) continue;
    std::string label(str::trimSpace(c.Label));
    return label.empty() ? c.Stem : label;
  }
  return "";
}

Error CreateCustomPublicPage(std::string_view stemIn, std::string_view labelIn, std::string_view langIn) {
  std::string stem = normalizeCustomStem(stemIn);
  if (Error e = ValidateCustomPublicPageStem(stem); !e.ok()) return e;
  std::string label(str::trimSpace(labelIn));
  // The fallback fits the label limit, since a valid stem has at most 32 characters.
  if (label.empty()) label = stem;
  if (str::runeCount(label) > kLabelMaxChars) return Error::make("label too long");
  // Everything the first overlay needs is checked before anything is
  // written, so a refused page leaves no trace.
  std::string lang = i18n::NormalizeLang(langIn);
  if (lang.empty()) lang = core::GetDefaultLocale();
  if (!i18n::IsPlainLang(lang)) return Error::make("invalid language folder");
  PageTexts texts{{std::string(kPageTitleKey), label}, {std::string(kPageBodyKey), "<p></p>"}};
  if (auto page = SanitizePublicPageHTML(label, texts[std::string(kPageBodyKey)]); !page.ok()) return page.err;

  std::lock_guard lk(detail::sitePagesEditMutex());
  // Read under the lock, so two requests cannot both pass the limit and duplicate checks. The copy
  // is also what the list is put back to if the overlay fails.
  const CustomList before = *current();
  if (before.size() >= kMaxCustomPages) return Error::make("custom page limit reached");
  // Starts from 10 for each built-in page and rises to the greatest custom value, then adds 10.
  // With 5 built-in pages the first custom page gets 60 and the next 70; if the greatest is 90,
  // the new page gets 100.
  int64_t sort = 10 * static_cast<int64_t>(BuiltinPublicPageStems().size());
  for (const auto& c : before) {
    if (c.Stem == stem) return Error::make("page stem already exists");
    sort = std::max(sort, c.Sort);
  }
  sort += 10;
  CustomList list = before;
  list.push_back({stem, label, sort});
  if (Error e = persistSitePagesCustom(std::move(list)); !e.ok()) return e;
  // The overlay is written while the page is not yet in the footer: when it
  // fails the list goes back to what it was.
  if (Error e = SavePublicPageOverlay(lang, stem, &texts); !e.ok()) {
    if (Error undo = persistSitePagesCustom(before); !undo.ok()) {
      log::info("[site-pages] custom page {} not taken back: {}", stem, undo.message());
    }
    return e;
  }
  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  nav.push_back({stem, true, label, "/" + stem, sort});
  // The footer list is completed with a default item for every page
  // whenever it is loaded or saved, so the page is not lost without it.
  if (Error e = detail::saveSitePagesNavLocked(nav); !e.ok()) {
    log::info("[site-pages] footer item of {} not saved: {}", stem, e.message());
  }
  return {};
}

Error DeleteCustomPublicPage(std::string_view stemIn) {
  std::string stem = normalizeCustomStem(stemIn);
  {
    std::lock_guard lk(detail::sitePagesEditMutex());
    CustomList list = *current();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.Stem == stem; });
    // Past this point the stem equals a list entry and so has passed validation, which matters for
    // the file path built from it below.
    if (it == list.end()) return Error::make("not a custom page");
    list.erase(it);
    // The page list goes first: if it cannot be written, footer and overlays stay untouched. Once
    // it is written the page is gone, so a footer failure is only logged.
    if (Error e = persistSitePagesCustom(std::move(list)); !e.ok()) return e;
    std::vector<SitePageNavItem> nav = LoadSitePagesNav();
    nav.erase(std::remove_if(nav.begin(), nav.end(), [&](const auto& n) { return n.Stem == stem; }), nav.end());
    if (Error e = detail::saveSitePagesNavLocked(nav); !e.ok()) {
      log::info("[site-pages] footer list after deleting {} not saved: {}", stem, e.message());
    }
  }
  // Each language folder may hold an overlay of the page. The result of unlink is ignored because
  // a language without one is normal.
  for (const auto& lang : detail::listDirs(detail::overlayRoot())) {
    ::unlink((detail::overlayRoot() + "/" + lang + "/" + stem + ".json").c_str());
  }
  return {};
}

namespace detail {
void resetCustomForTesting() { gCustom.invalidate(); }
}  // namespace detail

}  // namespace tv::site
