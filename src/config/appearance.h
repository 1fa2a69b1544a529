// Site appearance rules: site texts with their fallbacks, the site and
// user-area logo normalisation, the uploaded-logo URL test and the checks of
// the administrator's custom head and footer HTML.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace tv::core {

inline constexpr size_t kCustomMetaHTMLMax = 8192;
inline constexpr size_t kCustomFooterHTMLMax = 32768;

// Site texts from the current configuration, with the built-in fallbacks.
std::string AppSiteName();
std::string AppSiteKeywords();
std::string AppSiteDescription();
std::string AppHomeTitle();
std::string AppHomeSubtitle();
// The same rules over a given app section (nullptr: no configuration).
std::string SiteNameOf(const AppConfig* app);
std::string SiteKeywordsOf(const AppConfig* app);
std::string SiteDescriptionOf(const AppConfig* app);
std::string HomeTitleOf(const AppConfig* app);
std::string HomeSubtitleOf(const AppConfig* app);

// The trimmed text, or the default site name when it is blank.
std::string ResolveDisplayLogoText(std::string_view text);

std::string NormalizeLogoType(std::string_view v);
std::string NormalizeLogoIcon(std::string_view v);
std::string NormalizeLogoIconColor(std::string_view v);
std::string NormalizeLogoTextColor(std::string_view v);
std::string NormalizeLogoIconShape(std::string_view v);
int NormalizeLogoIconSize(int v);  // 0 or less: 28; else clamped to 16..48
int NormalizeLogoFontSize(int v);  // 0 or less: 16; else clamped to 12..36
void NormalizeAppLogoFields(AppConfig& app);
bool UserLogoConfigured(const AppConfig* app);
inline bool UserLogoConfigured(const AppConfig& app) { return UserLogoConfigured(&app); }

struct EffectiveLogo {
  std::string type;
  std::string logo;
  std::string icon;
  std::string icon_color;
  int icon_size = 0;
  std::string shape;
  int font_size = 0;
  std::string text_color;
  bool operator==(const EffectiveLogo&) const = default;
};
EffectiveLogo EffectiveUserLogo(const AppConfig* app);
inline EffectiveLogo EffectiveUserLogo(const AppConfig& app) { return EffectiveUserLogo(&app); }

// True for an uploaded logo: /cache/logo/site_logo.* or /cache/logo/user_logo.*.
bool IsSiteLogoURL(std::string_view text);

// Validate the custom HTML fields; the error message is shown to the editor.
Error SanitizeCustomMetaHTML(std::string_view text, std::string& out);
Error SanitizeCustomFooterHTML(std::string_view text, std::string& out);

}  // namespace tv::core
