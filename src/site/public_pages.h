// The site's stand-alone public pages (/<stem>): the five built-in pages and
// up to twenty custom pages, their texts (language-pack defaults with
// per-language overlay files under ./cache/public_pages), the HTML check
// every stored page body passes, the custom page list and the footer
// navigation with its resolution into the footer links of a page.
//
// The store works on files only. The custom page list and the footer list
// are published values loaded once from their files; writers write the file
// (temporary file and rename) before they publish, so a failed write leaves
// the old list whole. Overlay and language files are read on every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pages/template_data.h"

namespace tv::site {

// Key -> text of one page ("page.title" plain text, "page.body" HTML).
using PageTexts = std::map<std::string, std::string>;

inline constexpr std::string_view kPageTitleKey = "page.title";
inline constexpr std::string_view kPageBodyKey = "page.body";
inline constexpr size_t kPageTitleMaxChars = 120;
inline constexpr size_t kPageBodyMaxBytes = 32768;
inline constexpr size_t kMaxCustomPages = 20;

// help, terms, privacy, contact, about.
const std::vector<std::string>& BuiltinPublicPageStems();
// The 40 names a custom page may not take.
bool IsReservedPageStem(std::string_view stem);

// Trimmed: a built-in stem (exact case) or a custom stem (any case).
bool IsPublicPageOverlayStem(std::string_view stem);
// "/" + trimmed stem when it names a page, else "/".
std::string PublicPageRoutePath(std::string_view stem);
// Built-in stems, then the custom stems in list order.
std::vector<std::string> AllEditablePublicPageStems();

// Texts for the public: language file, overlay, fallback language for a
// blank title or body. Empty for a non-page.
PageTexts ResolvePublicPageContent(std::string_view lang, std::string_view stem);
// The language's own texts (language file and overlay), for the editor.
PageTexts EffectivePublicPageContent(std::string_view lang, std::string_view stem);
bool PublicPageOverlayConfigured(std::string_view lang, std::string_view stem);
// The overlay file of the pair; none for a language code that is not plain.
std::optional<std::string> PublicPageOverlayPath(std::string_view lang, std::string_view stem);

struct SanitizedPage {
  std::string title;
  std::string body;
};
// Trims both and checks the title length, body size, NUL characters and the
// forbidden markup (tags, event attributes, script protocols, data:text/html).
Result<SanitizedPage> SanitizePublicPageHTML(std::string_view title, std::string_view body);

Error SavePublicPageOverlay(std::string_view lang, std::string_view stem, const PageTexts* texts);
// A missing file is success.
Error DeletePublicPageOverlay(std::string_view lang, std::string_view stem);

// ---- custom pages (./cache/site_pages_custom.json) ----

struct SitePageCustomItem {
  std::string Stem;
  std::string Label;
  int64_t Sort = 0;
};

// Trimmed and lower-cased.
std::string normalizeCustomStem(std::string_view stem);
Error ValidateCustomPublicPageStem(std::string_view stem);
std::vector<SitePageCustomItem> LoadSitePagesCustom();
bool IsCustomPublicPageStem(std::string_view stem);
// Trimmed label, the stem when blank, "" when there is no such page.
std::string CustomPublicPageLabel(std::string_view stem);
// Adds the page, its footer item and an overlay (title = label, body
// "<p></p>") in lang (the default locale when empty).
Error CreateCustomPublicPage(std::string_view stem, std::string_view label, std::string_view lang);
// Removes the page, its footer item and its overlay in every language.
Error DeleteCustomPublicPage(std::string_view stem);

// ---- footer navigation (./cache/site_pages_nav.json) ----

struct SitePageNavItem {
  std::string Stem;
  bool Enabled = true;
  std::string Label;
  std::string URL;
  int64_t Sort = 0;
};

// A footer URL: "" gives the page's route; "/path" (no "..", no blanks,
// quotes or angle brackets) or an http(s) URL with a host.
Result<std::string> normalizeSitePageNavURL(std::string_view url, std::string_view stem);
// One item per editable stem (missing ones by default), sorted by sort then stem.
Result<std::vector<SitePageNavItem>> normalizeSitePageNavItems(const std::vector<SitePageNavItem>& items);
std::vector<SitePageNavItem> LoadSitePagesNav();
// Normalises, writes the file and then replaces the list; on any failure
// the stored list stays as it was and the error is returned.
Error SaveSitePagesNav(const std::vector<SitePageNavItem>& items);
// The enabled items as footer links for the language.
std::vector<pages::FooterNavLink> ResolveFooterNavLinks(std::string_view lang);
// The default label of a footer item in a language.
std::string defaultFooterLabel(std::string_view stem, std::string_view lang);

// Tests only: forget the loaded lists so that the next use reads the files.
void ResetSitePagesForTesting();

}  // namespace tv::site
