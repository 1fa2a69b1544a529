/*
 * Checks how the product's identity is worked out from build values and maker settings: first on
 * Identity objects built from local values, then through the global getters of the running build.
 * The helpers maker() and stock() supply a consistent first brand, and the tests change one or
 * more values to see which are replaced, kept or derived. The address helpers, which pick the hub
 * and append a source parameter, are tested with tables of input and expected output.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/identity.h"

namespace {

namespace d = tv::core::identity_detail;

// Filled by position, with the team, address and host of the first brand at the front. The
// addresses end in a slash on purpose: the getters are expected to return them without it.
d::MakerSettings maker() {
  return d::MakerSettings{"Maker Team",           "https://maker.test/", "maker.test",
                          "https://second.test/", "second.test",         "https://hub.maker.test/"};
}

// Apart from the code, these are the first brand's own values, so a test that passes another code
// sees which of them count as replaceable.
d::BuildValues stock(const std::string& code) {
  d::MakerSettings m = maker();
  return d::BuildValues{code, "Tolvex", "Brenholt", m.team, m.url, m.host, "en"};
}

TEST(Identity, FirstBrand) {
  d::Identity id(stock("tolvex"), maker());
  EXPECT_FALSE(id.IsPelko());
  EXPECT_EQ(id.ProductCode(), "tolvex");
  EXPECT_EQ(id.ProductName(), "Tolvex");
  EXPECT_EQ(id.ProductDisplayName(), "Tolvex");
  EXPECT_EQ(id.BrandName(), "Brenholt");
  EXPECT_EQ(id.BrandTeam(), "Maker Team");
  EXPECT_EQ(id.BrandURL(), "https://maker.test");
  EXPECT_EQ(id.BrandHost(), "maker.test");
  EXPECT_EQ(id.DefaultLocale(), "en");
  EXPECT_EQ(id.DefaultSiteName(), "Tolvex");
  // The slash trimmed from the address is put back before the query, and the source is the product
  // code.
  EXPECT_EQ(id.OfficialLinkURL(), "https://maker.test/?utm_source=tolvex");
  EXPECT_EQ(id.ProductDetailURL(), "https://maker.test/product-detail?id=tolvex&utm_source=tolvex");
  auto info = id.BrandInfoMap();
  // Counted before the lookups below, because operator[] on a map adds a key that is missing.
  EXPECT_EQ(info.size(), 8u);
  EXPECT_EQ(info["generator"], "powered by maker.test");
  EXPECT_EQ(info["brand_url"], "https://maker.test/?utm_source=tolvex");
  EXPECT_EQ(info["product_name"], "Tolvex");
}

TEST(Identity, SecondBrandSwitchesStockValues) {
  // The code is trimmed and lower-cased before it is compared, so " PELKO " selects the second
  // brand.
  d::Identity id(stock(" PELKO "), maker());
  EXPECT_TRUE(id.IsPelko());
  EXPECT_EQ(id.ProductCode(), "pelko");
  EXPECT_EQ(id.ProductName(), "Orvane文档系统");
  EXPECT_EQ(id.ProductDisplayName(), "Orvane文档系统(pelko)");
  EXPECT_EQ(id.BrandName(), "Orvane");
  EXPECT_EQ(id.BrandTeam(), "Orvane");
  EXPECT_EQ(id.BrandURL(), "https://second.test");
  EXPECT_EQ(id.BrandHost(), "second.test");
  // The stock "en" gives way to the second brand's locale; the "FR" further down is not stock, so
  // it is kept and only lower-cased.
  EXPECT_EQ(id.DefaultLocale(), "zh-cn");
  EXPECT_EQ(id.DefaultSiteName(), "Orvane文档(Pelko)");

  // Values that are not the first brand's stock ones stay.
  d::BuildValues own{"pelko", "Own Name", "Own Brand", "Own Team", "https://own.test/", "", "FR"};
  d::Identity o(own, maker());
  EXPECT_EQ(o.ProductName(), "Own Name");
  EXPECT_EQ(o.BrandName(), "Own Brand");
  EXPECT_EQ(o.BrandTeam(), "Own Team");
  EXPECT_EQ(o.BrandURL(), "https://own.test");
  EXPECT_EQ(o.BrandHost(), "second.test");  // an empty host is a stock value too
  EXPECT_EQ(o.DefaultLocale(), "fr");
}

TEST(Identity, TeamAndHostRules) {
  struct Case {
    const char* code;
    const char* team;
    const char* want;
  };
  // An empty team, the brand name and the maker's team count as stock and yield the team of the
  // selected brand; "Docs Crew" is kept under both codes.
  const Case cases[] = {
      {"tolvex", "", "Maker Team"},    {"tolvex", "Brenholt", "Maker Team"}, {"tolvex", "Docs Crew", "Docs Crew"},
      {"pelko", "Brenholt", "Orvane"}, {"pelko", "Maker Team", "Orvane"},    {"pelko", "Docs Crew", "Docs Crew"},
  };
  for (const auto& c : cases) {
    d::BuildValues v = stock(c.code);
    v.brand_team = c.team;
    EXPECT_EQ(d::Identity(v, maker()).BrandTeam(), c.want) << c.code << "/" << c.team;
  }

  d::BuildValues v = stock("tolvex");
  v.brand_host = "";
  v.brand_url = "http://docs.example.org/path/";
  // For the first brand an empty host is taken from the brand address, without scheme and path.
  // The second brand above uses its own host instead.
  EXPECT_EQ(d::Identity(v, maker()).BrandHost(), "docs.example.org");
  v.brand_url = "";
  // With the address blank as well, both the address and the host fall back to the maker's.
  d::Identity blankURL(v, maker());
  EXPECT_EQ(blankURL.BrandURL(), "https://maker.test");
  EXPECT_EQ(blankURL.BrandHost(), "maker.test");
  EXPECT_EQ(d::Identity(d::BuildValues{"tolvex", "", "", "", "", "", ""}, maker()).ProductName(), "Tolvex");
}

TEST(Identity, HubBaseURL) {
  struct Case {
    const char* code;
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"tolvex", "https://maker.test/", "https://hub.maker.test"},
      {" PELKO ", "https://maker.test", "https://second.test"},
      {"wjdocs", "https://maker.test", "https://second.test"},
      {"tolvex", "https://www.second.test/", "https://second.test"},
      {"", "", "https://hub.maker.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::ResolveHubBaseURL(c.code, c.url, maker()), c.want) << c.code << " " << c.url;
}

TEST(Identity, AppendUTMSource) {
  struct Case {
    const char* url;
    const char* source;
    const char* want;
  };
  // An old utm_source is replaced and the parameters are sorted, so b=2&utm_source=old&a=1 becomes
  // a=1&b=2&utm_source=s, with the fragment kept last. The source is trimmed, lower-cased and
  // encoded ("a b" gives a+b). An empty source only trims trailing slashes, and a blank address
  // gives an empty string.
  const Case cases[] = {
      {"https://brenholt.example", "Tolvex", "https://brenholt.example/?utm_source=tolvex"},
      {"brenholt.example", "tolvex", "brenholt.example/?utm_source=tolvex"},
      {"brenholt.example/", "a b", "brenholt.example/?utm_source=a+b"},
      {"x.test?a=1", " Src ", "x.test?a=1&utm_source=src"},
      {"https://x.test/p?b=2&utm_source=old&a=1#top", "s", "https://x.test/p?a=1&b=2&utm_source=s#top"},
      {"https://x.test:8080/docs/", "s", "https://x.test:8080/docs/?utm_source=s"},
      {"https://x.test///", "", "https://x.test"},
      {"  ", "s", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::core::AppendUTMSource(c.url, c.source), c.want) << c.url;
}

TEST(Identity, ThisBuild) {
  // The default build carries the first brand.
  EXPECT_FALSE(tv::core::IsPelko());
  EXPECT_EQ(tv::core::GetProductCode(), "tolvex");
  EXPECT_EQ(tv::core::GetDefaultLocale(), "en");
  auto v = tv::core::GetFullVersionInfo();
  // The version and release time are literals, so a new release has to change them here as well.
  EXPECT_EQ(v["version"], "3.55.4");
  EXPECT_EQ(v["release_time"], "20261118");
  EXPECT_EQ(v["product_code"], "tolvex");
  EXPECT_EQ(v.size(), 10u);

  // This sets state of the whole process, unlike the local Identity objects above.
  tv::core::SetOfficialBrand(tv::core::GetProductCode(), tv::core::GetBrandURL());
  EXPECT_FALSE(tv::core::GetHubBaseURL().empty());
  EXPECT_NE(tv::core::GetHubBaseURL().back(), '/');
}

}  // namespace
