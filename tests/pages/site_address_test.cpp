// The site's absolute address: admin.site_url once it is set, whatever the
// request's Host and forwarding headers say; the request's scheme and host
// (forwarded ones only from a trusted proxy) while it is empty.
#include "pages/site_address.h"

#include <gtest/gtest.h>

#include "pages/pages_fixture.h"
#include "pages/scaffold.h"
#include "session/clientip.h"

namespace {

using tv::pages::testing::makeRequest;
using tv::pages::testing::PagesTest;

TEST(SiteBaseFromSetting, OnlyAnHTTPAddressWithAHost) {
  struct Case {
    const char* setting;
    const char* want;
  } cases[] = {
      {"https://docs.example.org/", "https://docs.example.org"},
      {"  HTTPS://docs.example.org  ", "https://docs.example.org"},
      {"http://docs.example.org:8080", "http://docs.example.org:8080"},
      {"https://example.org/docs/", "https://example.org/docs"},
      {"https://example.org//", "https://example.org"},
      {"https://user:pass@example.org/?q=1#top", "https://example.org"},
      {"https://[2001:db8::1]:8443/", "https://[2001:db8::1]:8443"},
      {"", ""},
      {"docs.example.org", ""},
      {"ftp://docs.example.org/", ""},
      {"https:///path", ""},
      {"https://docs.example.org/\r\nX: y", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::pages::siteBaseFromSetting(c.setting), c.want) << c.setting;
}

class SiteAddress : public PagesTest {};

// A client that names another host, or says it used https, through the
// trusted proxy in front (loopback here) or straight from outside.
TEST_F(SiteAddress, TheSettingDecidesOnceSetTheRequestOnlyWhileEmpty) {
  tv::session::ResetTrustedProxies();
  constexpr const char* kProxy = "127.0.0.1:40000";
  constexpr const char* kClient = "192.0.2.10:40000";
  struct Case {
    const char* peer;
    const char* host;
    const char* proto;
    const char* forwardedHost;
    // While admin.site_url is empty: the pages' address (the Host sent) and
    // the crawler files' (a trusted proxy's forwarded host first).
    const char* sent;
    const char* forwarded;
  } cases[] = {
      {kProxy, "docs.example.org", "", "", "http://docs.example.org", "http://docs.example.org"},
      {kProxy, "evil.example", "", "", "http://evil.example", "http://evil.example"},
      {kProxy, "evil.example", "https", "", "https://evil.example", "https://evil.example"},
      {kProxy, "docs.example.org", "https", "evil.example", "https://docs.example.org", "https://evil.example"},
      {kClient, "evil.example", "https", "other.example", "http://evil.example", "http://evil.example"},
      {kProxy, "", "", "", "http://", "http://localhost"},
  };
  for (const char* setting : {"", "https://docs.example.org/"}) {
    loadConfig(std::string(R"({"admin": {"username": "root", "site_url": ")") + setting + "\"}}");
    for (const auto& c : cases) {
      auto r = makeRequest("GET", "/guide/x", {{"Host", c.host}});
      r.remoteAddr = c.peer;
      if (*c.proto) r.header.add("X-Forwarded-Proto", c.proto);
      if (*c.forwardedHost) r.header.add("X-Forwarded-Host", c.forwardedHost);
      const std::string what = std::string("setting '") + setting + "', peer " + c.peer + ", Host " + c.host +
                               ", proto " + c.proto + ", forwarded host " + c.forwardedHost;
      const std::string set = "https://docs.example.org";
      EXPECT_EQ(tv::pages::siteBaseURL(r, tv::pages::RequestHost::Sent), *setting ? set : c.sent) << what;
      EXPECT_EQ(tv::pages::siteBaseURL(r, tv::pages::RequestHost::Forwarded), *setting ? set : c.forwarded) << what;
      // The page model's address, which the document page's canonical
      // link, Open Graph and JSON-LD addresses are made from.
      tv::pages::TemplateData d;
      tv::pages::setTemplateConfig(d, r);
      EXPECT_EQ(d.SiteURL, *setting ? set : c.sent) << what;
    }
  }
}

}  // namespace
