/*
 * Translates Chinese place names and two-letter country codes to English through two hash maps.
 * Each map is filled once from a constant array and is only read afterwards, so concurrent lookups
 * need no lock. The maps hold views of string literals rather than copies, and place() and
 * country() hand those views straight to the caller. A new name is added by extending an array;
 * the code that builds the maps stays the same.
 */
#include "ipgeo/names.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace tv::ipgeo::names {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Places under their short name and their full name with the
// administrative suffix, plus the country and the two special marks.
struct Place {
  // The key for data that leaves the administrative suffix out, such as 深圳.
  const char* shortName;
  // The key for data that spells the suffix out, such as 深圳市. The suffix is not a fixed ending
  // that could be cut off by rule: 广西 becomes 广西壮族自治区 and 新疆 becomes 新疆维吾尔自治区, so both spellings
  // are stored.
  const char* fullName;
  // The value shared by both keys, so the two spellings of a place cannot drift apart in
  // translation.
  const char* english;
};
// Provinces, regions and cities share one list and one key space, so a lookup does not tell which
// level it matched. Keys have to be unique across both name columns, because the map keeps the
// first entry and silently ignores a later one with the same key. Similar names need care: 山西 is
// Shanxi while 陕西 is Shaanxi. Row order has no effect on lookups as long as keys stay unique.
const Place kPlaces[] = {
    {"北京", "北京市", "Beijing"},
    {"天津", "天津市", "Tianjin"},
    {"上海", "上海市", "Shanghai"},
    {"重庆", "重庆市", "Chongqing"},
    {"河北", "河北省", "Hebei"},
    {"山西", "山西省", "Shanxi"},
    {"辽宁", "辽宁省", "Liaoning"},
    {"吉林", "吉林省", "Jilin"},
    {"黑龙江", "黑龙江省", "Heilongjiang"},
    {"江苏", "江苏省", "Jiangsu"},
    {"浙江", "浙江省", "Zhejiang"},
    {"安徽", "安徽省", "Anhui"},
    {"福建", "福建省", "Fujian"},
    {"江西", "江西省", "Jiangxi"},
    {"山东", "山东省", "Shandong"},
    {"河南", "河南省", "Henan"},
    {"湖北", "湖北省", "Hubei"},
    {"湖南", "湖南省", "Hunan"},
    {"广东", "广东省", "Guangdong"},
    {"海南", "海南省", "Hainan"},
    {"四川", "四川省", "Sichuan"},
    {"贵州", "贵州省", "Guizhou"},
    {"云南", "云南省", "Yunnan"},
    {"陕西", "陕西省", "Shaanxi"},
    {"甘肃", "甘肃省", "Gansu"},
    {"青海", "青海省", "Qinghai"},
    {"台湾", "台湾省", "Taiwan"},
    {"内蒙古", "内蒙古自治区", "Inner Mongolia"},
    {"广西", "广西壮族自治区", "Guangxi"},
    {"西藏", "西藏自治区", "Tibet"},
    {"宁夏", "宁夏回族自治区", "Ningxia"},
    {"新疆", "新疆维吾尔自治区", "Xinjiang"},
    {"香港", "香港特别行政区", "Hong Kong"},
    {"澳门", "澳门特别行政区", "Macao"},
    {"深圳", "深圳市", "Shenzhen"},
    {"广州", "广州市", "Guangzhou"},
    {"东莞", "东莞市", "Dongguan"},
    {"佛山", "佛山市", "Foshan"},
    {"珠海", "珠海市", "Zhuhai"},
    {"中山", "中山市", "Zhongshan"},
    {"惠州", "惠州市", "Huizhou"},
    {"汕头", "汕头市", "Shantou"},
    {"杭州", "杭州市", "Hangzhou"},
    {"宁波", "宁波市", "Ningbo"},
    {"温州", "温州市", "Wenzhou"},
    {"南京", "南京市", "Nanjing"},
    {"苏州", "苏州市", "Suzhou"},
    {"无锡", "无锡市", "Wuxi"},
    {"常州", "常州市", "Changzhou"},
    {"厦门", "厦门市", "Xiamen"},
    {"福州", "福州市", "Fuzhou"},
    {"泉州", "泉州市", "Quanzhou"},
    {"青岛", "青岛市", "Qingdao"},
    {"济南", "济南市", "Jinan"},
    {"烟台", "烟台市", "Yantai"},
    {"郑州", "郑州市", "Zhengzhou"},
    {"武汉", "武汉市", "Wuhan"},
    {"长沙", "长沙市", "Changsha"},
    {"成都", "成都市", "Chengdu"},
    {"西安", "西安市", "Xi'an"},
    {"昆明", "昆明市", "Kunming"},
    {"贵阳", "贵阳市", "Guiyang"},
    {"南宁", "南宁市", "Nanning"},
    {"海口", "海口市", "Haikou"},
    {"三亚", "三亚市", "Sanya"},
    {"大连", "大连市", "Dalian"},
    {"沈阳", "沈阳市", "Shenyang"},
    {"哈尔滨", "哈尔滨市", "Harbin"},
    {"长春", "长春市", "Changchun"},
    {"石家庄", "石家庄市", "Shijiazhuang"},
    {"太原", "太原市", "Taiyuan"},
    {"呼和浩特", "呼和浩特市", "Hohhot"},
    {"合肥", "合肥市", "Hefei"},
    {"南昌", "南昌市", "Nanchang"},
    {"兰州", "兰州市", "Lanzhou"},
    {"西宁", "西宁市", "Xining"},
    {"银川", "银川市", "Yinchuan"},
    {"乌鲁木齐", "乌鲁木齐市", "Urumqi"},
    {"拉萨", "拉萨市", "Lhasa"},
    {"台北", "台北市", "Taipei"},
};

// Builds the place map on the first call; C++ makes other threads wait while a local static is
// being initialised. A static initialiser elsewhere that calls place() before kBuilt is set
// therefore still finds a full table.
const Table& placeTable() {
  static const Table t = [] {
    Table m;
    // The country has two long-form spellings that do not fit the short and suffixed pattern of
    // Place, so they are entered by hand with one English name.
    m.emplace("中国", "China");
    m.emplace("中华人民共和国", "China");
    // These two keys are the Country texts that specialFor gives loopback and private addresses.
    // They must match those texts byte for byte, or the labels would no longer be found here.
    m.emplace("本地", "Local");
    m.emplace("内网", "Private network");
    for (const Place& p : kPlaces) {
      // Each row gives two entries: the row for 北京 makes both 北京 and 北京市 lead to "Beijing". The
      // views point at literals, which live as long as the program.
      m.emplace(p.shortName, p.english);
      m.emplace(p.fullName, p.english);
    }
    return m;
  }();
  return t;
}

// Keys are upper-case codes, and the alphabetical grouping only helps the reader, since the map
// does not depend on order. Hong Kong, Macao, Taiwan and China also have entries in the place
// table with the same English text, so a change of spelling here needs the same change there.
// Names are not limited to ASCII: "Curaçao" has 7 letters but takes 8 bytes in UTF-8, which
// matters to code that measures or cuts them.
const std::pair<const char*, const char*> kCountries[] = {
    {"AD", "Andorra"}, {"AE", "United Arab Emirates"}, {"AF", "Afghanistan"}, {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"}, {"AL", "Albania"}, {"AM", "Armenia"}, {"AO", "Angola"}, {"AQ", "Antarctica"},
    {"AR", "Argentina"}, {"AS", "American Samoa"}, {"AT", "Austria"}, {"AU", "Australia"}, {"AW", "Aruba"},
    {"AX", "Åland Islands"}, {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegovina"}, {"BB", "Barbados"}, {"BD", "Bangladesh"}, {"BE", "Belgium"},
    {"BF", "Burkina Faso"}, {"BG", "Bulgaria"}, {"BH", "Bahrain"}, {"BI", "Burundi"}, {"BJ", "Benin"},
    {"BL", "Saint Barthélemy"}, {"BM", "Bermuda"}, {"BN", "Brunei"}, {"BO", "Bolivia"},
    {"BQ", "Caribbean Netherlands"}, {"BR", "Brazil"}, {"BS", "Bahamas"}, {"BT", "Bhutan"},
    {"BV", "Bouvet Island"}, {"BW", "Botswana"}, {"BY", "Belarus"}, {"BZ", "Belize"},
    {"CA", "Canada"}, {"CC", "Cocos Islands"}, {"CD", "Congo (DRC)"}, {"CF", "Central African Republic"},
    {"CG", "Congo"}, {"CH", "Switzerland"}, {"CI", "Côte d'Ivoire"}, {"CK", "Cook Islands"}, {"CL", "Chile"},
    {"CM", "Cameroon"}, {"CN", "China"}, {"CO", "Colombia"}, {"CR", "Costa Rica"}, {"CU", "Cuba"},
    {"CV", "Cabo Verde"}, {"CW", "Curaçao"}, {"CX", "Christmas Island"}, {"CY", "Cyprus"}, {"CZ", "Czechia"},
    {"DE", "Germany"}, {"DJ", "Djibouti"}, {"DK", "Denmark"}, {"DM", "Dominica"}, {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"}, {"EE", "Estonia"}, {"EG", "Egypt"}, {"EH", "Western Sahara"}, {"ER", "Eritrea"},
    {"ES", "Spain"}, {"ET", "Ethiopia"},
    {"FI", "Finland"}, {"FJ", "Fiji"}, {"FK", "Falkland Islands"}, {"FM", "Micronesia"}, {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"GA", "Gabon"}, {"GB", "United Kingdom"}, {"GD", "Grenada"}, {"GE", "Georgia"}, {"GF", "French Guiana"},
    {"GG", "Guernsey"}, {"GH", "Ghana"}, {"GI", "Gibraltar"}, {"GL", "Greenland"}, {"GM", "Gambia"},
    {"GN", "Guinea"}, {"GP", "Guadeloupe"}, {"GQ", "Equatorial Guinea"}, {"GR", "Greece"},
    {"GS", "South Georgia"}, {"GT", "Guatemala"}, {"GU", "Guam"}, {"GW", "Guinea-Bissau"}, {"GY", "Guyana"},
    {"HK", "Hong Kong"}, {"HM", "Heard Island"}, {"HN", "Honduras"}, {"HR", "Croatia"}, {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"}, {"IE", "Ireland"}, {"IL", "Israel"}, {"IM", "Isle of Man"}, {"IN", "India"},
    {"IO", "British Indian Ocean Territory"}, {"IQ", "Iraq"}, {"IR", "Iran"}, {"IS", "Iceland"}, {"IT", "Italy"},
    {"JE", "Jersey"}, {"JM", "Jamaica"}, {"JO", "Jordan"}, {"JP", "Japan"},
    {"KE", "Kenya"}, {"KG", "Kyrgyzstan"}, {"KH", "Cambodia"}, {"KI", "Kiribati"}, {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"}, {"KP", "North Korea"}, {"KR", "South Korea"}, {"KW", "Kuwait"},
    {"KY", "Cayman Islands"}, {"KZ", "Kazakhstan"},
    {"LA", "Laos"}, {"LB", "Lebanon"}, {"LC", "Saint Lucia"}, {"LI", "Liechtenstein"}, {"LK", "Sri Lanka"},
    {"LR", "Liberia"}, {"LS", "Lesotho"}, {"LT", "Lithuania"}, {"LU", "Luxembourg"}, {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"}, {"MC", "Monaco"}, {"MD", "Moldova"}, {"ME", "Montenegro"}, {"MF", "Saint Martin"},
    {"MG", "Madagascar"}, {"MH", "Marshall Islands"}, {"MK", "North Macedonia"}, {"ML", "Mali"},
    {"MM", "Myanmar"}, {"MN", "Mongolia"}, {"MO", "Macao"}, {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"}, {"MR", "Mauritania"}, {"MS", "Montserrat"}, {"MT", "Malta"}, {"MU", "Mauritius"},
    {"MV", "Maldives"}, {"MW", "Malawi"}, {"MX", "Mexico"}, {"MY", "Malaysia"}, {"MZ", "Mozambique"},
    {"NA", "Namibia"}, {"NC", "New Caledonia"}, {"NE", "Niger"}, {"NF", "Norfolk Island"}, {"NG", "Nigeria"},
    {"NI", "Nicaragua"}, {"NL", "Netherlands"}, {"NO", "Norway"}, {"NP", "Nepal"}, {"NR", "Nauru"},
    {"NU", "Niue"}, {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"}, {"PE", "Peru"}, {"PF", "French Polynesia"}, {"PG", "Papua New Guinea"},
    {"PH", "Philippines"}, {"PK", "Pakistan"}, {"PL", "Poland"}, {"PM", "Saint Pierre and Miquelon"},
    {"PN", "Pitcairn Islands"}, {"PR", "Puerto Rico"}, {"PS", "Palestine"}, {"PT", "Portugal"}, {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Réunion"}, {"RO", "Romania"}, {"RS", "Serbia"}, {"RU", "Russia"}, {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"}, {"SB", "Solomon Islands"}, {"SC", "Seychelles"}, {"SD", "Sudan"}, {"SE", "Sweden"},
    {"SG", "Singapore"}, {"SH", "Saint Helena"}, {"SI", "Slovenia"}, {"SJ", "Svalbard and Jan Mayen"},
    {"SK", "Slovakia"}, {"SL", "Sierra Leone"}, {"SM", "San Marino"}, {"SN", "Senegal"}, {"SO", "Somalia"},
    {"SR", "Suriname"}, {"SS", "South Sudan"}, {"ST", "São Tomé and Príncipe"}, {"SV", "El Salvador"},
    {"SX", "Sint Maarten"}, {"SY", "Syria"}, {"SZ", "Eswatini"},
    {"TC", "Turks and Caicos Islands"}, {"TD", "Chad"}, {"TF", "French Southern Territories"}, {"TG", "Togo"},
    {"TH", "Thailand"}, {"TJ", "Tajikistan"}, {"TK", "Tokelau"}, {"TL", "Timor-Leste"}, {"TM", "Turkmenistan"},
    {"TN", "Tunisia"}, {"TO", "Tonga"}, {"TR", "Türkiye"}, {"TT", "Trinidad and Tobago"}, {"TV", "Tuvalu"},
    {"TW", "Taiwan"}, {"TZ", "Tanzania"},
    {"UA", "Ukraine"}, {"UG", "Uganda"}, {"UM", "U.S. Outlying Islands"}, {"US", "United States"},
    {"UY", "Uruguay"}, {"UZ", "Uzbekistan"},
    {"VA", "Vatican City"}, {"VC", "Saint Vincent and the Grenadines"}, {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"}, {"VI", "U.S. Virgin Islands"}, {"VN", "Vietnam"}, {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"}, {"WS", "Samoa"},
    {"YE", "Yemen"}, {"YT", "Mayotte"},
    {"ZA", "South Africa"}, {"ZM", "Zambia"}, {"ZW", "Zimbabwe"},
};

// Works like placeTable, with the code as key. The map is separate from the place map, so a
// two-letter code passed to place() finds nothing, and a Chinese name passed to country() finds
// nothing either.
const Table& countryTable() {
  static const Table t = [] {
    Table m;
    // Constructing a view from each pointer measures the literal once, here, so later lookups do
    // not scan for its end.
    for (const auto& [code, name] : kCountries) m.emplace(code, name);
    return m;
  }();
  return t;
}

// Both tables exist from process start, so lookups never race their build.
[[maybe_unused]] const bool kBuilt = (placeTable(), countryTable(), true);

}  // namespace

// Matches the complete key byte for byte, with no trimming and no partial match: 深圳 and 深圳市 are
// found, but 深圳 followed by a blank is not. The argument is only read during the call, so it may
// point into a temporary string.
std::string_view place(std::string_view chinese) {
  const Table& t = placeTable();
  auto it = t.find(chinese);
  // The empty view marks a miss and cannot be confused with a hit, because no row has an empty
  // English name. A found view refers to a literal rather than to the map or the argument, so the
  // caller may keep it.
  return it == t.end() ? std::string_view() : it->second;
}

// Case matters, since the code is compared as given: "US" gives "United States" while "us" gives
// the empty view. Callers with lower-case codes must convert them first. The returned view has the
// same lifetime as one from place().
std::string_view country(std::string_view code) {
  const Table& t = countryTable();
  auto it = t.find(code);
  return it == t.end() ? std::string_view() : it->second;
}

}  // namespace tv::ipgeo::names
