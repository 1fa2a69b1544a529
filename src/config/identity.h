// Product identity: the brand, names, URLs, locale and version facts fixed
// when the program is built. A build carries the first brand (code "tolvex")
// or the second (code "pelko"); the second switches the stock defaults.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tv::core {

inline constexpr const char* kVersion = "3.55.4";
inline constexpr const char* kReleaseDate = "20261118";

bool IsPelko();
std::string GetProductCode();
std::string GetProductName();
std::string GetProductDisplayName();
std::string GetBrandName();
std::string GetBrandTeam();
std::string GetBrandURL();
std::string GetBrandHost();
std::string GetDefaultLocale();
// The default site name of the build: "Tolvex", or "Orvane文档(Pelko)".
std::string GetDefaultSiteName();

// Adds utm_source=<source> to url (see identity.cpp for the exact rules).
std::string AppendUTMSource(std::string_view url, std::string_view source);
std::string GetOfficialLinkURL();
std::string GetProductDetailURL();
std::string GetCopyrightMeta();
// product_code, product_name, brand_name, brand_team, brand_url, brand_host,
// default_locale, generator.
std::map<std::string, std::string> GetBrandInfoMap();
// version, release_time and every key of GetBrandInfoMap.
std::map<std::string, std::string> GetFullVersionInfo();

// Called once by start-up before the configuration is loaded, with
// GetProductCode() and GetBrandURL(). Fixes the hub base URL and gives the
// configuration store its product code.
void SetOfficialBrand(std::string_view productCode, std::string_view brandURL);
// Base URL of the maker's hub (no trailing "/"); empty before SetOfficialBrand.
std::string GetHubBaseURL();
// HTTPS base of the default OAuth2 provider (a build setting, no trailing "/").
std::string GetDefaultOAuthBaseURL();

namespace identity_detail {

// The raw identity values a build carries.
struct BuildValues {
  std::string product_code;
  std::string product_name;
  std::string brand_name;
  std::string brand_team;
  std::string brand_url;
  std::string brand_host;
  std::string default_locale;
};

// Build settings naming the maker and the second brand.
struct MakerSettings {
  std::string team;         // the maker's team name (first brand's team default)
  std::string url;          // the maker's site URL
  std::string host;         // the maker's host
  std::string second_url;   // the second brand's site URL
  std::string second_host;  // the second brand's host
  std::string hub_url;      // the maker's hub
};

MakerSettings CompiledMakerSettings();
// The raw values of this build (first brand stock values, build product code).
BuildValues CompiledBuildValues();
bool IsPelkoCode(std::string_view code);

// Identity rules over a given set of values; the public functions above use
// the one built from this build's values.
class Identity {
 public:
  // Applies the second-brand switch of the stock values when code is "pelko".
  Identity(BuildValues raw, MakerSettings maker);

  bool IsPelko() const { return pelko_; }
  std::string ProductCode() const;
  std::string ProductName() const;
  std::string ProductDisplayName() const;
  std::string BrandName() const;
  std::string BrandTeam() const;
  std::string BrandURL() const;
  std::string BrandHost() const;
  std::string DefaultLocale() const;
  std::string DefaultSiteName() const;
  std::string OfficialLinkURL() const;
  std::string ProductDetailURL() const;
  std::map<std::string, std::string> BrandInfoMap() const;
  const BuildValues& Values() const { return v_; }

 private:
  BuildValues v_;
  MakerSettings maker_;
  bool pelko_ = false;
};

// The hub base URL chosen by SetOfficialBrand for a product code and brand URL.
std::string ResolveHubBaseURL(std::string_view productCode, std::string_view brandURL, const MakerSettings& maker);

}  // namespace identity_detail

}  // namespace tv::core
