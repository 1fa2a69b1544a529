/*
 * Turns a raw region text into a record and a record into a one-line label. ParseIPRegion cleans
 * the fields, and FormatGeoLabelLang picks the Chinese or the English formatter. Both handle the
 * LOCAL and PRIVATE codes first, then join the parts from country to city, leaving out empty and
 * repeated ones. The English one first translates each part through the name tables.
 */
#include "ipgeo/labels.h"

#include <vector>

#include "base/strings.h"
#include "ipgeo/names.h"

namespace tv::ipgeo {

namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += kSeparator;
    out += p;
  }
  return out;
}

// "LOCAL" or "PRIVATE" after trimming and upper-casing, else "".
std::string specialCode(const IPGeoInfo& info) {
  std::string code = str::toUpper(str::trimSpace(info.Code));
  return code == "LOCAL" || code == "PRIVATE" ? code : "";
}

}  // namespace

IPGeoInfo ParseIPRegion(std::string_view region) {
  std::string fields[5];
  size_t i = 0, pos = 0;
  // For "A|0|B" the fields become Country "A", Province "" and City "B"; the missing last two stay
  // empty because the loop ends at the last bar.
  while (i < 5) {
    size_t bar = region.find('|', pos);
    std::string_view f = region.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    f = str::trimSpace(f);
    if (f != "0") fields[i] = std::string(f);
    ++i;
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return IPGeoInfo{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
                   std::move(fields[4])};
}

bool preferEnglishGeo(std::string_view lang) {
  // Both spellings are brought to one form: " EN_us " becomes "en-us", which matches the prefix
  // "en-". "eng" matches neither test.
  std::string l = str::replaceAll(str::toLower(str::trimSpace(lang)), "_", "-");
  return l == "en" || str::hasPrefix(l, "en-");
}

std::string FormatGeoLabelLang(std::string_view lang, const IPGeoInfo& info) {
  return preferEnglishGeo(lang) ? formatGeoLabelEN(info) : formatGeoLabelZH(info);
}

std::string formatGeoLabelZH(const IPGeoInfo& info) {
  std::string code = specialCode(info);
  if (code == "LOCAL") return "本地";
  if (code == "PRIVATE") return "内网";
  std::vector<std::string> parts;
  if (!info.Country.empty()) parts.push_back(info.Country);
  if (!info.Province.empty() && info.Province != info.Country) parts.push_back(info.Province);
  // A municipality given as both province and city shows once: 中国, 上海市, 上海市 gives "中国 · 上海市".
  if (!info.City.empty() && info.City != info.Province) parts.push_back(info.City);
  return join(parts);
}

std::string formatGeoLabelEN(const IPGeoInfo& info) {
  std::string code = specialCode(info);
  if (code == "LOCAL") return "Local";
  if (code == "PRIVATE") return "Private network";
  std::string country = englishCountryName(info);
  std::string province = englishPlaceName(info.Province);
  std::string city = englishPlaceName(info.City);
  std::vector<std::string> parts;
  if (!country.empty()) parts.push_back(country);
  if (!province.empty() && !geoLabelEqualFold(province, country)) parts.push_back(province);
  // The city is compared with the country as well, so a city state whose three names translate
  // alike gives a single part even when the province is empty.
  if (!city.empty() && !geoLabelEqualFold(city, province) && !geoLabelEqualFold(city, country)) {
    parts.push_back(city);
  }
  return join(parts);
}

std::string englishCountryName(const IPGeoInfo& info) {
  std::string code = str::toUpper(str::trimSpace(info.Code));
  if (!code.empty() && code != "0") {
    std::string_view name = names::country(code);
    // A code the table does not know falls through to the Chinese country name instead of giving
    // an empty label.
    if (!name.empty()) return std::string(name);
  }
  std::string place = englishPlaceName(info.Country);
  if (!place.empty()) return place;
  return std::string(str::trimSpace(info.Country));
}

std::string englishPlaceName(std::string_view name) {
  static constexpr std::string_view kSuffixes[] = {"特别行政区", "维吾尔自治区", "壮族自治区", "回族自治区", "自治区",
                                                   "省",         "市",           "地区",       "盟"};
  std::string_view s = str::trimSpace(name);
  if (s.empty() || s == "0") return "";
  if (std::string_view hit = names::place(s); !hit.empty()) return std::string(hit);
  // The full name has already been tried. Longer suffixes come before the 自治区 they end in, so
  // 新疆维吾尔自治区 is first cut to 新疆; when a cut name is not found, the loop goes on to the next
  // suffix.
  for (std::string_view suffix : kSuffixes) {
    // The strict comparison keeps a name that is nothing but a suffix, such as 市, from being cut
    // to an empty text.
    if (s.size() > suffix.size() && str::hasSuffix(s, suffix)) {
      if (std::string_view hit = names::place(s.substr(0, s.size() - suffix.size())); !hit.empty()) {
        return std::string(hit);
      }
    }
  }
  return std::string(s);
}

bool geoLabelEqualFold(std::string_view a, std::string_view b) {
  return str::equalFold(str::trimSpace(a), str::trimSpace(b));
}

}  // namespace tv::ipgeo
