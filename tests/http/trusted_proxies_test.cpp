/*
 * Builds lists of addresses and CIDR ranges and asks them whether textual addresses belong. A list
 * comes from the default constructor, from none() or from parse(), whose result has to pass ok()
 * before value is read.
 */
#include "http/trusted_proxies.h"

#include <gtest/gtest.h>

namespace {

using tv::http::TrustedProxies;

TEST(TrustedProxies, DefaultIsLoopback) {
  TrustedProxies t;
  for (const char* ip : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1", " 127.0.0.1 "}) {
    EXPECT_TRUE(t.contains(ip)) << ip;
  }
  for (const char* ip : {"10.0.0.1", "::2", "", "localhost", "127.0.0.1:80", "[::1]"}) {
    EXPECT_FALSE(t.contains(ip)) << ip;
  }
  // Parsing no entries falls back to loopback; a list that trusts nobody has to come from none().
  auto empty = TrustedProxies::parse({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.contains("127.0.0.1"));
  EXPECT_FALSE(TrustedProxies::none().contains("127.0.0.1"));
}

TEST(TrustedProxies, RangesAndSingleAddresses) {
  auto t = TrustedProxies::parse({"10.0.0.0/8", "192.0.2.7", "2001:db8::/32", " 172.16.0.0/12 "});
  ASSERT_TRUE(t.ok()) << t.err.message();
  const std::pair<const char*, bool> cases[] = {
      {"10.1.2.3", true},    {"::ffff:10.1.2.3", true}, {"11.0.0.1", false},    {"192.0.2.7", true},
      {"192.0.2.8", false},  {"2001:db8:1::5", true},   {"2001:db9::1", false}, {"172.31.255.255", true},
      {"172.32.0.0", false}, {"127.0.0.1", false},  // an explicit list replaces loopback
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(t.value.contains(ip), want) << ip;
  auto all = TrustedProxies::parse({"0.0.0.0/0"});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all.value.contains("203.0.113.9"));
  EXPECT_FALSE(all.value.contains("2001:db8::1"));  // an IPv4 range covers IPv4 only
}

TEST(TrustedProxies, AnInvalidEntryFailsTheList) {
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "host.example", "10.0.0.0/8x", ""}) {
    auto t = TrustedProxies::parse({"192.0.2.1", bad});
    EXPECT_FALSE(t.ok()) << bad;
  }
}

}  // namespace
