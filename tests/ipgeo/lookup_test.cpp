// Address lookups and place labels: special addresses without databases,
// region texts, both label languages, and loading the databases when they
// are missing, appear, are only partly there, or are wrong.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ipgeo/labels.h"
#include "ipgeo/lookup.h"

namespace tv::ipgeo {
namespace {

using testing::TempDir;

// Fields go in by position: country, province, city, ISP, code. Pass "" for an empty field, not
// nullptr, since a std::string cannot be built from a null pointer.
IPGeoInfo rec(const char* country, const char* province, const char* city, const char* isp, const char* code) {
  return {country, province, city, isp, code};
}

// Blanks are trimmed outside and inside the brackets, the wide U+3000 and the no-break U+00A0
// included. The last "]" closes the address, so "[a]b]" gives "a]b", and whatever follows it, such
// as ":8080", is dropped. Without a closing bracket the text comes back as it was.
TEST(IPGeoNormalize, StripsBlanksAndBrackets) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  1.2.3.4 ", "1.2.3.4"},
      {"[::1]:8080", "::1"},
      {"[ fe80::1 ]", "fe80::1"},
      {"[::1", "[::1"},
      {"[]", ""},
      {"[", "["},
      {"[a]b]", "a]b"},
      {"\u3000::1\u00a0", "::1"},
      {"", ""},
  };
  // The failure message carries the input, because the loop gives no other hint which row failed.
  for (const auto& c : cases) EXPECT_EQ(normalizeLookupIP(c.in), c.out) << c.in;
}

// Loopback and private addresses are answered without any database.
TEST(IPGeoSpecial, RecognisedWithoutDatabase) {
  struct Case {
    const char* ip;
    const char* code;  // "" when not special
  } cases[] = {
      {"127.0.0.1", "LOCAL"},
      {"127.255.0.9", "LOCAL"},
      {"::1", "LOCAL"},
      {"::ffff:127.0.0.1", "LOCAL"},
      {"10.1.2.3", "PRIVATE"},
      {"172.16.0.1", "PRIVATE"},
      {"172.31.255.255", "PRIVATE"},
      {"172.32.0.1", ""},
      {"172.15.255.255", ""},
      {"192.168.1.5", "PRIVATE"},
      {"192.169.0.1", ""},
      {"169.254.3.4", "PRIVATE"},
      {"224.0.0.5", "PRIVATE"},
      {"224.0.1.5", ""},
      {"fe80::1", "PRIVATE"},
      {"febf::1", "PRIVATE"},
      {"fec0::1", ""},
      {"fd00::1", "PRIVATE"},
      {"fc00::1", "PRIVATE"},
      {"fe00::1", ""},
      {"ff02::1", "PRIVATE"},
      {"ff12::1", "PRIVATE"},
      {"ff05::1", ""},
      {"::ffff:10.0.0.1", "PRIVATE"},
      {"0.0.0.0", ""},
      {"8.8.8.8", ""},
      {"not an ip", ""},
  };
  for (const auto& c : cases) {
    auto [info, special] = geoForSpecialIP(c.ip);
    // An empty expected code doubles as "not special", so one column serves both the flag and the
    // code.
    EXPECT_EQ(special, *c.code != '\0') << c.ip;
    EXPECT_EQ(info.Code, c.code) << c.ip;
    if (special) {
      // A special answer holds just a country text and a code; the label functions later translate
      // from the code.
      EXPECT_EQ(info.Country, std::string(c.code) == "LOCAL" ? "本地" : "内网") << c.ip;
      EXPECT_TRUE(info.Province.empty() && info.City.empty() && info.ISP.empty());
    }
  }
}

// Fields are split at "|", trimmed, and a lone "0" becomes empty, while "00" stays as text.
// Missing fields are left empty and those after the fifth are dropped: "a|b|c|d|e|f|g" keeps a to
// e.
TEST(IPGeoRegion, ParsesFields) {
  struct Case {
    const char* text;
    IPGeoInfo want;
  } cases[] = {
      {"中国|广东省|深圳市|电信|CN", rec("中国", "广东省", "深圳市", "电信", "CN")},
      {"美国|0|0|0|US", rec("美国", "", "", "", "US")},
      {" 中国 | 北京 |0", rec("中国", "北京", "", "", "")},
      {"中国", rec("中国", "", "", "", "")},
      {"a|b|c|d|e|f|g", rec("a", "b", "c", "d", "e")},
      {"0|00| 0 ||", rec("", "00", "", "", "")},
      {"", rec("", "", "", "", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIPRegion(c.text), c.want) << c.text;
}

// Labels join the non-empty country, province and city and leave out a part that repeats the one
// before it; the ISP does not appear. Repeats are judged after translation, so for SG the Chinese
// label shrinks to one part, while in English "Singapore" differs from the untranslated province
// and two parts remain. The codes LOCAL and PRIVATE replace the whole label, whatever the other
// fields say.
TEST(IPGeoLabel, ChineseAndEnglish) {
  struct Case {
    IPGeoInfo info;
    const char* zh;
    const char* en;
  } cases[] = {
      {ParseIPRegion("中国|广东省|深圳市|电信|CN"), "中国 · 广东省 · 深圳市", "China · Guangdong · Shenzhen"},
      // The Chinese texts differ; translated, the city equals the province.
      {ParseIPRegion("中国|北京|北京市|联通|CN"), "中国 · 北京 · 北京市", "China · Beijing"},
      {ParseIPRegion("美国|0|0|0|US"), "美国", "United States"},
      {ParseIPRegion("中国|广东省"), "中国 · 广东省", "China · Guangdong"},
      // Unknown code and a country name the place table lacks: Chinese in both.
      {ParseIPRegion("某国|某省|某市||QQ"), "某国 · 某省 · 某市", "某国 · 某省 · 某市"},
      {ParseIPRegion("中华人民共和国|内蒙古自治区|呼和浩特市||0"), "中华人民共和国 · 内蒙古自治区 · 呼和浩特市",
       "China · Inner Mongolia · Hohhot"},
      {ParseIPRegion("中国|香港|香港特别行政区||hk"), "中国 · 香港 · 香港特别行政区", "Hong Kong"},
      // A suffix the table does not list is stripped before the lookup.
      {ParseIPRegion("中国|广东省|深圳地区||CN"), "中国 · 广东省 · 深圳地区", "China · Guangdong · Shenzhen"},
      {ParseIPRegion("中国|内蒙古|锡林郭勒盟||CN"), "中国 · 内蒙古 · 锡林郭勒盟",
       "China · Inner Mongolia · 锡林郭勒盟"},
      {ParseIPRegion("新加坡|新加坡|新加坡||SG"), "新加坡", "Singapore · 新加坡"},
      {ParseIPRegion("||深圳市||"), "深圳市", "Shenzhen"},
      {rec("中国", "广东", "深圳", "电信", " local "), "本地", "Local"},
      {rec("", "", "", "", "PRIVATE"), "内网", "Private network"},
      {rec("", "", "", "电信", ""), "", ""},
      {IPGeoInfo{}, "", ""},
  };
  // Both languages are formatted from the same record, so a row also shows that neither call
  // depends on the other.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatGeoLabelLang("zh-cn", c.info), c.zh) << c.zh;
    EXPECT_EQ(FormatGeoLabelLang("en", c.info), c.en) << c.en;
  }
}

// English needs "en" by itself or followed by "-" or "_", after trimming and ignoring case.
// "english" and "enx" start with the same letters but have no separator there, and any other
// language, "fr" included, gets the Chinese labels.
TEST(IPGeoLabel, LanguageChoice) {
  for (const char* en : {"en", "EN", " en_US ", "en-gb", "En-Us"}) EXPECT_TRUE(preferEnglishGeo(en)) << en;
  for (const char* zh : {"english", "zh-cn", "", "e", "fr", "enx"}) EXPECT_FALSE(preferEnglishGeo(zh)) << zh;
}

// Tries all 676 two-letter codes and counts those that get a name.
TEST(IPGeoLabel, CountryTableHoldsEveryAssignedCode) {
  int known = 0;
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      IPGeoInfo info;
      // The country text stays empty, so a name found here can come from the code alone and not
      // from the place table.
      info.Code = std::string{a, b};
      if (!englishCountryName(info).empty()) ++known;
    }
  }
  // An exact count fails both when a row is lost and when a code too many is added; the rows below
  // then check single names.
  EXPECT_EQ(known, 249);
  // Pairs such as KR and KP or CD and CG are easy to swap without changing the count, and names
  // with accents check that the UTF-8 bytes survive.
  struct Case {
    const char* code;
    const char* name;
  } rows[] = {{"US", "United States"}, {"GB", "United Kingdom"},
              {"KR", "South Korea"},   {"KP", "North Korea"},
              {"CD", "Congo (DRC)"},   {"CG", "Congo"},
              {"TW", "Taiwan"},        {"TR", "Türkiye"},
              {"CI", "Côte d'Ivoire"}, {"UM", "U.S. Outlying Islands"},
              {"AX", "Åland Islands"}, {"MK", "North Macedonia"},
              {"VA", "Vatican City"},  {"CZ", "Czechia"}};
  for (const auto& r : rows) {
    IPGeoInfo info;
    info.Code = r.code;
    EXPECT_EQ(englishCountryName(info), r.name);
  }
}

// Long and short forms must give the same name, as with 广西壮族自治区 and 广西. A place the table lacks
// comes back unchanged, and a text that is nothing but a suffix, "市", is not stripped down to an
// empty name. "0" and blanks mean no place.
TEST(IPGeoLabel, PlaceNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"广西壮族自治区", "Guangxi"},
      {"广西", "Guangxi"},
      {"新疆维吾尔自治区", "Xinjiang"},
      {"宁夏回族自治区", "Ningxia"},
      {"澳门特别行政区", "Macao"},
      {"西安市", "Xi'an"},
      {" 本地 ", "Local"},
      {"内网", "Private network"},
      {"0", ""},
      {"  ", ""},
      {"市", "市"},
      {"火星", "火星"},
  };
  for (const auto& c : cases) EXPECT_EQ(englishPlaceName(c.in), c.out) << c.in;
  // Comparison ignores outer blanks and ASCII case; a label uses this kind of match to tell that
  // two parts are the same place.
  EXPECT_TRUE(geoLabelEqualFold(" Beijing", "BEIJING "));
}

// The configured path is trimmed first; if nothing remains, the default takes its place. A
// relative path is joined to the base and "." and ".." are resolved: " db/../x.xdb " under
// /srv/app becomes /srv/app/x.xdb. An absolute path ignores the base, and an empty base leaves the
// result relative.
TEST(IPGeoPaths, Resolve) {
  struct Case {
    const char* base;
    const char* configured;
    const char* want;
  } cases[] = {
      {"/srv/app", " db/../x.xdb ", "/srv/app/x.xdb"},
      {"/srv/app", "/abs//dir/./v4.xdb", "/abs/dir/v4.xdb"},
      {"/srv/app", "  ", "/srv/app/data/ip2region/ip2region_v4.xdb"},
      {"/srv/app/", "./data//v4.xdb", "/srv/app/data/v4.xdb"},
      {"", "data//a/../v4.xdb", "data/v4.xdb"},
      {"", "", "data/ip2region/ip2region_v4.xdb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveIPGeoXdbPath(c.base, c.configured, kDefaultV4XdbPath), c.want) << c.configured;
  }
}

struct Labels {
  std::string zh, en;
};
// Looks up once and formats twice, so both labels describe the same answer. The result depends on
// the searcher that the latest successful InitIPGeo left in place.
Labels labelsOf(const char* address) {
  IPGeoInfo info = LookupIPGeo(address);
  return {FormatGeoLabelLang("zh-cn", info), FormatGeoLabelLang("en", info)};
}

// Loading follows the files: none, both, one, a wrong one, a cut one.
TEST(IPGeoInit, FollowsTheFiles) {
  TempDir dir;
  // These are the default paths relative to the base folder, which is why the calls below can pass
  // "" for both files.
  const std::string v4 = "data/ip2region/ip2region_v4.xdb", v6 = "data/ip2region/ip2region_v6.xdb";

  ::testing::internal::CaptureStderr();
  // Missing files are reported in the log but are not an error, so a program without databases can
  // still start.
  ASSERT_TRUE(InitIPGeo(dir.path(), "", "").ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ip2region v4 xdb 未找到，IPv4 归属地不可用: " + dir.file(v4) + " ("), std::string::npos) << log;
  EXPECT_NE(log.find("ip2region v6 xdb 未找到"), std::string::npos);
  EXPECT_NE(log.find("ip2region v4/v6 均未加载"), std::string::npos);
  EXPECT_TRUE(LookupIPGeo("113.88.1.7").empty());
  EXPECT_EQ(labelsOf("113.88.1.7").zh, "");
  // Special addresses are answered before any database is needed, even while ordinary ones find
  // nothing.
  EXPECT_EQ(labelsOf("192.168.1.5").zh, "内网");
  EXPECT_EQ(labelsOf("[::1]:8080").en, "Local");

  // The files appear; the next load picks them up.
  dir.write(v4, testing::v4Fixture().build());
  dir.write(v6, testing::v6Fixture().build());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(InitIPGeo(dir.path(), "", "", true).ok());
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ipgeo] ip2region v4+v6 ready: v4=" + dir.file(v4) + " v6=" + dir.file(v6)), std::string::npos)
      << log;
  struct Case {
    const char* address;
    const char* zh;
    const char* en;
  } cases[] = {
      {"113.88.1.7", "中国 · 广东省 · 深圳市", "China · Guangdong · Shenzhen"},
      {" ::ffff:113.88.1.7 ", "中国 · 广东省 · 深圳市", "China · Guangdong · Shenzhen"},
      {"[240e:3b0::1]:443", "中国 · 广东省 · 深圳市", "China · Guangdong · Shenzhen"},
      {"123.115.4.4", "中国 · 北京 · 北京市", "China · Beijing"},
      {"8.8.8.8", "美国", "United States"},
      {"1.0.0.1", "", ""},  // zero-length record
      {"192.168.1.5", "内网", "Private network"},
      {"[::1]:8080", "本地", "Local"},
      {"127.0.0.1", "本地", "Local"},
      {"", "", ""},
      {"   ", "", ""},
      {"1.2.3.4:80", "", ""},
      {"garbage", "", ""},
  };
  for (const auto& c : cases) {
    Labels l = labelsOf(c.address);
    EXPECT_EQ(l.zh, c.zh) << c.address;
    EXPECT_EQ(l.en, c.en) << c.address;
  }

  // A wrong file is an error, and the previous searcher keeps serving.
  std::string v6AsV4 = dir.file(v6);
  // The IPv6 file is handed over as an absolute path in the IPv4 place; the header check notices
  // the other family.
  Error wrong = InitIPGeo(dir.path(), v6AsV4, "");
  ASSERT_FALSE(wrong.ok());
  // The message is matched letter for letter, so a change of its wording must be made here too.
  EXPECT_NE(wrong.message().find("ip verison not match"), std::string::npos) << wrong.message();
  std::string good = testing::v4Fixture().build();
  // IPv4 records are 14 bytes each and end the file, so taking off 30 bytes removes two whole
  // records and cuts into a third.
  dir.write("cut.xdb", good.substr(0, good.size() - 30));
  Error cut = InitIPGeo(dir.path(), "cut.xdb", "");
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.message().find("corrupt xdb file " + dir.file("cut.xdb")), std::string::npos) << cut.message();
  // Two loads have failed by now, and the answer still comes from the searcher loaded before them.
  EXPECT_EQ(labelsOf("113.88.1.7").en, "China · Guangdong · Shenzhen");

  // Only the IPv6 file: IPv4 addresses find nothing, IPv6 ones still do.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(InitIPGeo(dir.path(), "missing.xdb", "", true).ok());
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ipgeo] ip2region v6 ready (v4 off): " + dir.file(v6)), std::string::npos) << log;
  EXPECT_TRUE(LookupIPGeo("113.88.1.7").empty());
  EXPECT_EQ(labelsOf("240e:3b0::1").zh, "中国 · 广东省 · 深圳市");
  EXPECT_EQ(labelsOf("10.0.0.1").zh, "内网");

  // Both gone again: the searcher is cleared.
  ASSERT_TRUE(InitIPGeo(dir.path(), "missing.xdb", "missing6.xdb").ok());
  // A missing file is not a failure like a wrong one: the load succeeds, and having nothing to
  // serve it drops the old searcher instead of keeping it.
  EXPECT_TRUE(LookupIPGeo("240e:3b0::1").empty());
}

// Reloads swap the searcher while lookups run; lookups always see a whole one.
TEST(IPGeoInit, ReloadDuringLookups) {
  TempDir dir;
  dir.write("v4.xdb", testing::v4Fixture().build());
  ASSERT_TRUE(InitIPGeo(dir.path(), "v4.xdb", "none.xdb").ok());
  // Readers loop until stop is set, so the reloads are sure to overlap with lookups and not run
  // after them.
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // A moment without a searcher would give an empty city, which also counts as wrong.
        // Counting in an atomic keeps the checks themselves on the main thread.
        if (LookupIPGeo("113.88.1.7").City != "深圳市") wrong.fetch_add(1);
      }
    });
  }
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(InitIPGeo(dir.path(), "v4.xdb", "none.xdb").ok());
  (void)::testing::internal::GetCapturedStderr();
  // Must be set before the joins, or the readers would never leave their loops.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tv::ipgeo
