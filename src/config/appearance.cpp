/*
 * Turns stored appearance settings into values ready for display and checks custom HTML for the
 * page head and footer. Site texts fall back from the configured value to a built-in default
 * chosen by IsPelko. Logo fields pass through small normalizers that replace unusable input with a
 * default, shared by NormalizeAppLogoFields, which rewrites a configuration in place, and
 * EffectiveUserLogo, which picks the user or the site logo set. The two HTML functions share one
 * list of refusals; the head version then accepts only certain tags, while the footer version
 * leaves script code unchecked.
 */
#include "config/appearance.h"

#include <algorithm>
#include <vector>

#include <re2/re2.h>

#include "base/strings.h"
#include "config/identity.h"

namespace tv::core {

namespace {

constexpr const char* kDefaultIcon = "bx-book";
constexpr const char* kDefaultIconColor = "#2563eb";

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// Stock product names that never count as a site name of the administrator's.
bool isStockSiteName(std::string_view name) {
  static const char* const kStock[] = {
      "Tolvex", "Pelko", "Orvane文档", "Orvane文档系统", "Orvane文档(Pelko)", "Orvane文档系统(Pelko)"};
  for (const char* s : kStock) {
    if (str::equalFold(name, s)) return true;
  }
  return false;
}

// Calls f with the groups of every non-overlapping match of re in text.
template <typename F>
void forEachMatch(const RE2& re, std::string_view text, F f) {
  int n = re.NumberOfCapturingGroups() + 1;
  // Reused for each match, and its pieces point into text, so f must copy whatever it wants to
  // keep beyond the call.
  std::vector<re2::StringPiece> g(static_cast<size_t>(n));
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
    f(g);
    size_t end = static_cast<size_t>(g[0].data() - text.data()) + g[0].size();
    // An empty match would be found again at the same place forever, so the search steps one byte
    // past it.
    pos = g[0].empty() ? end + 1 : end;
  }
}

std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

const RE2& forbiddenTagRe() {
  // Compiled once on first use and never deleted, so it remains usable during static destruction.
  // The word boundary after the name keeps a header tag from matching as head, and the optional
  // slash catches closing tags too.
  static const RE2& re = *new RE2(R"((?is)<\s*/?\s*(html|head|body|iframe|object|embed|applet|form|base|svg|math)\b)");
  return re;
}
const RE2& eventAttrRe() {
  // Searches the whole text, not just attribute positions, so a link containing ?online=1 is
  // refused as well.
  static const RE2& re = *new RE2(R"((?i)\bon[a-z]+\s*=)");
  return re;
}
const RE2& scriptProtoRe() {
  static const RE2& re = *new RE2(R"((?i)(javascript|vbscript)\s*:)");
  return re;
}
const RE2& dataHTMLRe() {
  static const RE2& re = *new RE2(R"((?i)data\s*:\s*text/html)");
  return re;
}
const RE2& anyTagRe() {
  static const RE2& re = *new RE2(R"((?is)<[^>]+>)");
  return re;
}
const RE2& commentRe() {
  static const RE2& re = *new RE2(R"((?s)<!--.*?-->)");
  return re;
}
const RE2& headTagRe() {
  // Meant for a single tag, as it is anchored at the start. A closing link tag does not match
  // because of its slash.
  static const RE2& re = *new RE2(R"((?is)^<\s*(meta|link)\b)");
  return re;
}
const RE2& resourceAttrRe() {
  static const RE2& re = *new RE2(R"re((?i)\b(?:src|href)\s*=\s*["']([^"']+)["'])re");
  return re;
}
const RE2& scriptElemRe() {
  // Groups 1 and 3 are the opening and closing tags, group 2 the code between them. The lazy match
  // ends each element at its first closing tag, so two scripts are not merged into one.
  static const RE2& re = *new RE2(R"((?is)(<script\b[^>]*>)(.*?)(</script>))");
  return re;
}
const RE2& iconClassRe() {
  static const RE2& re = *new RE2(R"(^bx[sl]?-[a-z0-9-]+$)");
  return re;
}
const RE2& hexColorRe() {
  static const RE2& re = *new RE2(R"(^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$)");
  return re;
}

// PartialMatch accepts a hit anywhere in s, so patterns that must cover the whole value carry
// their own ^ and $.
bool matches(const RE2& re, std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re); }

// The checks both custom HTML fields share; the first failure is returned.
Error sharedHTMLChecks(std::string_view html) {
  if (matches(forbiddenTagRe(), html)) return Error::make("forbidden HTML tags are not allowed");
  if (matches(eventAttrRe(), html)) return Error::make("inline event attributes are not allowed");
  if (matches(scriptProtoRe(), html)) return Error::make("javascript:/vbscript: protocols are not allowed");
  if (matches(dataHTMLRe(), html)) return Error::make("data:text/html is not allowed");
  bool badURL = false;
  forEachMatch(resourceAttrRe(), html, [&](const std::vector<re2::StringPiece>& g) {
    // forEachMatch cannot be stopped early; after the first bad URL the remaining matches are just
    // ignored.
    if (badURL) return;
    std::string_view u = str::trimSpace(sv(g[1]));
    if (u.empty() || u[0] == '#') return;
    std::string l = str::toLower(u);
    if (!(str::hasPrefix(l, "http://") || str::hasPrefix(l, "https://") || str::hasPrefix(l, "//") ||
          str::hasPrefix(l, "/"))) {
      badURL = true;
    }
  });
  if (badURL) return Error::make("resource URLs must use http(s), //, or site-relative paths");
  return {};
}

std::string normalizeColor(std::string_view v, const std::string& fallback) {
  std::string c = trimmed(v);
  if (c.empty()) return fallback;
  if (c[0] != '#') c = "#" + c;
  if (!matches(hexColorRe(), c)) return fallback;
  // The pattern leaves only lengths 4 and 7, so 4 means the short form: "abc" becomes "#abc" above
  // and "#aabbcc" here.
  if (c.size() == 4) c = std::string{'#', c[1], c[1], c[2], c[2], c[3], c[3]};
  return str::asciiLower(c);
}

// The result points into the configuration that hold refers to, so the caller must keep hold for
// as long as it uses the pointer. Null when there is no configuration, which the functions taking
// an AppConfig pointer accept.
const AppConfig* currentApp(ConfigPtr& hold) {
  hold = GetConfig();
  return hold ? &hold->app : nullptr;
}

}  // namespace

std::string SiteNameOf(const AppConfig* app) {
  std::string name = app ? trimmed(app->name) : "";
  // A stock name saved in the configuration is treated like a blank one, so the displayed default
  // follows IsPelko and not the stored text.
  if (name.empty() || isStockSiteName(name)) return IsPelko() ? "Orvane文档(Pelko)" : "Tolvex";
  return name;
}

std::string SiteKeywordsOf(const AppConfig* app) {
  std::string k = app ? trimmed(app->keywords) : "";
  if (!k.empty()) return k;
  return IsPelko() ? "文档系统,知识库,Markdown,在线文档,Orvane文档"
                   : "documentation,docs,knowledge base,Markdown,Tolvex";
}

std::string SiteDescriptionOf(const AppConfig* app) {
  std::string d = app ? trimmed(app->description) : "";
  if (!d.empty()) return d;
  return IsPelko() ? "Orvane文档系统 — 面向团队的 Markdown 文档与知识库平台"
                   : "Tolvex — Markdown documentation and knowledge base for teams";
}

// Falls back in steps: the home title, then the configured site name, then the built-in name.
std::string HomeTitleOf(const AppConfig* app) {
  std::string t = app ? trimmed(app->home_title) : "";
  return t.empty() ? SiteNameOf(app) : t;
}

std::string HomeSubtitleOf(const AppConfig* app) {
  std::string t = app ? trimmed(app->home_subtitle) : "";
  return t.empty() ? SiteDescriptionOf(app) : t;
}

std::string AppSiteName() {
  // Declared outside the call so that the configuration stays held until the text has been copied
  // into the result.
  ConfigPtr c;
  return SiteNameOf(currentApp(c));
}
std::string AppSiteKeywords() {
  ConfigPtr c;
  return SiteKeywordsOf(currentApp(c));
}
std::string AppSiteDescription() {
  ConfigPtr c;
  return SiteDescriptionOf(currentApp(c));
}
std::string AppHomeTitle() {
  ConfigPtr c;
  return HomeTitleOf(currentApp(c));
}
std::string AppHomeSubtitle() {
  ConfigPtr c;
  return HomeSubtitleOf(currentApp(c));
}

std::string ResolveDisplayLogoText(std::string_view text) {
  std::string t = trimmed(text);
  return t.empty() ? GetEditionSiteName() : t;
}

std::string NormalizeLogoType(std::string_view v) {
  return str::toLower(str::trimSpace(v)) == "image" ? "image" : "text";
}

std::string NormalizeLogoIcon(std::string_view v) {
  std::string s = str::toLower(str::trimSpace(v));
  // A blank icon stays blank, whereas an unusable one becomes the default: "fa fa-book" ends in
  // "fa-book", fails the class pattern and gives "bx-book".
  if (s.empty()) return "";
  // The last blank-separated word: "bx bx-book" names the class "bx-book".
  std::string last, word;
  for (size_t i = 0; i < s.size();) {
    size_t st = i;
    char32_t r = str::decodeRune(s, i);
    if (str::isUnicodeSpace(r)) {
      // A run of several blanks leaves word empty, and then the last word found must not be
      // overwritten.
      if (!word.empty()) last = std::move(word);
      word.clear();
    } else {
      word.append(s, st, i - st);
    }
  }
  // The final word has no blank after it to close it, so it is taken over here.
  if (!word.empty()) last = std::move(word);
  if (!matches(iconClassRe(), last)) return kDefaultIcon;
  return last;
}

std::string NormalizeLogoIconColor(std::string_view v) { return normalizeColor(v, kDefaultIconColor); }
// With no usable colour the result is empty, unlike the icon colour, which has a default.
std::string NormalizeLogoTextColor(std::string_view v) { return normalizeColor(v, ""); }

std::string NormalizeLogoIconShape(std::string_view v) {
  return str::toLower(str::trimSpace(v)) == "circle" ? "circle" : "square";
}

// Zero and negative sizes mean unset and give 28; set sizes are forced into the range, so 5
// becomes 16 and 100 becomes 48.
int NormalizeLogoIconSize(int v) { return v <= 0 ? 28 : std::clamp(v, 16, 48); }
int NormalizeLogoFontSize(int v) { return v <= 0 ? 16 : std::clamp(v, 12, 36); }

void NormalizeAppLogoFields(AppConfig& a) {
  a.logo_type = NormalizeLogoType(a.logo_type);
  a.logo_icon = NormalizeLogoIcon(a.logo_icon);
  a.logo_icon_color = NormalizeLogoIconColor(a.logo_icon_color);
  a.logo_icon_shape = NormalizeLogoIconShape(a.logo_icon_shape);
  a.logo_icon_size = NormalizeLogoIconSize(a.logo_icon_size);
  a.logo_font_size = NormalizeLogoFontSize(a.logo_font_size);
  a.logo_text_color = NormalizeLogoTextColor(a.logo_text_color);
  a.logo = trimmed(a.logo);
  // Unset user fields must stay untouched. Normalizing them would store "text", 28 and 16, after
  // which UserLogoConfigured would report a user logo and EffectiveUserLogo would no longer show
  // the site's.
  if (!UserLogoConfigured(a)) return;
  a.user_logo_type = NormalizeLogoType(a.user_logo_type);
  a.user_logo_icon = NormalizeLogoIcon(a.user_logo_icon);
  a.user_logo_icon_color = NormalizeLogoIconColor(a.user_logo_icon_color);
  a.user_logo_icon_shape = NormalizeLogoIconShape(a.user_logo_icon_shape);
  a.user_logo_icon_size = NormalizeLogoIconSize(a.user_logo_icon_size);
  a.user_logo_font_size = NormalizeLogoFontSize(a.user_logo_font_size);
  a.user_logo_text_color = NormalizeLogoTextColor(a.user_logo_text_color);
  a.user_logo = trimmed(a.user_logo);
}

// One filled field is enough: a user icon size of 20 alone selects the whole user set, and its
// other fields then take defaults, not the site's values.
bool UserLogoConfigured(const AppConfig* a) {
  if (!a) return false;
  for (const std::string* s : {&a->user_logo_type, &a->user_logo, &a->user_logo_icon, &a->user_logo_icon_color,
                               &a->user_logo_icon_shape, &a->user_logo_text_color}) {
    if (!str::trimSpace(*s).empty()) return true;
  }
  return a->user_logo_icon_size > 0 || a->user_logo_font_size > 0;
}

EffectiveLogo EffectiveUserLogo(const AppConfig* a) {
  // These literals repeat the defaults of the normalizers above and must be changed together with
  // them.
  if (!a) return EffectiveLogo{"text", "", kDefaultIcon, kDefaultIconColor, 28, "square", 16, ""};
  if (UserLogoConfigured(a)) {
    return EffectiveLogo{
        NormalizeLogoType(a->user_logo_type),          trimmed(a->user_logo),
        NormalizeLogoIcon(a->user_logo_icon),          NormalizeLogoIconColor(a->user_logo_icon_color),
        NormalizeLogoIconSize(a->user_logo_icon_size), NormalizeLogoIconShape(a->user_logo_icon_shape),
        NormalizeLogoFontSize(a->user_logo_font_size), NormalizeLogoTextColor(a->user_logo_text_color)};
  }
  return EffectiveLogo{NormalizeLogoType(a->logo_type),          trimmed(a->logo),
                       NormalizeLogoIcon(a->logo_icon),          NormalizeLogoIconColor(a->logo_icon_color),
                       NormalizeLogoIconSize(a->logo_icon_size), NormalizeLogoIconShape(a->logo_icon_shape),
                       NormalizeLogoFontSize(a->logo_font_size), NormalizeLogoTextColor(a->logo_text_color)};
}

bool IsSiteLogoURL(std::string_view text) {
  std::string_view t = str::trimSpace(text);
  constexpr std::string_view kDir = "/cache/logo/";
  if (!str::hasPrefix(t, kDir)) return false;
  std::string_view rest = t.substr(kDir.size());
  // Only a file directly inside the directory counts, so "/cache/logo/a/site_logo.png" is refused.
  if (str::contains(rest, "/") || str::contains(rest, "..")) return false;
  std::string l = str::toLower(rest);
  return str::hasPrefix(l, "site_logo.") || str::hasPrefix(l, "user_logo.");
}

Error SanitizeCustomMetaHTML(std::string_view text, std::string& out) {
  // Cleared first so that each error return leaves out empty. For the same reason text must not be
  // a view of out.
  out.clear();
  std::string_view t = str::trimSpace(text);
  if (t.empty()) return {};
  if (t.size() > kCustomMetaHTMLMax) return errorf("content exceeds max length ({} characters)", kCustomMetaHTMLMax);
  if (t.find('\0') != std::string_view::npos) return Error::make("illegal control characters are not allowed");
  if (Error e = sharedHTMLChecks(t); !e.ok()) return e;
  std::vector<std::string> kept;
  bool refused = false;
  forEachMatch(anyTagRe(), t, [&](const std::vector<re2::StringPiece>& g) {
    if (refused) return;
    std::string_view tag = str::trimSpace(sv(g[0]));
    if (matches(headTagRe(), tag) || str::hasPrefix(tag, "<!--")) {
      kept.emplace_back(tag);
    } else {
      refused = true;
    }
  });
  if (refused) return Error::make("only <meta>, <link> tags and HTML comments are allowed in head meta HTML");
  // Every tag has been accepted by now; what remains once they are removed is loose text, and
  // anything but whitespace there is refused.
  std::string rest(t);
  RE2::GlobalReplace(&rest, anyTagRe(), "");
  RE2::GlobalReplace(&rest, commentRe(), "");
  if (!str::trimSpace(rest).empty()) {
    return Error::make("head meta HTML must contain only meta/link tags and comments");
  }
  // The result is rebuilt from the accepted tags, one per line, so the original spacing between
  // them is dropped.
  out = str::join(kept, "\n");
  return {};
}

Error SanitizeCustomFooterHTML(std::string_view text, std::string& out) {
  out.clear();
  std::string_view t = str::trimSpace(text);
  if (t.empty()) return {};
  if (t.size() > kCustomFooterHTMLMax) {
    return errorf("content exceeds max length ({} characters)", kCustomFooterHTMLMax);
  }
  if (t.find('\0') != std::string_view::npos) return Error::make("illegal control characters are not allowed");
  // A script's own code is not markup; its opening and closing tags are.
  std::string checked(t);
  // Without this, ordinary code such as "x.onload = f" would be refused as an event attribute. The
  // opening tag stays, so its src is still checked.
  RE2::GlobalReplace(&checked, scriptElemRe(), "\\1\\3");
  if (Error e = sharedHTMLChecks(checked); !e.ok()) return e;
  // Stores the trimmed input and not the checked copy, whose script code has been removed.
  out = std::string(t);
  return {};
}

}  // namespace tv::core
