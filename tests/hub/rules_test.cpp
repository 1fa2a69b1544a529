// The pure rules of the hub client: special addresses, the package address
// rule, package names, version order and file names from URLs.
#include <gtest/gtest.h>

#include "hub/address.h"
#include "hub/packages.h"
#include "netclient/address.h"

namespace {

TEST(HubRules, SpecialAddresses) {
  struct Case {
    const char* ip;
    bool special;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.9.9.9", true},
      {"::1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"169.254.1.1", true},
      {"::ffff:169.254.1.1", true},
      {"::ffff:10.0.0.1", true},
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"ff02::1", true},
      {"224.0.0.5", true},
      {"0.0.0.0", true},
      {"::", true},
      {"not-an-ip", true},
      {"8.8.8.8", false},
      {"2001:4860::8888", false},
      {"224.0.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::net::ipIsPrivateOrSpecial(c.ip), c.special) << c.ip;
}

TEST(HubRules, PackageAddressRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // No DNS is needed for these: literals, localhost names and schemes.
  const Case cases[] = {
      {"http://[::1]/p.zip", false},
      {"http://10.0.0.5/p.zip", false},
      {"https://a.localhost/p.zip", false},
      {"http://localhost:8101/p.zip", false},
      {"http://127.0.0.1:8101/p.zip", false},
      {"ftp://8.8.8.8/p.zip", false},
      {"file:///etc/passwd", false},
      {"http://8.8.8.8/p.zip", true},
      {"  https://8.8.8.8/p.zip  ", true},
      {"not a url", false},
      {"http:///nohost", false},
  };
  auto official = tv::hub::officialOTAAllowedHosts();
  for (const auto& c : cases) {
    bool want = c.allowed;
    // A test build names its fake hub on loopback as official.
    for (const auto& h : official)
      if (std::string(c.url).find("//" + h + ":") != std::string::npos) want = true;
    EXPECT_EQ(tv::hub::isAllowedOTAPackageURL(c.url), want) << c.url;
  }
}

TEST(HubRules, PackageNamesAndVersions) {
  EXPECT_TRUE(tv::hub::otaAllowedBasename("tolvex-3.55.4.zip"));
  EXPECT_TRUE(tv::hub::otaAllowedBasename("tolvex-3.55.4.zip.part"));
  EXPECT_TRUE(tv::hub::otaAllowedBasename("../x/tolvex-3.55.4.zip"));  // reduced to its last segment
  // In turn: a version of two parts, a prefix in capitals, another product prefix, an extra
  // suffix, an empty name and a bare parent folder.
  for (const char* bad :
       {"tolvex-3.55.zip", "TOLVEX-3.55.4.zip", "other-3.55.4.zip", "tolvex-3.55.4.zip.bak", "", ".."})
    EXPECT_FALSE(tv::hub::otaAllowedBasename(bad)) << bad;
  // A backslash separates segments just like a slash, so only the last segment is joined to the
  // folder.
  auto j = tv::hub::otaSafeJoin("/srv/app", "a\\b/tolvex-1.2.3.zip");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j.value, "/srv/app/tolvex-1.2.3.zip");
  EXPECT_FALSE(tv::hub::otaSafeJoin("/srv/app", "../etc/passwd").ok());
  EXPECT_EQ(tv::hub::parseOTAVersionFromName("tolvex-1.2.3.zip.part"), "1.2.3");

  struct Cmp {
    const char *a, *b;
    int want;
  };
  // Parts compare as numbers, so 10 beats 9. Missing parts and an empty version count as zero, a
  // leading "v" and a "-beta" suffix are ignored, and a number too large for 64 bits still ranks
  // above 0.
  const Cmp cmps[] = {
      {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0}, {"1.2.3-beta", "1.2.3", 0},          {"v1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", -1}, {"", "0", 0},        {"99999999999999999999.1", "0.1", 0}};
  for (const auto& c : cmps) EXPECT_EQ(tv::hub::otaSemVerCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(HubRules, URLsAndFileNames) {
  // Parameters come out sorted by key, a pair with a blank key or value is dropped, a space is
  // written as "+", and the doubled leading slash shrinks to one.
  std::string u = tv::hub::officialHubAPIURL("//api/v1/x", {{"b", "2 3"}, {"a", "1"}, {"blank", "  "}, {" ", "v"}});
  EXPECT_EQ(u, tv::hub::hubBase() + "/api/v1/x?a=1&b=2+3");
  EXPECT_EQ(tv::hub::defaultOTAFilenameFromURL("https://h/p/tolvex-1.0.0.zip?x=1"), "tolvex-1.0.0.zip");
  // A URL without a last segment gives an empty name, so callers have to handle that result.
  EXPECT_EQ(tv::hub::defaultOTAFilenameFromURL("https://h/"), "");
  EXPECT_EQ(tv::hub::filepathBaseSafe(" a\\b\\c.zip "), "c.zip");
}

}  // namespace
