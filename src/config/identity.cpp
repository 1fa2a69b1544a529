/*
 * Resolves the product identity compiled into the program and answers queries about it. The build
 * macros and stock constants become a BuildValues and a MakerSettings; the Identity constructor
 * trims the values and, for the code "pelko", swaps stock ones for the second brand's, after which
 * the getters only read them and fill gaps. One shared const instance serves the public Get
 * functions, so the brand facts stay fixed while the program runs. The hub base URL is the one
 * piece of state here written later: SetOfficialBrand stores it under a mutex and GetHubBaseURL
 * copies it out.
 */
#include "config/identity.h"

#include <mutex>

#include <fmt/format.h>

#include "base/strings.h"
#include "config/config.h"
#include "config/urlutil.h"

#ifndef TOLVEX_BUILD_PRODUCT_CODE
// Each setting in this block is a fallback: a value defined on the compiler's command line wins
// over the one given here.
#define TOLVEX_BUILD_PRODUCT_CODE "tolvex"
#endif
#ifndef TOLVEX_BUILD_MAKER_TEAM
#define TOLVEX_BUILD_MAKER_TEAM "Brenholt Team"
#endif
#ifndef TOLVEX_BUILD_MAKER_URL
#define TOLVEX_BUILD_MAKER_URL "https://brenholt.example"
#endif
#ifndef TOLVEX_BUILD_MAKER_HOST
#define TOLVEX_BUILD_MAKER_HOST "brenholt.example"
#endif
#ifndef TOLVEX_BUILD_SECOND_BRAND_URL
#define TOLVEX_BUILD_SECOND_BRAND_URL "https://orvane.example"
#endif
#ifndef TOLVEX_BUILD_SECOND_BRAND_HOST
#define TOLVEX_BUILD_SECOND_BRAND_HOST "orvane.example"
#endif
#ifndef TOLVEX_BUILD_HUB_URL
#define TOLVEX_BUILD_HUB_URL "https://hub.brenholt.example"
#endif
#ifndef TOLVEX_BUILD_OAUTH_BASE_URL
#define TOLVEX_BUILD_OAUTH_BASE_URL "https://auth.orvane.example"
#endif

namespace tv::core {

namespace identity_detail {

namespace {

constexpr const char* kFirstProductName = "Tolvex";
constexpr const char* kSecondProductName = "Orvane文档系统";
constexpr const char* kFirstBrandName = "Brenholt";
constexpr const char* kSecondBrandName = "Orvane";
constexpr const char* kFirstSiteName = "Tolvex";
constexpr const char* kSecondSiteName = "Orvane文档(Pelko)";

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }
std::string noTrailingSlash(std::string_view s) { return std::string(str::trimRight(s, "/")); }

}  // namespace

// Case and surrounding space do not matter, so " Pelko " matches too.
bool IsPelkoCode(std::string_view code) { return str::equalFold(str::trimSpace(code), "pelko"); }

MakerSettings CompiledMakerSettings() {
  return MakerSettings{TOLVEX_BUILD_MAKER_TEAM,       TOLVEX_BUILD_MAKER_URL,         TOLVEX_BUILD_MAKER_HOST,
                       TOLVEX_BUILD_SECOND_BRAND_URL, TOLVEX_BUILD_SECOND_BRAND_HOST, TOLVEX_BUILD_HUB_URL};
}

// The names and locale are the first brand's even when the product code is "pelko"; the Identity
// constructor recognises these stock values and replaces them.
BuildValues CompiledBuildValues() {
  MakerSettings m = CompiledMakerSettings();
  return BuildValues{TOLVEX_BUILD_PRODUCT_CODE, kFirstProductName, kFirstBrandName, m.team, m.url, m.host, "en"};
}

// Trimming comes first because the code test and the stock-value comparisons below work on the
// trimmed fields. Outside a "pelko" build the trimmed values stay as given.
Identity::Identity(BuildValues raw, MakerSettings maker) : maker_(std::move(maker)) {
  v_.product_code = trimmed(raw.product_code);
  v_.product_name = trimmed(raw.product_name);
  v_.brand_name = trimmed(raw.brand_name);
  v_.brand_team = trimmed(raw.brand_team);
  v_.brand_url = trimmed(raw.brand_url);
  v_.brand_host = trimmed(raw.brand_host);
  v_.default_locale = trimmed(raw.default_locale);
  pelko_ = IsPelkoCode(v_.product_code);
  if (!pelko_) return;
  // The second brand replaces the first brand's stock values.
  const std::string& n = v_.product_name;
  // Only an empty name or one of these four is replaced, so a custom product name survives the
  // switch. n refers to the very field assigned here.
  if (n.empty() || n == "Tolvex" || n == "Pelko" || n == "Orvane手册系统") v_.product_name = kSecondProductName;
  if (v_.brand_name.empty() || v_.brand_name == kFirstBrandName) v_.brand_name = kSecondBrandName;
  if (v_.brand_team.empty() || v_.brand_team == trimmed(maker_.team)) v_.brand_team = kSecondBrandName;
  if (v_.brand_url.empty() || noTrailingSlash(v_.brand_url) == noTrailingSlash(trimmed(maker_.url))) {
    v_.brand_url = trimmed(maker_.second_url);
  }
  if (v_.brand_host.empty() || v_.brand_host == trimmed(maker_.host)) v_.brand_host = trimmed(maker_.second_host);
  // Just "en" in any case counts as stock; a value such as "en-GB" is kept.
  if (v_.default_locale.empty() || str::equalFold(v_.default_locale, "en")) v_.default_locale = "zh-cn";
}

// Derived from the flag, not from the stored code: a build code other than "pelko" reports
// "tolvex".
std::string Identity::ProductCode() const { return pelko_ ? "pelko" : "tolvex"; }

std::string Identity::ProductName() const {
  if (!v_.product_name.empty()) return v_.product_name;
  return pelko_ ? kSecondProductName : kFirstProductName;
}

// With the stock second-brand name this gives "Orvane文档系统(pelko)".
std::string Identity::ProductDisplayName() const {
  if (pelko_) return ProductName() + "(" + ProductCode() + ")";
  return ProductName();
}

std::string Identity::BrandName() const {
  if (!v_.brand_name.empty()) return v_.brand_name;
  return pelko_ ? kSecondBrandName : kFirstBrandName;
}

// The bare first brand name counts as "not set" in both builds. With the fallback settings,
// "Brenholt" becomes "Brenholt Team" in a first-brand build and "Orvane" in a "pelko" build; a
// custom team is returned unchanged.
std::string Identity::BrandTeam() const {
  const std::string& t = v_.brand_team;
  std::string teamDefault = trimmed(maker_.team);
  if (teamDefault.empty()) teamDefault = kFirstBrandName;
  if (!pelko_) {
    if (t.empty() || t == kFirstBrandName) return teamDefault;
    return t;
  }
  if (t.empty() || t == kFirstBrandName || t == teamDefault) return kSecondBrandName;
  return t;
}

std::string Identity::BrandURL() const {
  std::string u = noTrailingSlash(v_.brand_url);
  if (!u.empty()) return u;
  return noTrailingSlash(trimmed(pelko_ ? maker_.second_url : maker_.url));
}

std::string Identity::BrandHost() const {
  if (!v_.brand_host.empty()) return v_.brand_host;
  std::string u = BrandURL();
  std::string_view h = u;
  if (str::hasPrefix(h, "https://")) {
    h.remove_prefix(8);
  } else if (str::hasPrefix(h, "http://")) {
    h.remove_prefix(7);
  }
  if (size_t slash = h.find('/'); slash != std::string_view::npos) h = h.substr(0, slash);
  if (!h.empty()) return std::string(h);
  return trimmed(maker_.host);
}

std::string Identity::DefaultLocale() const {
  if (!v_.default_locale.empty()) return str::toLower(v_.default_locale);
  return pelko_ ? "zh-cn" : "en";
}

std::string Identity::DefaultSiteName() const { return pelko_ ? kSecondSiteName : kFirstSiteName; }

std::string Identity::OfficialLinkURL() const { return AppendUTMSource(BrandURL(), ProductCode()); }

std::string Identity::ProductDetailURL() const {
  std::string u = BrandURL();
  std::string code = ProductCode();
  if (u.empty() || code.empty()) return "";
  return AppendUTMSource(noTrailingSlash(u) + "/product-detail?id=" + url::QueryEscape(code), code);
}

// Two entries differ from the getters of similar name: product_name holds the display name, and
// brand_url holds the link with utm_source added.
std::map<std::string, std::string> Identity::BrandInfoMap() const {
  return {
      {"product_code", ProductCode()},     {"product_name", ProductDisplayName()},     {"brand_name", BrandName()},
      {"brand_team", BrandTeam()},         {"brand_url", OfficialLinkURL()},           {"brand_host", BrandHost()},
      {"default_locale", DefaultLocale()}, {"generator", "powered by " + BrandHost()},
  };
}

std::string ResolveHubBaseURL(std::string_view productCode, std::string_view brandURL, const MakerSettings& maker) {
  std::string code = str::toLower(str::trimSpace(productCode));
  std::string u = noTrailingSlash(str::trimSpace(brandURL));
  std::string secondHost = trimmed(maker.second_host);
  // A code of "pelko", a code starting with "wj", or a brand URL containing the second brand's
  // host selects the second brand's site. The emptiness check is needed because every string
  // contains the empty string, which would make the last test match any URL.
  bool second = code == "pelko" || str::hasPrefix(code, "wj") || (!secondHost.empty() && str::contains(u, secondHost));
  return noTrailingSlash(trimmed(second ? maker.second_url : maker.hub_url));
}

}  // namespace identity_detail

namespace {

// Built on the first call; C++ guarantees that a function-local static is initialised once even
// when threads race to it, and the object is const afterwards, so readers need no lock.
const identity_detail::Identity& current() {
  static const identity_detail::Identity id(identity_detail::CompiledBuildValues(),
                                            identity_detail::CompiledMakerSettings());
  return id;
}

// Guards g_hubBase; hold it for every read and write.
std::mutex g_hubMu;
std::string g_hubBase;

}  // namespace

bool IsPelko() { return current().IsPelko(); }
std::string GetProductCode() { return current().ProductCode(); }
std::string GetProductName() { return current().ProductName(); }
std::string GetProductDisplayName() { return current().ProductDisplayName(); }
std::string GetBrandName() { return current().BrandName(); }
std::string GetBrandTeam() { return current().BrandTeam(); }
std::string GetBrandURL() { return current().BrandURL(); }
std::string GetBrandHost() { return current().BrandHost(); }
std::string GetDefaultLocale() { return current().DefaultLocale(); }
std::string GetDefaultSiteName() { return current().DefaultSiteName(); }

// An empty URL gives an empty result. An empty source adds no parameter and just returns the URL
// without its trailing "/".
std::string AppendUTMSource(std::string_view rawURL, std::string_view source) {
  std::string u(str::trimSpace(rawURL));
  if (u.empty()) return "";
  std::string src = str::toLower(str::trimSpace(source));
  if (src.empty()) return std::string(str::trimRight(u, "/"));
  url::URL p;
  if (url::Parse(u, p) && !p.scheme.empty() && !p.host.empty()) {
    url::Values q = url::ParseQuery(p.raw_query);
    // Assignment replaces any utm_source already present, so applying this twice leaves one value.
    // Encoding from the map also sorts the other parameters by key.
    q["utm_source"] = {src};
    p.raw_query = url::Encode(q);
    p.force_query = false;
    if (p.path.empty()) p.path = "/";
    return p.String();
  }
  std::string base(str::trimRight(u, "/"));
  // Text without both a scheme and a host is extended as a plain string: "a.example" becomes
  // "a.example/?utm_source=tolvex", while "a.example?x=1" gets "&utm_source=tolvex".
  base += str::contains(base, "?") ? "&" : "/?";
  return base + "utm_source=" + url::QueryEscape(src);
}

std::string GetOfficialLinkURL() { return current().OfficialLinkURL(); }
std::string GetProductDetailURL() { return current().ProductDetailURL(); }

std::string GetCopyrightMeta() { return fmt::format("{} © {}", GetProductDisplayName(), GetBrandTeam()); }

std::map<std::string, std::string> GetBrandInfoMap() { return current().BrandInfoMap(); }

std::map<std::string, std::string> GetFullVersionInfo() {
  auto m = GetBrandInfoMap();
  m["version"] = kVersion;
  m["release_time"] = kReleaseDate;
  return m;
}

// An empty code leaves the configuration store's code alone, but the hub is still resolved from
// the brand URL. The store call and the resolving run before the lock is taken, so the mutex
// covers just the assignment.
void SetOfficialBrand(std::string_view productCode, std::string_view brandURL) {
  std::string code = str::toLower(str::trimSpace(productCode));
  if (!code.empty()) SetConfigProductCode(code);
  std::string hub = identity_detail::ResolveHubBaseURL(code, brandURL, identity_detail::CompiledMakerSettings());
  std::lock_guard lk(g_hubMu);
  g_hubBase = std::move(hub);
}

std::string GetHubBaseURL() {
  std::lock_guard lk(g_hubMu);
  return g_hubBase;
}

std::string GetDefaultOAuthBaseURL() {
  // Space is trimmed before the slash, since a trailing space would otherwise hide the "/".
  return std::string(str::trimRight(str::trimSpace(TOLVEX_BUILD_OAUTH_BASE_URL), "/"));
}

}  // namespace tv::core
