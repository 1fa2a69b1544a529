/*
 * Checks how a request's client address, scheme and host are derived from its peer address and
 * forwarding headers. The headers are believed only when the peer is in the trusted proxy list,
 * which is process-wide state: it can be set explicitly, reset to loopback, or taken from the
 * loaded configuration. Tests that depend on the list therefore bring it into a known state first,
 * and the two that install other ranges reset it at the end.
 */
#include "session/clientip.h"

#include <gtest/gtest.h>

#include "pages/pages_fixture.h"

namespace {

using tv::pages::testing::makeRequest;
using tv::session::getClientIP;

// The peer is written after makeRequest so that it replaces whatever address the helper set.
// Callers pass host:port with IPv6 in brackets, or an empty string for an unknown peer.
tv::http::Request fromPeer(const std::string& peer,
                           std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  auto r = makeRequest("GET", "/", headers);
  r.remoteAddr = peer;
  return r;
}

TEST(ClientIPTest, LocalAddresses) {
  struct Case {
    const char* ip;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {" 127.0.0.1 ", true}, {"127.8.9.10", true},   {"::1", true},  {"localhost", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.5", false},   {"192.168.1.1", false}, {"::2", false}, {"", false},
      {"1270.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::session::isLocalIP(c.ip), c.local) << c.ip;
}

TEST(ClientIPTest, RemoteHost) {
  struct Case {
    const char* addr;
    const char* host;
  };
  // Brackets go only together with a port: "[::1]:7778" gives ::1, while "[::1]" comes back as it
  // is. A bare ::1 must not lose its last group to the port split.
  const Case cases[] = {
      {"192.0.2.1:5555", "192.0.2.1"},
      {"[::1]:7778", "::1"},
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
      {"[::1]", "[::1]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::session::splitRemoteHost(c.addr), c.host) << c.addr;
}

// Behind the default trusted proxy (loopback) the forwarding headers count.
TEST(ClientIPTest, BehindATrustedProxy) {
  tv::session::ResetTrustedProxies();
  struct Case {
    std::string xff, realIP, cf;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1, 203.0.113.9", "", "", "203.0.113.9"},
      {"127.0.0.1", "", "", "127.0.0.1"},
      {"10.0.0.5", "", "", "10.0.0.5"},
      // Entries left of the right-most untrusted one are the client's own claims.
      {"198.51.100.66, 203.0.113.9", "", "", "203.0.113.9"},
      {"203.0.113.9, 127.0.0.1", "", "", "203.0.113.9"},
      {" , 203.0.113.9 , ", "", "", "203.0.113.9"},
      {"", "127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"", "10.0.0.5", "203.0.113.7", "10.0.0.5"},
      {"", "", "10.0.0.5", "10.0.0.5"},
      {"", "localhost", "", "127.0.0.1"},
      // Something that is no address ends the chain; the next header decides.
      {"203.0.113.9, garbage", "198.51.100.2", "", "198.51.100.2"},
      {"", "not-an-ip", "", "127.0.0.1"},
      {"2001:db8::1", "", "", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    auto r = fromPeer("127.0.0.1:41000");
    // An empty string in the table means that the header is absent, not that it is present with an
    // empty value.
    if (!c.xff.empty()) r.header.add("X-Forwarded-For", c.xff);
    if (!c.realIP.empty()) r.header.add("X-Real-IP", c.realIP);
    if (!c.cf.empty()) r.header.add("CF-Connecting-IP", c.cf);
    EXPECT_EQ(getClientIP(r), c.want) << c.xff << " | " << c.realIP << " | " << c.cf;
  }
  // An IPv6 loopback peer and a v4-mapped loopback peer are trusted too.
  for (const char* peer : {"[::1]:41000", "[::ffff:127.0.0.1]:41000"}) {
    auto r = fromPeer(peer, {{"X-Forwarded-For", "203.0.113.9"}});
    EXPECT_EQ(getClientIP(r), "203.0.113.9") << peer;
  }
}

// From any other peer the headers are the client's own words and ignored.
TEST(ClientIPTest, DirectClientsCannotForgeTheirAddress) {
  tv::session::ResetTrustedProxies();
  // Each header claims a different address, so a failure shows which one was believed.
  auto r =
      fromPeer("192.0.2.1:5555",
               {{"X-Forwarded-For", "203.0.113.9"}, {"X-Real-IP", "203.0.113.8"}, {"CF-Connecting-IP", "203.0.113.7"}});
  EXPECT_EQ(getClientIP(r), "192.0.2.1");
  EXPECT_EQ(getClientIP(fromPeer("[2001:db8::5]:443")), "2001:db8::5");
  EXPECT_EQ(getClientIP(fromPeer("")), "");
}

// The scheme and host the site builds its own absolute URLs from: the
// forwarded ones only from a trusted proxy, and a forwarded host only when it
// is a plain host[:port].
TEST(ClientIPTest, ForwardedSchemeAndHostOnlyFromTrustedProxies) {
  tv::session::ResetTrustedProxies();
  struct Case {
    const char* peer;
    const char* proto;
    const char* fwdHost;
    const char* scheme;
    const char* host;
  };
  // In both headers the first element of a list counts, the opposite end from X-Forwarded-For:
  // "HTTPS, http" gives https, in lower case, and "docs.example:8443, inner:7778" gives
  // docs.example:8443.
  const Case cases[] = {
      {"127.0.0.1:1", "https", "docs.example", "https", "docs.example"},
      {"127.0.0.1:1", "HTTPS, http", "docs.example:8443, inner:7778", "https", "docs.example:8443"},
      {"127.0.0.1:1", "", "[2001:db8::1]:8080", "http", "[2001:db8::1]:8080"},
      {"127.0.0.1:1", "http", "", "http", "site.test:7778"},
      // Not a host: the request's Host stays.
      {"127.0.0.1:1", "", "evil.example/path", "http", "site.test:7778"},
      {"127.0.0.1:1", "", "user@evil.example", "http", "site.test:7778"},
      {"127.0.0.1:1", "", "a b", "http", "site.test:7778"},
      // A direct client's claims are ignored.
      {"192.0.2.1:5555", "https", "evil.example", "http", "site.test:7778"},
      {"[2001:db8::5]:443", "https", "evil.example", "http", "site.test:7778"},
  };
  for (const auto& c : cases) {
    auto r = fromPeer(c.peer);
    // A Host found in no forwarded header makes the fallback recognisable: site.test:7778 in a
    // result means the forwarded host was not used.
    r.host = "site.test:7778";
    if (*c.proto) r.header.add("X-Forwarded-Proto", c.proto);
    if (*c.fwdHost) r.header.add("X-Forwarded-Host", c.fwdHost);
    EXPECT_EQ(tv::session::requestScheme(r), c.scheme) << c.peer << " " << c.proto;
    EXPECT_EQ(tv::session::requestHost(r), c.host) << c.peer << " " << c.fwdHost;
  }
}

TEST(ClientIPTest, ConfiguredProxyRanges) {
  ASSERT_TRUE(tv::session::SetTrustedProxies({"10.0.0.0/8", "2001:db8::/32"}).ok());
  auto viaLan = fromPeer("10.1.2.3:80", {{"X-Forwarded-For", "203.0.113.9, 10.9.9.9"}});
  EXPECT_EQ(getClientIP(viaLan), "203.0.113.9");
  // Loopback is no longer trusted.
  auto viaLoop = fromPeer("127.0.0.1:80", {{"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(getClientIP(viaLoop), "127.0.0.1");
  EXPECT_TRUE(tv::session::isTrustedProxy("2001:db8:1::1"));
  EXPECT_FALSE(tv::session::isTrustedProxy("11.0.0.1"));

  // An IPv4 prefix length ends at 32 and an IPv6 one at 128, so /33 and /129 are refused, as is a
  // slash with no length behind it.
  for (const char* bad : {"10.0.0.0/33", "nonsense", "::/129", "10.0.0.0/"}) {
    EXPECT_FALSE(tv::session::SetTrustedProxies({bad}).ok()) << bad;
  }
  EXPECT_TRUE(tv::session::isTrustedProxy("10.0.0.1"));  // unchanged after a failure
  tv::session::ResetTrustedProxies();
  EXPECT_TRUE(tv::session::isTrustedProxy("127.0.0.1"));
  EXPECT_FALSE(tv::session::isTrustedProxy("10.0.0.1"));
}

TEST(ClientIPTest, OverlongHeaderIsIgnored) {
  tv::session::ResetTrustedProxies();
  // Each round adds 13 characters, so the loop stops at 5005 after 385 rounds. The entries are
  // usable addresses, which leaves the length as the reason for falling back to the peer.
  std::string xff;
  while (xff.size() < 5000) xff += "203.0.113.9, ";
  auto r = fromPeer("127.0.0.1:1", {{"X-Forwarded-For", xff}});
  EXPECT_EQ(getClientIP(r), "127.0.0.1");
}

// The pages fixture supplies loadConfig, needed here to install a new configuration between
// lookups.
class ConfiguredProxiesTest : public tv::pages::testing::PagesTest {};

// server.trusted_proxies governs from the first load and follows every new
// configuration; an explicit list wins until the next one.
TEST_F(ConfiguredProxiesTest, FollowTheConfiguration) {
  // The same two requests serve all the steps, so a changed answer comes from the changed proxy
  // list and not from the request.
  auto viaLan = fromPeer("10.1.2.3:80", {{"X-Forwarded-For", "203.0.113.9"}});
  auto viaLoop = fromPeer("127.0.0.1:80", {{"X-Forwarded-For", "203.0.113.9"}});
  struct Case {
    const char* config;
    const char* lan;   // the client address seen through 10.1.2.3
    const char* loop;  // and through 127.0.0.1
    bool logged;       // the list is refused with a log line
  } cases[] = {
      {R"({"server": {"trusted_proxies": ["10.0.0.0/8"]}})", "203.0.113.9", "127.0.0.1", false},
      {R"({"server": {"trusted_proxies": []}})", "10.1.2.3", "203.0.113.9", false},
      {R"({"server": {"trusted_proxies": ["10.0.0.0/8", "::1", "127.0.0.1"]}})", "203.0.113.9", "203.0.113.9", false},
      {R"({"server": {"trusted_proxies": ["10.0.0.0/8", "not a range"]}})", "10.1.2.3", "203.0.113.9", true},
      {R"({})", "10.1.2.3", "203.0.113.9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    // The capture starts after loadConfig, so the expected log line has to come from the lookups:
    // a new list is taken up when an address is asked for.
    testing::internal::CaptureStderr();
    EXPECT_EQ(getClientIP(viaLan), c.lan);
    EXPECT_EQ(getClientIP(viaLoop), c.loop);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("server.trusted_proxies ignored") != std::string::npos, c.logged) << logged;
  }

  loadConfig(R"({"server": {"trusted_proxies": ["10.0.0.0/8"]}})");
  ASSERT_TRUE(tv::session::SetTrustedProxies({"192.0.2.0/24"}).ok());
  EXPECT_EQ(getClientIP(viaLan), "10.1.2.3");  // the explicit list, not the configuration's
  // The text equals that of the earlier load, so it is the load itself that ends the explicit
  // list, not a difference in content.
  loadConfig(R"({"server": {"trusted_proxies": ["10.0.0.0/8"]}})");
  EXPECT_EQ(getClientIP(viaLan), "203.0.113.9");  // a new configuration governs again
  tv::session::ApplyConfiguredTrustedProxies();
  EXPECT_EQ(getClientIP(viaLan), "203.0.113.9");
  tv::session::ResetTrustedProxies();
}

class ProxyWarningTest : public tv::pages::testing::PagesTest {};

TEST_F(ProxyWarningTest, LoggedOnceWithDebugOn) {
  tv::session::ResetTrustedProxies();
  // The once-only flag is process-wide. Without this reset a warning logged by an earlier test
  // would fail the checks on it below.
  tv::session::detail::resetProxyWarningForTesting();
  loadConfig(R"({"app": {"debug": false}})");
  auto quiet = fromPeer("127.0.0.1:1", {{"Host", "docs.example.com"}});
  EXPECT_FALSE(tv::session::shouldWarnProxyIP(quiet, "127.0.0.1"));

  loadConfig(R"({"app": {"debug": true}})");
  struct Case {
    std::string host;
    bool warn;
  };
  // With debug on, a local client address needs a sign of a proxy before it is worth a warning: a
  // Host that is not local, or a forwarding header as in the proxied request below. The port does
  // not matter, and an empty Host is no sign.
  const Case cases[] = {{"docs.example.com", true},
                        {"DOCS.example.com:7778", true},
                        {"localhost:7778", false},
                        {"127.0.0.1", false},
                        {"", false}};
  for (const auto& c : cases) {
    auto r = fromPeer("127.0.0.1:1", {{"Host", c.host}});
    EXPECT_EQ(tv::session::shouldWarnProxyIP(r, "127.0.0.1"), c.warn) << c.host;
  }
  auto proxied = fromPeer("127.0.0.1:1", {{"Host", "localhost"}, {"X-Real-IP", "127.0.0.1"}});
  EXPECT_TRUE(tv::session::shouldWarnProxyIP(proxied, "127.0.0.1"));
  EXPECT_FALSE(tv::session::shouldWarnProxyIP(proxied, "192.0.2.1"));

  // Asking shouldWarnProxyIP does not use up the single warning; the first getClientIP below does.
  EXPECT_FALSE(tv::session::detail::proxyWarningLogged());
  auto r = fromPeer("127.0.0.1:1", {{"Host", "docs.example.com"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(getClientIP(r), "127.0.0.1");
  EXPECT_EQ(getClientIP(r), "127.0.0.1");
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tv::session::detail::proxyWarningLogged());
  size_t first = logged.find("[getClientIP] warn: local IP 127.0.0.1;");
  ASSERT_NE(first, std::string::npos) << logged;
  // Two lookups must leave one line, so a search starting just past the first hit has to find
  // nothing.
  EXPECT_EQ(logged.find("[getClientIP]", first + 1), std::string::npos) << logged;
}

}  // namespace
