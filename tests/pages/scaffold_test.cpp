/*
 * Checks how the fields common to all pages are filled from the configuration, the database and
 * registered callbacks, then how templates are rendered and how the home and not-found handlers
 * answer. The fixtures build on each other: ScaffoldTest adds resets of process-wide state to
 * PagesTest, and HomeTest adds a database and small templates that print fields as plain text. The
 * current database, loaded configuration, callbacks and directory cache are shared by the whole
 * process, so a test sets up what it needs before it fills or renders a page. Directory rows show
 * up on the home page only after the directory cache is refreshed.
 */
#include "pages/scaffold.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/identity.h"
#include "pages/admin_csrf.h"
#include "pages/pages_fixture.h"
#include "pages/template_fixture.h"
#include "session/clientip.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"
#include "site/home_page.h"
#include "site/kept_pages.h"
#include "site/not_found_page.h"

namespace {

using tv::pages::TemplateData;
using tv::pages::testing::makeRequest;
using tv::pages::testing::PagesTest;
using tv::pages::testing::writeTemplateTree;
using tv::pages::testing::writeText;

// The version here is what pageVersion() returns. The Version field of a page is filled from
// tv::core::kVersion instead, and SiteURLAndTexts checks both.
constexpr const char* kCore = R"({"admin": {"username": "root"}, "app": {"version": "9.9.9"}})";

// Takes further members of the "app" object as bare JSON text, without braces. With
// "logo_icon_size": 10 the object holds the name and the size; with an empty string the comma is
// left out too, since a trailing one would break the JSON. The secret is there so that admin pages
// can get a CSRF token.
std::string siteJSON(const std::string& app) {
  return R"({"token": {"secret": "s3cret"}, "app": {"name": "Docs Site")" + (app.empty() ? "" : ", " + app) + "}}";
}

// Clears the directory cache and the callbacks both before and after each test, because a run of
// the whole executable keeps them from one test to the next. The base SetUp runs first and the
// base TearDown last, so the clearing happens while the temporary directory is still in place.
class ScaffoldTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    tv::site::detail::clearMemoryDirectoryCache();
    tv::pages::SetCommonFieldSources({});
  }
  void TearDown() override {
    tv::site::detail::clearMemoryDirectoryCache();
    tv::pages::SetCommonFieldSources({});
    PagesTest::TearDown();
  }

  // CurrentPage has to be set before setTemplateConfig, which decides by it whether the page gets
  // the admin counters, the CSRF token and the custom footer.
  TemplateData fill(const std::string& page, tv::http::Request r = makeRequest("GET", "/", {{"Host", "h.test"}})) {
    TemplateData d;
    d.CurrentPage = page;
    tv::pages::setTemplateConfig(d, r);
    return d;
  }
};

// The logo rules over a configuration as it stands in memory.
TEST_F(ScaffoldTest, LogoSizesAndTypes) {
  struct Case {
    std::string logoType, logo;
    int iconSize, fontSize;
    std::string type, url, text;
    int wantIcon, wantFont;
  };
  // Icon sizes are held to 16..48 and font sizes to 12..36, so 10 and 5 become 16 and 12, while
  // 100 and 40 become 48 and 36. Zero or less means unset and gives 28 and 16. The type is trimmed
  // but compared with its letter case, so "Image" is a text logo that shows its path. An image
  // logo without a path falls back to text with the default site name, not the configured one.
  const Case cases[] = {
      {"text", "Brand", 10, 5, "text", "", "Brand", 16, 12},
      {"text", "Brand", 100, 40, "text", "", "Brand", 48, 36},
      {"text", "Brand", 0, -1, "text", "", "Brand", 28, 16},
      {"Image", "/cache/logo/site_logo.png", 20, 20, "text", "", "/cache/logo/site_logo.png", 20, 20},
      {"image", "  ", 20, 20, "text", "", tv::core::GetDefaultSiteName(), 20, 20},
      {" image ", " /cache/logo/site_logo.png ", 20, 20, "image", "/cache/logo/site_logo.png", "Docs Site", 20, 20},
      {"", "  My Docs ", 20, 20, "text", "", "My Docs", 20, 20},
  };
  for (const auto& c : cases) {
    // The configuration is built in memory and handed straight to fillConfigFields, so the odd
    // sizes and blanks arrive exactly as written, with no loader to correct them first.
    tv::core::Config cfg;
    cfg.app.name = "Docs Site";
    cfg.app.logo_type = c.logoType;
    cfg.app.logo = c.logo;
    cfg.app.logo_icon_size = c.iconSize;
    cfg.app.logo_font_size = c.fontSize;
    TemplateData d;
    auto r = makeRequest("GET", "/", {{"Host", "h.test"}});
    tv::pages::detail::fillConfigFields(d, r, cfg);
    std::string name = c.logoType + "|" + c.logo;
    EXPECT_EQ(d.LogoType, c.type) << name;
    EXPECT_EQ(d.LogoURL, c.url) << name;
    EXPECT_EQ(d.LogoText, c.text) << name;
    EXPECT_EQ(d.LogoIconSize, c.wantIcon) << name;
    EXPECT_EQ(d.LogoFontSize, c.wantFont) << name;
    EXPECT_EQ(d.SiteName, "Docs Site");
  }
}

// The user area has logo settings of its own, set here while those of the main logo are left
// alone. An image logo still gets the site name as its text.
TEST_F(ScaffoldTest, UserAreaLogo) {
  tv::core::Config cfg;
  cfg.app.name = "Docs Site";
  cfg.app.user_logo_type = "image";
  cfg.app.user_logo = "/cache/logo/user_logo.png";
  TemplateData d;
  auto r = makeRequest("GET", "/");
  tv::pages::detail::fillConfigFields(d, r, cfg);
  EXPECT_EQ(d.UserLogoType, "image");
  EXPECT_EQ(d.UserLogoURL, "/cache/logo/user_logo.png");
  EXPECT_EQ(d.UserLogoText, "Docs Site");

  // Through the store: sizes clamped on the way in and out.
  loadConfig(kCore, siteJSON(R"("logo_icon_size": 10, "logo_font_size": 40)"));
  // The same limits hold for a loaded file: 10 is raised to 16 and 40 lowered to 36. With no logo
  // type in the settings the logo is text.
  TemplateData loaded = fill("docs");
  EXPECT_EQ(loaded.LogoIconSize, 16);
  EXPECT_EQ(loaded.LogoFontSize, 36);
  EXPECT_EQ(loaded.LogoType, "text");
}

TEST_F(ScaffoldTest, AdminPagesGetCountersAndTheToken) {
  openDB();
  // Of these four rows two are pending: those with audit status 0 and status 1 or 0. The row with
  // status -1 is left out although it was never audited, and the last one has been audited
  // already.
  exec(
      "INSERT INTO tv_documents (project_id, status, audit_status) VALUES (1, 1, 0), (1, 0, 0), (1, -1, 0), "
      "(1, 1, 1)");
  exec(
      "INSERT INTO tv_document_reports (document_id, user_id, reason, status) VALUES (1, 1, 'spam', 0), "
      "(1, 2, 'spam', 1)");
  exec(
      "INSERT INTO tv_document_comments (document_id, user_id, content, status) VALUES (1, 1, 'c', 0), "
      "(1, 1, 'c', 0), (1, 1, 'c', 1)");
  loadConfig(kCore, siteJSON(""));
  // The same request, admin cookie included, is used for each page below, so what differs between
  // the results comes from the page key alone.
  auto admin = makeRequest("GET", "/admin/login", {{"Cookie", "qm_admin_token=tok"}, {"Host", "h.test"}});

  TemplateData login = fill("admin-login", admin);
  EXPECT_FALSE(login.ShowCustomFooterEmbed);
  EXPECT_TRUE(login.FooterShowDevVersion);
  EXPECT_EQ(login.AuditPendingCount, 2);
  EXPECT_EQ(login.ReportPendingCount, 1);
  EXPECT_EQ(login.CommentPendingCount, 2);
  // The sum of the three counters: 2 documents, 1 report and 2 comments.
  EXPECT_EQ(login.NotifyTotalCount, 5);
  // The page must carry the token that AdminCSRFToken derives for this request, or the forms on it
  // would be refused when posted.
  EXPECT_EQ(login.AdminCSRFToken, tv::pages::AdminCSRFToken(admin));
  EXPECT_EQ(login.AdminCSRFToken.size(), 64u);

  // A user page gets no counters and no token even though the visitor has an admin cookie.
  TemplateData profile = fill("user-profile", admin);
  EXPECT_TRUE(profile.ShowCustomFooterEmbed);
  EXPECT_EQ(profile.AuditPendingCount, 0);
  EXPECT_EQ(profile.NotifyTotalCount, 0);
  EXPECT_EQ(profile.AdminCSRFToken, "");

  // Without a database the counters are 0.
  tv::db::SetDB(nullptr);
  EXPECT_EQ(fill("admin-users", admin).NotifyTotalCount, 0);
}

TEST_F(ScaffoldTest, FooterEmbedKeys) {
  // The key is trimmed, then matched against the prefix "admin-" with its dash and in lower case.
  // That is why "administrator" and "Admin-users" in the next list count as ordinary pages.
  for (const char* k : {"admin-login", " admin-users", "admin-"}) {
    EXPECT_FALSE(tv::pages::showCustomFooterEmbedForPage(k)) << k;
  }
  for (const char* k : {"", "docs", "user-profile", "administrator", "Admin-users"}) {
    EXPECT_TRUE(tv::pages::showCustomFooterEmbedForPage(k)) << k;
  }
}

TEST_F(ScaffoldTest, FooterDevVersion) {
  // The setting hides the version on ordinary pages only; admin pages show it regardless.
  loadConfig(kCore, siteJSON(R"("footer_show_dev_version": false)"));
  EXPECT_FALSE(fill("docs").FooterShowDevVersion);
  EXPECT_TRUE(fill("admin-users").FooterShowDevVersion);
  // Without the key the setting is true again, so a reload must not carry over the false of the
  // load before.
  loadConfig(kCore, siteJSON(""));
  EXPECT_TRUE(fill("docs").FooterShowDevVersion);
  EXPECT_TRUE(fill("admin-users").FooterShowDevVersion);
}

TEST_F(ScaffoldTest, SiteURLAndTexts) {
  loadConfig(
      kCore,
      siteJSON(
          R"("description": "Site desc", "keywords": "k1,k2", "custom_meta_html": "  <meta name=\"x\" content=\"y\">  ")"));
  struct Case {
    bool tls;
    const char* peer;
    const char* proto;
    const char* want;
  };
  // The forwarded scheme counts only from a trusted proxy (loopback here).
  tv::session::ResetTrustedProxies();
  constexpr const char* kProxy = "127.0.0.1:40000";
  constexpr const char* kClient = "192.0.2.10:40000";
  // The header is compared without regard to case, so "HTTPS" from the proxy gives an https
  // address. From the client's own address the same header changes nothing, and a TLS connection
  // needs no header at all.
  const Case cases[] = {{false, kProxy, "", "http://h.test"},
                        {false, kProxy, "HTTPS", "https://h.test"},
                        {false, kProxy, "https", "https://h.test"},
                        {false, kClient, "https", "http://h.test"},
                        {true, kClient, "", "https://h.test"}};
  for (const auto& c : cases) {
    auto r = makeRequest("GET", "/", {{"Host", "h.test"}});
    r.tls = c.tls;
    r.remoteAddr = c.peer;
    if (*c.proto) r.header.add("X-Forwarded-Proto", c.proto);
    EXPECT_EQ(fill("docs", r).SiteURL, c.want) << c.proto;
  }
  TemplateData d = fill("docs");
  EXPECT_EQ(d.Description, "Site desc");
  EXPECT_EQ(d.Keywords, "k1,k2");
  // The custom head HTML is trimmed at both ends but not escaped, since it goes into the page as
  // markup.
  EXPECT_EQ(d.CustomHeadHTML, "<meta name=\"x\" content=\"y\">");
  EXPECT_EQ(d.CustomFooterHTML, "");
  EXPECT_EQ(d.GeneratorMeta, "powered by " + tv::core::GetBrandHost());
  EXPECT_EQ(d.ProductCode, tv::core::GetProductCode());
  EXPECT_EQ(d.Version, tv::core::kVersion);  // the page left it empty

  // Only empty fields are filled: what a page has set before the call is kept.
  TemplateData own;
  own.Description = "Mine";
  own.Version = "1.0";
  auto r = makeRequest("GET", "/");
  tv::pages::setTemplateConfig(own, r);
  EXPECT_EQ(own.Description, "Mine");
  EXPECT_EQ(own.Version, "1.0");
  EXPECT_EQ(tv::pages::pageVersion(), "9.9.9");
}

// The compliance callback writes into the page data itself, while the others return values that
// setTemplateConfig or topNavLinksFor puts to use. Unset callbacks have to be harmless, which the
// second half checks.
TEST_F(ScaffoldTest, SourcesOfTheSiteStructureFillTheirFields) {
  loadConfig(kCore, siteJSON(""));
  tv::pages::CommonFieldSources s;
  s.compliance = [](TemplateData& d) { d.ShowCookieConsent = true; };
  s.faviconHref = [] { return std::pair<std::string, std::string>("/favicon.ico?v=3", "image/png"); };
  s.effectiveFaviconURL = [] { return std::string("/cache/favicon/f.png"); };
  // The label repeats the language it was given, which makes the argument visible in the result.
  // Here the language is empty and only "Help " with its trailing space remains.
  s.footerNavLinks = [](std::string_view lang) {
    return std::vector<tv::pages::FooterNavLink>{{"help", std::string("Help ") + std::string(lang), "/help", false}};
  };
  s.topNavLinks = [](std::string_view surface) { return tv::Value::list({std::string(surface)}); };
  tv::pages::SetCommonFieldSources(s);
  TemplateData d = fill("docs");
  EXPECT_TRUE(d.ShowCookieConsent);
  EXPECT_EQ(d.FaviconHref, "/favicon.ico?v=3");
  EXPECT_EQ(d.FaviconType, "image/png");
  EXPECT_TRUE(d.FaviconCustom);
  ASSERT_EQ(d.FooterNavLinks.size(), 1u);
  EXPECT_EQ(d.FooterNavLinks[0].Label, "Help ");  // no language store: no LangCode
  EXPECT_EQ(tv::pages::topNavLinksFor("site"), tv::Value::list({"site"}));

  tv::pages::SetCommonFieldSources({});
  TemplateData bare = fill("docs");
  EXPECT_FALSE(bare.FaviconCustom);
  EXPECT_TRUE(bare.FooterNavLinks.empty());
  // Without a callback the answer is an empty list and not null, so a caller can loop over it
  // directly.
  EXPECT_EQ(tv::pages::topNavLinksFor("site"), tv::Value(tv::List{}));
}

// The current time is passed in, so the results do not depend on the clock. The blank nickname is
// there for the display name, which must fall back to the username.
TEST_F(ScaffoldTest, TemplateUserNicknameRules) {
  const int64_t now = 1710000000;  // 2024-03-09 16:00:00 UTC
  tv::session::UserInfo u;
  u.UserID = 3;
  u.Username = "alice";
  u.Nickname = "  ";
  u.GID = 4;
  u.RegTime = 1700000000;
  struct Case {
    int64_t updatedAt;
    bool canChange;
    int64_t nextAt;
    std::string nextStr;
  };
  // A nickname may change again after 2592000 seconds, which is 30 days. Changed exactly that long
  // ago, it is free and the date text is empty; one second less and it is locked until now + 1.
  // Changed a day ago, it is locked for 29 more days, from 9 March to 7 April. A change time of
  // zero or below means it was never changed.
  const Case cases[] = {
      {0, true, 0, ""},
      {-5, true, 0, ""},
      {now - 2592000, true, now, ""},
      {now - 2592000 + 1, false, now + 1, "2024-03-09"},
      {now - 86400, false, now - 86400 + 2592000, "2024-04-07"},
  };
  for (const auto& c : cases) {
    u.NicknameUpdatedAt = c.updatedAt;
    tv::pages::UserInfo t = tv::pages::buildTemplateUser(u, "Members", now);
    EXPECT_EQ(t.CanChangeNickname, c.canChange) << c.updatedAt;
    EXPECT_EQ(t.NicknameNextChangeAt, c.nextAt) << c.updatedAt;
    EXPECT_EQ(t.NicknameNextChangeStr, c.nextStr) << c.updatedAt;
  }
  tv::pages::UserInfo t = tv::pages::buildTemplateUser(u, "Members", now);
  EXPECT_EQ(t.DisplayName, "alice");
  // Both spellings of the field carry the group id and have to stay equal.
  EXPECT_EQ(t.Gid, 4);
  EXPECT_EQ(t.GID, 4);
  EXPECT_EQ(t.GroupName, "Members");
  EXPECT_EQ(t.RegTimeStr, "2023-11-14 22:13:20");
  EXPECT_EQ(t.LastLoginTimeStr, "");
}

TEST_F(ScaffoldTest, CurrentUserInfoWithGroupName) {
  openDB();
  int64_t uid = addUser("alice", 4, "Ally");
  // signIn stores the token on the user's row, and the request then brings it back in one cookie
  // together with the user id in another.
  std::string token = signIn(uid);
  auto r = makeRequest("GET", "/", {{"Cookie", "qm_token=" + token + "; qm_uid=" + std::to_string(uid)}});
  auto u = tv::pages::GetCurrentUserInfo(r);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->DisplayName, "Ally");
  EXPECT_EQ(u->GroupName, "注册用户");
  // Kept for the request ...
  EXPECT_EQ(tv::pages::GetCurrentUserInfo(r), u);
  // ... while the session lookup it came from stands.
  tv::session::clearSessionToken(uid);
  EXPECT_EQ(tv::pages::GetCurrentUserInfo(r), u);
  tv::session::forgetSessionLookups(r);
  EXPECT_FALSE(tv::pages::GetCurrentUserInfo(r));

  auto visitor = makeRequest("GET", "/");
  EXPECT_FALSE(tv::pages::GetCurrentUserInfo(visitor));
}

TEST_F(ScaffoldTest, RenderWritesStatusAfterTheBody) {
  loadConfig(kCore, siteJSON(""));
  // The last two templates fail at different moments: one does not parse, the other parses but
  // calls a template that does not exist. The loop below adds a file that is missing altogether.
  writeTemplateTree({{"hello.html", "<p>{{.SiteName}} {{.Title}}</p>"},
                     {"broken.html", "{{.Title"},
                     {"fails.html", "{{template \"nope\" .}}"}});
  TemplateData d;
  d.Title = "<b>";
  tv::http::ResponseWriter ok;
  EXPECT_TRUE(tv::pages::renderHTMLWithStatus(ok, 201, "hello.html", d).ok());
  EXPECT_EQ(ok.status(), 201);
  EXPECT_EQ(ok.header().get("Content-Type"), "text/html; charset=utf-8");
  // The title is escaped. The site name is empty although a configuration is loaded, because
  // rendering does not fill the common fields; setTemplateConfig has to be called for that.
  EXPECT_EQ(ok.body(), "<p> &lt;b&gt;</p>");

  for (const char* bad : {"broken.html", "fails.html", "missing.html"}) {
    tv::http::ResponseWriter w;
    // Each capture has to be closed by GetCapturedStderr before the next one starts. The status
    // must be 500 although 200 was asked for, so the asked status may only be written once the
    // page has rendered.
    testing::internal::CaptureStderr();
    tv::Error err = tv::pages::renderHTMLWithStatus(w, 200, bad, d);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.ok()) << bad;
    EXPECT_EQ(w.status(), 500) << bad;
    EXPECT_FALSE(w.body().empty());
    EXPECT_NE(log.find(std::string("[RenderTemplate] failed to render template ") + bad + ": "), std::string::npos)
        << log;
  }
}

// Opens the database and writes its templates, but leaves the configuration to each test, since
// the home page mode is part of it.
class HomeTest : public ScaffoldTest {
 protected:
  void SetUp() override {
    ScaffoldTest::SetUp();
    openDB();
    // The layout prints the mode and flags and then includes index.html, which prints one bracket
    // for each card, so a test can compare the whole body as a single string. Blank values show up
    // as nothing between the separators.
    writeTemplateTree({
        {"docs_layout.html",
         "mode={{.Data.HomepageMode}};dir={{.Data.Directory}};def={{.Data.DefaultDirectory}};"
         "hint={{.Data.ShowNavHint}};portal={{.Data.HomePortal}};"
         "restart={{.Data.NeedRestart}}:{{.Data.NeedRestartToken}};"
         "share={{.Data.ShareBarEnabled}};{{template \"index.html\" .}}"},
        {"index.html",
         "{{range .Data.Directories}}[{{.name}}|{{.alias}}|{{.slug}}|{{.icon}}|{{.url}}|{{.doc_count}}]{{end}}"},
        {"404.html",
         "missing={{.Data.ErrorPath}};title={{.Title}};hide={{.Data.HideTopNavLinks}};page={{.CurrentPage}}"},
    });
  }

  // Adds a directory together with its project and documents. The two rows refer to each other, so
  // the directory goes in first, the project is inserted with its id, and the directory is then
  // updated with the project's id.
  void addDirectory(const std::string& prefix, const std::string& name, int visible, const std::string& icon,
                    int isDefault = 0, int sort = 10) {
    // The stored document_count is stale (0): the cards count live what
    // readers can see, three published documents of four here.
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, icon, sort_order, visible, "
        "is_default, document_count, status) VALUES (0, ?, ?, ?, ?, ?, ?, ?, 0, 1)",
        {prefix, prefix, name, icon, sort, visible, isDefault});
    int64_t project = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) "
        "VALUES (?, ?, 0, ?, 1)",
        {prefix, prefix, dir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    // Status 1 is published and 0 is not, so each directory should show a count of 3.
    for (int status : {1, 1, 1, 0})
      exec("INSERT INTO tv_documents (project_id, slug, status, audit_status) VALUES (?, ?, ?, 1)",
           {project, prefix + "/d" + std::to_string(++docs_), status});
  }
  // Runs on across the directories of one test, so no two documents share a slug: the first
  // directory gets d1 to d4, the second d5 to d8.
  int docs_ = 0;

  // Call it after the configuration is loaded and the rows are added. It drops the directory cache
  // and builds it again, since otherwise the page could show the directories of an earlier state.
  tv::http::ResponseWriter home() {
    tv::site::detail::clearMemoryDirectoryCache();
    (void)tv::site::RefreshDirectoryCache();
    auto r = makeRequest("GET", "/", {{"Host", "h.test"}});
    tv::http::ResponseWriter w;
    tv::site::IndexHandler(w, r);
    return w;
  }
};

// Despite the mode's name the answer is a page with status 200, with the default directory
// rendered in place. No caching headers are set, unlike in portal mode.
TEST_F(HomeTest, RedirectModeRendersTheDefaultDirectory) {
  loadConfig(kCore, siteJSON(R"("homepage_mode": "redirect")"));
  addDirectory("guide", "Guide", 1, "", 1);
  auto w = home();
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().get("Cache-Control"), "");
  EXPECT_EQ(w.header().get("Pragma"), "");
  EXPECT_EQ(w.body(), "mode=redirect;dir=guide;def=guide;hint=true;portal=false;restart=:;share=true;");
}

TEST_F(HomeTest, NoDirectoryFallsBackToDoc) {
  loadConfig(kCore, siteJSON(""));
  auto w = home();
  // With no directory in the database both fields fall back to "doc", so the page still has
  // something to link to.
  EXPECT_NE(w.body().find("dir=doc;def=doc;"), std::string::npos) << w.body();
}

TEST_F(HomeTest, PortalModeCards) {
  // The mode is trimmed and lower-cased when read, so this counts as "portal".
  loadConfig(kCore, siteJSON(R"("homepage_mode": " PORTAL ")"));
  addDirectory("guide", "Guide", 1, "", 0, 1);
  addDirectory("hidden", "Hidden", 0, "bx bx-lock", 0, 2);
  addDirectory("api", "", 1, " bx bx-code ", 0, 3);
  auto w = home();
  EXPECT_EQ(w.header().get("Cache-Control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(w.header().get("Pragma"), "no-cache");
  // The hidden directory is missing and the others follow their sort order. An empty icon becomes
  // the folder icon, a padded one is trimmed, and the directory without a name shows its prefix in
  // place of it.
  EXPECT_EQ(w.body(),
            "mode=portal;dir=;def=;hint=false;portal=true;restart=:;share=true;"
            "[Guide|Guide|guide|bx bx-folder|/guide|3][api|api|api|bx bx-code|/api|3]");
  EXPECT_TRUE(tv::site::isHomepagePortalMode());
}

// A prefix of blanks would give a card without a usable address, so it is left out even though the
// directory is visible. The list is read directly here, which shows the fields that the page
// template does not print.
TEST_F(HomeTest, PortalCardsSkipBlankPrefixes) {
  loadConfig(kCore, siteJSON(R"("homepage_mode": "portal")"));
  addDirectory("  ", "Blank", 1, "");
  addDirectory("docs", "Docs", 1, "");
  tv::site::detail::clearMemoryDirectoryCache();
  (void)tv::site::RefreshDirectoryCache();
  tv::List cards = tv::site::listHomepagePortalDirectories();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].get("path_prefix"), tv::Value("docs"));
  EXPECT_EQ(cards[0].get("document_count"), tv::Value(3));
  EXPECT_EQ(cards[0].get("order"), tv::Value(10));
}

TEST_F(HomeTest, ClientAddressIsTheOneTheSessionLayerBelieves) {
  loadConfig(kCore, siteJSON(""));
  // The layout is replaced by one that prints the address alone, so the body shows at once whose
  // page was served.
  writeTemplateTree({{"docs_layout.html", "ip={{.ClientIP}}"}});
  struct Case {
    const char* remote;
    const char* forwardedFor;
    const char* ip;
  } cases[] = {
      // A client that is not a proxy cannot name another address.
      {"192.0.2.10:40000", "203.0.113.5", "192.0.2.10"},
      // The loopback proxy (trusted by default) forwards the client's.
      {"127.0.0.1:5000", "198.51.100.7", "198.51.100.7"},
      {"[2001:db8::9]:443", "", "2001:db8::9"},
  };
  // Repeat views are kept (the later ones answered before routing, as the
  // server does), each for its own client address only.
  tv::http::Handler road = tv::site::keepFinishedPages(tv::site::IndexHandler);
  // The first round must go through the handler and the fourth must be answered early; rounds two
  // and three may do either. The body is checked in every round, so a page kept for one address
  // and served to another would fail.
  for (int round = 1; round <= 4; round++) {
    for (const auto& c : cases) {
      auto r = makeRequest("GET", "/", {{"Host", "h.test"}});
      r.remoteAddr = c.remote;
      if (*c.forwardedFor) r.header.add("X-Forwarded-For", c.forwardedFor);
      tv::http::ResponseWriter w;
      // The same order as on the server: the kept page is tried first, and the handler runs only
      // when that did not answer.
      bool early = tv::site::answerFromFinishedPage(w, r);
      if (!early) road(w, r);
      EXPECT_EQ(w.body(), std::string("ip=") + c.ip) << c.remote << " round " << round;
      if (round == 1 || round == 4) {
        EXPECT_EQ(early, round == 4) << c.remote << " round " << round;
      }
    }
  }
}

TEST_F(HomeTest, RestartNotice) {
  loadConfig(kCore, siteJSON(""));
  // The content of the file is the token, trimmed of the leading space and the newline. The path
  // is relative and so lies in the test's temporary directory. Without the file both fields print
  // as blanks, as the other home page tests expect.
  writeText("cache/need_restart", " 1712345678000000000\n");
  auto w = home();
  EXPECT_NE(w.body().find("restart=true:1712345678000000000;"), std::string::npos) << w.body();
}

TEST_F(HomeTest, NotFoundPage) {
  loadConfig(kCore, siteJSON(""));
  // The page names the path it could not find without the query, so "?x=1" must not appear.
  auto r = makeRequest("GET", "/no/such/page?x=1");
  tv::http::ResponseWriter w;
  tv::site::NotFoundHandler(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.header().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.body(), "missing=/no/such/page;title=Page Not Found - 404;hide=true;page=404");
}

TEST_F(HomeTest, HomepageModeSave) {
  loadConfig(kCore, siteJSON(""));
  EXPECT_EQ(tv::site::getHomepageMode(), "redirect");
  // Saving trims and lower-cases the mode, then updates both the configuration in memory and the
  // settings file. The search for "portal" in lower case shows that the file got the cleaned
  // value.
  ASSERT_TRUE(tv::site::saveHomepageMode(" Portal ").ok());
  EXPECT_EQ(tv::site::getHomepageMode(), "portal");
  EXPECT_NE(tv::pages::testing::readText("cache/site_settings.json").find("\"portal\""), std::string::npos);
  // An unknown mode is no error; it just does not turn the portal on.
  ASSERT_TRUE(tv::site::saveHomepageMode("anything").ok());
  EXPECT_FALSE(tv::site::isHomepagePortalMode());
}

TEST(TemplateDataTest, FieldsAsTemplatesSeeThem) {
  TemplateData d = tv::pages::notFoundPageDefaults();
  tv::Value v = d.toValue();
  EXPECT_EQ(v.get("Keywords"), tv::Value("404,page not found,Mervaly"));
  EXPECT_EQ(v.get("Description"), tv::Value("The page you are looking for does not exist."));
  EXPECT_TRUE(v.get("User").isNull());
  // An empty list and not null, whereas a missing user is null, so templates can tell a visitor
  // from a signed-in user.
  EXPECT_EQ(v.get("FooterNavLinks"), tv::Value(tv::List{}));
  EXPECT_EQ(v.get("LogoIconSize"), tv::Value(0));
  // A new field in the frame needs its entry in toValue and a higher number here; one without an
  // entry would be invisible to templates.
  EXPECT_EQ(v.size(), 84u);  // one entry per field of the frame

  d.LanguageOptions = {{"en", "English", true}};
  v = d.toValue();
  EXPECT_EQ(tv::json::encode(v.get("LanguageOptions")), R"([{"active":true,"code":"en","label":"English"}])");
  // The four numbers are taken in the order of the fields, and the third one, 48, is the total
  // count.
  EXPECT_EQ(tv::pages::PaginationData({2, 5, 48, 10}).toValue().get("TotalCount"), tv::Value(48));
  // The moving conversion gives the same value.
  EXPECT_EQ(TemplateData(d).toValue(), v);
  EXPECT_EQ(tv::pages::docsPageDefaults().CurrentPage, "docs");
}

}  // namespace
