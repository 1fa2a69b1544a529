// The footer navigation of the public pages: ./cache/site_pages_nav.json,
// one item per editable page, loaded once and replaced after each
// successful write (temporary file and rename, so the stored list is
// always either the old one or the new one).
#include <dirent.h>

#include <algorithm>
#include <map>

#include "base/fs.h"
#include "base/json.h"
#include "base/published.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "site/kept_pages.h"
#include "site/public_pages.h"
#include "site/public_pages_internal.h"

namespace tv::site {

namespace {

constexpr const char* kNavFile = "./cache/site_pages_nav.json";
constexpr size_t kLabelMaxChars = 64;

using NavList = std::vector<SitePageNavItem>;
// Empty until current() loads the file or a save publishes a list. Lists are replaced whole, so a
// reader's snapshot does not change under it.
Published<NavList> gNav;

void sortNav(NavList& l) {
  std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) {
    if (a.Sort != b.Sort) return a.Sort < b.Sort;
    return a.Stem < b.Stem;
  });
}

// The position i gives sort values 10, 20, 30, with gaps for placing items between. A built-in
// page keeps an empty label so that ResolveFooterNavLinks can fill it in the reader's language.
SitePageNavItem defaultItem(const std::string& stem, size_t i) {
  return {stem, true, IsCustomPublicPageStem(stem) ? CustomPublicPageLabel(stem) : "", PublicPageRoutePath(stem),
          static_cast<int64_t>(i) * 10 + 10};
}

NavList defaultSitePageNavItems() {
  NavList out;
  auto stems = AllEditablePublicPageStems();
  for (size_t i = 0; i < stems.size(); ++i) out.push_back(defaultItem(stems[i], i));
  return out;
}

std::string textOf(const tv::Value& v) { return v.isString() ? v.asString() : ""; }

// A missing or unparsable file gives the default list, and so does a single entry that normalizing
// rejects. Entries that are not maps are only skipped, and without an "items" list normalizing
// fills in the default items itself.
NavList loadFromDisk() {
  std::string raw;
  if (!fs::readFile(kNavFile, raw).ok()) return defaultSitePageNavItems();
  std::string_view text = raw;
  if (str::hasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  tv::Value v;
  if (!json::parse(text, v) || !v.isMap()) return defaultSitePageNavItems();
  NavList items;
  if (const tv::Value& list = v.get("items"); list.isList()) {
    for (const auto& it : list.asList()) {
      if (!it.isMap()) continue;
      // Only a JSON true enables an item; a missing value, 1 or "true" in quotes leaves it
      // disabled.
      const tv::Value& en = it.get("enabled");
      items.push_back({textOf(it.get("stem")), en.isBool() && en.asBool(), textOf(it.get("label")),
                       textOf(it.get("url")), toInt64(it.get("sort"))});
    }
  }
  auto norm = normalizeSitePageNavItems(items);
  return norm.ok() ? std::move(norm.value) : defaultSitePageNavItems();
}

std::shared_ptr<const NavList> current() {
  if (auto c = gNav.snapshot()) return c;
  uint64_t ticket = gNav.begin();
  auto loaded = std::make_shared<const NavList>(loadFromDisk());
  // The ticket was taken before the disk was read. If publish refuses it, the list published by
  // someone else is preferred, and the one loaded here is returned only when there is none.
  if (!gNav.publish(loaded, ticket)) {
    if (auto c = gNav.snapshot()) return c;
  }
  return loaded;
}

}  // namespace

Result<std::string> normalizeSitePageNavURL(std::string_view urlIn, std::string_view stem) {
  std::string u(str::trimSpace(urlIn));
  if (u.empty()) return {PublicPageRoutePath(stem), {}};
  std::string lower = str::asciiLower(u);
  for (std::string_view bad : {"javascript:", "data:", "vbscript:"}) {
    if (str::hasPrefix(lower, bad)) return {{}, Error::make("unsafe url scheme")};
  }
  if (str::hasPrefix(lower, "http://") || str::hasPrefix(lower, "https://")) {
    url::URL parsed;
    if (!url::parse(u, parsed) || parsed.host.empty()) return {{}, Error::make("invalid external url")};
    return {u, {}};
  }
  if (u[0] == '/') {
    if (u.find("..") != std::string::npos) return {{}, Error::make("url path traversal denied")};
    if (u.find_first_of(" \t\r\n<>\"'") != std::string::npos) return {{}, Error::make("invalid url characters")};
    return {u, {}};
  }
  return {{}, Error::make("url must start with / or http(s)://")};
}

// Returns one item per editable page, whatever came in: unknown stems are dropped, absent pages
// get their default item, and the last of several items with the same stem wins. An overlong label
// or a refused address on a known stem fails the whole list.
Result<NavList> normalizeSitePageNavItems(const NavList& items) {
  std::map<std::string, SitePageNavItem> kept;
  for (const auto& it : items) {
    std::string stem(str::trimSpace(it.Stem));
    if (!IsPublicPageOverlayStem(stem)) continue;
    std::string label(str::trimSpace(it.Label));
    if (str::runeCount(label) > kLabelMaxChars) return {{}, Error::make("label too long")};
    auto u = normalizeSitePageNavURL(it.URL, stem);
    if (!u.ok()) return {{}, u.err};
    kept[stem] = {stem, it.Enabled, label, u.value, it.Sort};
  }
  NavList out;
  auto stems = AllEditablePublicPageStems();
  for (size_t i = 0; i < stems.size(); ++i) {
    auto k = kept.find(stems[i]);
    if (k == kept.end()) {
      out.push_back(defaultItem(stems[i], i));
      continue;
    }
    SitePageNavItem item = k->second;
    // A sort of 0 counts as unset and takes the default for the page's position, so the third page
    // gets 30.
    if (item.Sort == 0) item.Sort = static_cast<int64_t>(i) * 10 + 10;
    out.push_back(std::move(item));
  }
  sortNav(out);
  return {std::move(out), {}};
}

NavList LoadSitePagesNav() { return *current(); }

namespace detail {

// The caller must hold sitePagesEditMutex(). The list is published only after the file is written,
// so an error leaves readers with the list they had. Publishing moves norm.value away and
// therefore comes after the document is built from it.
Error saveSitePagesNavLocked(const NavList& items) {
  auto norm = normalizeSitePageNavItems(items);
  if (!norm.ok()) return norm.err;
  json::ordered doc;
  doc["items"] = json::ordered::array();
  for (const auto& n : norm.value) {
    doc["items"].push_back(
        json::ordered{{"stem", n.Stem}, {"enabled", n.Enabled}, {"label", n.Label}, {"url", n.URL}, {"sort", n.Sort}});
  }
  if (Error e = fs::mkdirAll(fs::dirName(kNavFile), 0755); !e.ok()) return e;
  if (Error e = fs::writeFileAtomic(kNavFile, json::encodeIndent(doc, 2), 0644); !e.ok()) return e;
  gNav.publish(std::make_shared<const NavList>(std::move(norm.value)));
  return {};
}

// Returns bare names in the order readdir gives them, which is not sorted; a directory that cannot
// be opened gives an empty list.
std::vector<std::string> listDirs(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (fs::isDir(dir + "/" + name)) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

void resetNavForTesting() { gNav.invalidate(); }

}  // namespace detail

Error SaveSitePagesNav(const NavList& items) {
  // Declared before the lock, so it is destroyed after the mutex has been released.
  DropKeptPagesAfter dropKept;  // public pages show it
  std::lock_guard lk(detail::sitePagesEditMutex());
  return detail::saveSitePagesNavLocked(items);
}

// A built-in stem such as "about" is looked up as "footer.link_about". An empty result, or the key
// handed back, counts as no translation, and the stem itself is shown.
std::string defaultFooterLabel(std::string_view stem, std::string_view lang) {
  if (IsCustomPublicPageStem(stem)) {
    std::string l = CustomPublicPageLabel(stem);
    return l.empty() ? std::string(stem) : l;
  }
  std::string key = "footer.link_" + std::string(stem);
  ignoreError(i18n::EnsureModules(lang, {"public_footer"}));
  std::string t(str::trimSpace(i18n::Translate(lang, key)));
  return t.empty() || t == key ? std::string(stem) : t;
}

std::vector<pages::FooterNavLink> ResolveFooterNavLinks(std::string_view langIn) {
  std::string lang = i18n::NormalizeLang(langIn);
  if (lang.empty()) lang = core::GetDefaultLocale();
  std::vector<pages::FooterNavLink> out;
  // The list held for the loop: a writer may publish another meanwhile.
  const std::shared_ptr<const NavList> nav = current();
  for (const auto& it : *nav) {
    if (!it.Enabled) continue;
    pages::FooterNavLink l;
    l.Stem = it.Stem;
    l.Label = std::string(str::trimSpace(it.Label));
    if (l.Label.empty()) l.Label = defaultFooterLabel(it.Stem, lang);
    l.URL = std::string(str::trimSpace(it.URL));
    if (l.URL.empty()) l.URL = PublicPageRoutePath(it.Stem);
    std::string lower = str::asciiLower(l.URL);
    l.External = str::hasPrefix(lower, "http://") || str::hasPrefix(lower, "https://");
    out.push_back(std::move(l));
  }
  return out;
}

void ResetSitePagesForTesting() {
  detail::resetCustomForTesting();
  detail::resetNavForTesting();
}

}  // namespace tv::site
