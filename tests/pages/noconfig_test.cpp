// Page behaviour before any configuration is loaded (its own process: a
// loaded configuration cannot be unloaded).
#include <gtest/gtest.h>

#include "pages/admin_csrf.h"
#include "pages/pages_fixture.h"
#include "pages/scaffold.h"
#include "session/session.h"
#include "site/home_page.h"

namespace {

using tv::pages::testing::makeRequest;

// CTest runs every test in a process of its own; a run of the whole
// executable may have loaded a configuration in an earlier test.
#define SKIP_IF_CONFIGURED() \
  if (tv::core::GetConfig()) GTEST_SKIP() << "a configuration is already loaded in this process"

TEST(NoConfigTest, PageFieldsFallBack) {
  SKIP_IF_CONFIGURED();
  ASSERT_FALSE(tv::core::GetConfig());
  struct Case {
    bool tls;
    const char* proto;
    const char* url;
  };
  // The forwarded scheme is not consulted without a configuration.
  const Case cases[] = {{false, "https", "http://h.test"}, {true, "", "https://h.test"}};
  for (const auto& c : cases) {
    auto r = makeRequest("GET", "/", {{"Host", "h.test"}, {"X-Forwarded-Proto", c.proto}});
    r.tls = c.tls;
    tv::pages::TemplateData d;
    d.CurrentPage = "docs";
    d.LogoURL = "/kept.png";
    tv::pages::setTemplateConfig(d, r);
    EXPECT_EQ(d.SiteURL, c.url);
    EXPECT_EQ(d.LogoType, "text");
    EXPECT_EQ(d.LogoText, d.SiteName);
    EXPECT_FALSE(d.SiteName.empty());
    EXPECT_EQ(d.LogoIcon, "bx-book");
    EXPECT_EQ(d.LogoIconColor, "#2563eb");
    EXPECT_EQ(d.UserLogoIconShape, "square");
    EXPECT_EQ(d.UserLogoIconSize, 28);
    EXPECT_EQ(d.UserLogoFontSize, 16);
    EXPECT_EQ(d.LogoURL, "/kept.png");
    EXPECT_TRUE(d.FooterShowDevVersion);
    EXPECT_FALSE(d.ShowCustomFooterEmbed);
    EXPECT_FALSE(d.Description.empty());
  }
}

TEST(NoConfigTest, HomepageModeAndCSRF) {
  SKIP_IF_CONFIGURED();
  EXPECT_EQ(tv::site::getHomepageMode(), "redirect");
  EXPECT_FALSE(tv::site::isHomepagePortalMode());
  tv::Error err = tv::site::saveHomepageMode("portal");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "system configuration not loaded");

  auto r = makeRequest("POST", "/admin/users", {{"Cookie", "qm_admin_token=sess"}, {"X-CSRF-Token", "x"}});
  EXPECT_EQ(tv::pages::AdminCSRFToken(r), "");
  tv::http::ResponseWriter w;
  EXPECT_FALSE(tv::pages::verifyAdminCSRF(w, r));
  EXPECT_EQ(w.body(),
            "{\"data\":{\"require_login\":true},\"message\":\"Security token unavailable. Please sign in again.\","
            "\"success\":false}\n");
}

TEST(NoConfigTest, AdminCookiesMatchNobody) {
  SKIP_IF_CONFIGURED();
  auto r = makeRequest("POST", "/login");
  tv::http::ResponseWriter w;
  tv::session::syncAdminAuthCookies(w, r, 1, "", 1, "tok", 60);
  EXPECT_EQ(w.header().values("Set-Cookie")[0], "qm_admin_token=; Path=/admin; Max-Age=0");
}

}  // namespace
