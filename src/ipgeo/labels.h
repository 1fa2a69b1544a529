// Location records of addresses and their one-line place labels in Chinese
// and English. Pure functions over two tables that are built once and only
// read afterwards.
#pragma once

#include <string>
#include <string_view>

namespace tv::ipgeo {

// Five texts; all empty means no place was found. Code is an ISO 3166-1
// alpha-2 country code from the database, or LOCAL or PRIVATE.
struct IPGeoInfo {
  std::string Country;
  std::string Province;
  std::string City;
  std::string ISP;
  std::string Code;

  bool empty() const { return Country.empty() && Province.empty() && City.empty() && ISP.empty() && Code.empty(); }
  bool operator==(const IPGeoInfo&) const = default;
};

// "country|province|city|isp|code": missing fields are empty, fields after
// the fifth ignored, each trimmed, and a field that is exactly "0" empty.
IPGeoInfo ParseIPRegion(std::string_view region);

// The label for a language code: English for "en" and "en-*" (letter case,
// "_" and surrounding blanks ignored), Chinese otherwise. Parts are joined
// by " · "; the ISP never shows; the empty record gives "".
std::string FormatGeoLabelLang(std::string_view lang, const IPGeoInfo& info);

bool preferEnglishGeo(std::string_view lang);
std::string formatGeoLabelZH(const IPGeoInfo& info);
std::string formatGeoLabelEN(const IPGeoInfo& info);
// The country's English name: by code, else by the Chinese name, else the
// name as it is.
std::string englishCountryName(const IPGeoInfo& info);
// A Chinese place name in English (also without its administrative
// suffix); a name the table lacks comes back as it is.
std::string englishPlaceName(std::string_view name);
bool geoLabelEqualFold(std::string_view a, std::string_view b);

}  // namespace tv::ipgeo
