// The public site pages, custom pages, footer navigation, compliance texts,
// announcements and the console's editors and switches, against the running
// server and the test MariaDB with a seeded admin session.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "support/admin_site_fixture.h"

using tvtest::Browser;
using tvtest::Fields;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Drives the running server over HTTP and checks what visitors and the administrator get back.
// Changes go in through the console's own forms and JSON endpoints, and their effect is then read
// from the public pages, from the files in the server's cache folder or from the database.
// Announcements can also be inserted straight into their table, which lets a test choose status
// and time. Helpers on the fixture attach the session token, and the kind of post decides whether
// the server answers with a redirect or with JSON.
size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search goes on behind each hit, so overlapping hits count once. The needle must not be
  // empty, as the position would then never advance.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// "YYYY-MM-DD HH:MM" inside the first <time> element.
bool hasDateTime(const std::string& body) {
  size_t at = body.find("<time>");
  if (at == std::string::npos) return false;
  // The opening tag is 6 characters long and the date 16, so the closing tag is expected at offset
  // 22.
  std::string t = body.substr(at + 6, 16);
  const std::string shape = "dddd-dd-dd dd:dd";
  // The length is tested first: when all 16 characters are there, offset 22 lies within the body,
  // and compare cannot throw for a position past its end.
  if (t.size() != shape.size() || body.compare(at + 22, 7, "</time>") != 0) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A "d" in the shape stands for a digit, and other characters have to match themselves. The
    // cast is needed because isdigit is undefined for negative char values.
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
  }
  return true;
}

// A file that cannot be read gives an empty string, the same as an empty file. Tests that need to
// know whether a file exists ask tv::fs::exists.
std::string readFile(const std::string& path) {
  std::string out;
  if (!tv::fs::readFile(path, out).ok()) return "";
  return out;
}

// Adds console requests and direct announcement rows to the admin fixture. The announcements table
// is emptied before each test because the tests count and order its rows.
class SitePagesServer : public tvtest::AdminSiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be checked here
    // before the database is used.
    if (IsSkipped()) return;
    auto del = db().DeletePrepared("DELETE FROM tv_announcements", {});
    ASSERT_TRUE(del.ok()) << del.err.message();
  }

  // A form post from the console (303 or a page when html is true).
  HttpResponse formPost(const std::string& target, const Fields& fields) {
    // Without the X-Requested-With header the server treats the post as a browser form: a redirect
    // on success, the editor page with the message on an error.
    return admin().request("POST", target,
                           {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-CSRF-Token", token()}},
                           tvtest::encodeForm(fields));
  }
  // The same post from a script, answered with JSON.
  Reply scriptPost(const std::string& target, const Fields& fields) {
    // The X-Requested-With header is the only difference from formPost, and it is what turns the
    // answer into JSON.
    return parseReply(admin().request("POST", target,
                                      {{"Content-Type", "application/x-www-form-urlencoded"},
                                       {"X-CSRF-Token", token()},
                                       {"X-Requested-With", "XMLHttpRequest"}},
                                      tvtest::encodeForm(fields)));
  }
  // Used for reading as well as saving; a GET simply sends an empty body.
  Reply adminJSON(const std::string& method, const std::string& target, const std::string& body = "") {
    return parseReply(
        admin().request(method, target, {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}}, body));
  }
  std::string cacheFile(const std::string& rel) { return readFile(srv().dir() + "/cache/" + rel); }

  int64_t addAnnouncement(const std::string& title, int status, int64_t publishedAt, int nav = 0, int sort = 0) {
    // Bypasses the editor, so none of its checks or changes apply. The given time fills the
    // published, created and updated columns alike, and a draft is a row with status 0.
    auto id = db().InsertPrepared(
        "INSERT INTO tv_announcements (show_in_nav, nav_text_color, sort_order, status, title, body, published_at,"
        " created_at, updated_at, created_by) VALUES (?, '', ?, ?, ?, '<p>Body</p>', ?, ?, ?, 0)",
        {nav, sort, status, title, publishedAt, publishedAt, publishedAt});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
};

// ---- public pages -------------------------------------------------------------

TEST_F(SitePagesServer, BuiltInPagesAnswerGETInLowerCaseOnly) {
  HttpResponse terms = srv().get("/terms", {{"Accept-Language", "en"}});
  EXPECT_EQ(terms.status, 200);
  EXPECT_NE(terms.body.find("<h1 class=\"tv-sitepage__title\" id=\"tv-sitepage-title\">Terms of service</h1>"),
            std::string::npos);
  // The title is matched only up to the dash, so the test does not depend on the site's name.
  EXPECT_NE(terms.body.find("<title>Terms of service - "), std::string::npos);

  // Built-in pages answer GET alone, so even HEAD is refused. "/Terms" is a 404 and not a
  // redirect, since built-in names are matched in lower case only.
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"HEAD", "/terms", 405},  {"POST", "/terms", 405},   {"HEAD", "/about", 405},
               {"HEAD", "/help", 405},   {"HEAD", "/privacy", 405}, {"HEAD", "/contact", 405},
               {"PUT", "/contact", 405}, {"DELETE", "/about", 405}, {"GET", "/Terms", 404},
               {"GET", "/nosuch", 404}};
  for (const auto& c : cases) {
    HttpResponse h = srv().request(c.method, c.path);
    // The 404 rows must not carry an Allow header, so an empty value is expected for them.
    EXPECT_EQ(h.status, c.status) << c.method << " " << c.path;
    // A 405 names what the resource serves (RFC 9110): GET alone.
    EXPECT_EQ(h.header("Allow"), c.status == 405 ? "GET" : "") << c.method << " " << c.path;
    // A response to HEAD has no body, so the text is compared for the other methods only.
    if (c.status == 405 && std::string(c.method) != "HEAD") {
      EXPECT_EQ(h.body, "Method Not Allowed");
    }
  }
  HttpResponse zh = srv().get("/privacy", {{"Accept-Language", "zh-CN"}});
  EXPECT_NE(zh.body.find("隐私政策"), std::string::npos);
}

TEST_F(SitePagesServer, APageSavedByFormRedirectsAndByScriptAnswersJSON) {
  // The page and the language come from the address here. The script post further down sends both
  // as form fields, and either way is accepted.
  HttpResponse h = formPost("/admin/site-pages?page=terms&content_lang=en",
                            {{"field_page_title", "  Our <terms>  "}, {"field_page_body", "<p>Read & agree</p>"}});
  EXPECT_EQ(h.status, 303) << h.body;
  EXPECT_EQ(h.header("Location"), "/admin/site-pages?page=terms&content_lang=en&saved=1");
  std::string overlay = cacheFile("public_pages/en/terms.json");
  // The file holds the trimmed title, and its markup characters are stored as JSON escapes.
  // Escaping for HTML happens when the page is shown.
  EXPECT_EQ(overlay,
            "{\n  \"page.body\": \"\\u003cp\\u003eRead \\u0026 agree\\u003c/p\\u003e\",\n"
            "  \"page.title\": \"Our \\u003cterms\\u003e\"\n}");

  HttpResponse page = srv().get("/terms", {{"Accept-Language", "en"}});
  EXPECT_NE(page.body.find(">Our &lt;terms&gt;</h1>"), std::string::npos) << "the title is text";
  EXPECT_NE(page.body.find("<p>Read & agree</p>"), std::string::npos) << "the checked body is HTML";

  // The saved=1 in the redirect target is what makes the editor show its notice.
  HttpResponse notice = admin().get(h.header("Location"));
  EXPECT_NE(notice.body.find("Page saved."), std::string::npos);

  Reply r = scriptPost(
      "/admin/site-pages",
      {{"page", "about"}, {"content_lang", "en"}, {"field_page_title", "About us"}, {"field_page_body", "<p>Hi</p>"}});
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Page saved.");
  // The address of a saved page does not change, so the script is not sent anywhere. Deleting a
  // page does return a redirect.
  EXPECT_FALSE(r.json.asMap().count("redirect"));
  EXPECT_EQ(r.http.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(SitePagesServer, UnsafeOrOversizedBodiesAreRefusedAndNothingIsWritten) {
  // One body for each rule of the page check, the last being one byte over the limit.
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {
      {"<p>x</p><script>alert(1)</script>", "forbidden HTML tags are not allowed"},
      {"<p onclick=\"x()\">x</p>", "inline event attributes are not allowed"},
      {"<a href=\"JavaScript:x()\">x</a>", "javascript:/vbscript: protocols are not allowed"},
      {"<a href=\"data: text/html,x\">x</a>", "data:text/html is not allowed"},
      {std::string(32769, 'a'), "page body exceeds max length (32768 bytes)"},
  };
  for (const auto& c : cases) {
    Reply r = scriptPost("/admin/site-pages?page=help&content_lang=en",
                         {{"field_page_title", "Help"}, {"field_page_body", c.body}});
    EXPECT_FALSE(r.success()) << c.message;
    EXPECT_EQ(r.message(), c.message);
  }
  // The five refused saves were for this page and language, so a missing file shows that the check
  // runs before the write.
  EXPECT_FALSE(tv::fs::exists(srv().dir() + "/cache/public_pages/en/help.json"));

  // Without JSON the editor shows the error on the page itself.
  HttpResponse page = formPost("/admin/site-pages?page=help&content_lang=en",
                               {{"field_page_title", "Help"}, {"field_page_body", "<iframe src=x>"}});
  // The status is 200 and not 303: the editor is drawn again with the message instead of
  // redirecting.
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("forbidden HTML tags are not allowed"), std::string::npos);

  // Exactly at the limit passes.
  Reply edge = scriptPost("/admin/site-pages?page=help&content_lang=en",
                          {{"field_page_title", std::string(120, 'T')}, {"field_page_body", std::string(32768, 'b')}});
  EXPECT_TRUE(edge.success()) << edge.message();
}

TEST_F(SitePagesServer, CustomPagesAreCreatedReachedLimitedAndDeletedEverywhere) {
  // The stem is sent with blanks and capitals and is stored as "faq-page", the name used in the
  // redirect and in the links below.
  HttpResponse created =
      formPost("/admin/site-pages?page=terms&content_lang=en",
               {{"action", "create_custom"}, {"custom_stem", " FAQ-Page "}, {"custom_label", "Questions"}});
  EXPECT_EQ(created.status, 303) << created.body;
  EXPECT_EQ(created.header("Location"),
            "/admin/site-pages?page=faq-page&content_lang=en&custom_created=1#tv-sitepages-public");
  // Unlike the built-in pages, a custom page is found in any letter case.
  for (const char* path : {"/faq-page", "/FAQ-Page"}) {
    HttpResponse h = srv().get(path, {{"Accept-Language", "en"}});
    EXPECT_EQ(h.status, 200) << path;
    EXPECT_NE(h.body.find(">Questions</h1>"), std::string::npos) << path;
  }
  // Creating the page also puts it into the footer, without a separate save of the navigation.
  EXPECT_NE(srv().get("/").body.find("<a href=\"/faq-page\">Questions</a>"), std::string::npos) << "footer link";

  // Gives the page a second language, so that the deletion below has two overlays to remove.
  Reply zh = scriptPost("/admin/site-pages?page=faq-page&content_lang=zh-cn",
                        {{"field_page_title", "常见问题"}, {"field_page_body", "<p>答</p>"}});
  ASSERT_TRUE(zh.success()) << zh.message();

  // "About" is a built-in page in another case and still counts as reserved. The last stem has 34
  // characters, two more than allowed.
  struct Refusal {
    const char* stem;
    const char* message;
  } refusals[] = {{"news", "page stem is reserved"},
                  {"About", "page stem is reserved"},
                  {"faq-page", "page stem already exists"},
                  {"x", "page stem must be lowercase letters, digits, hyphen; start with a letter"},
                  {"a234567890123456789012345678901234", "page stem too long"}};
  for (const auto& c : refusals) {
    Reply r = scriptPost("/admin/site-pages", {{"action", "create_custom"}, {"custom_stem", c.stem}});
    EXPECT_EQ(r.message(), c.message) << c.stem;
  }

  // A language the overlay cannot be written for: refused, and no page.
  for (const char* lang : {"../en", "en%2Fx"}) {
    Reply r = scriptPost(std::string("/admin/site-pages?content_lang=") + lang,
                         {{"action", "create_custom"}, {"custom_stem", "lost-page"}});
    EXPECT_FALSE(r.success()) << lang;
    EXPECT_EQ(r.message(), "invalid language folder") << lang;
  }
  // The page itself, the list of custom pages and the footer list are checked one by one, as each
  // could have been written before the overlay failed.
  EXPECT_EQ(srv().get("/lost-page").status, 404);
  EXPECT_EQ(cacheFile("site_pages_custom.json").find("lost-page"), std::string::npos);
  EXPECT_EQ(cacheFile("site_pages_nav.json").find("lost-page"), std::string::npos);

  // faq-page is the first custom page, and page-2 to page-20 add 19, which makes the 20 that are
  // allowed.
  for (int i = 2; i <= 20; ++i) {
    Reply r =
        scriptPost("/admin/site-pages", {{"action", "create_custom"}, {"custom_stem", "page-" + std::to_string(i)}});
    ASSERT_TRUE(r.success()) << i << ": " << r.message();
  }
  Reply full = scriptPost("/admin/site-pages", {{"action", "create_custom"}, {"custom_stem", "page-21"}});
  EXPECT_EQ(full.message(), "custom page limit reached");

  // No stem is sent with the deletion; the page to remove is the one named in the address.
  Reply del = scriptPost("/admin/site-pages?page=faq-page&content_lang=en", {{"action", "delete_custom"}});
  EXPECT_TRUE(del.success()) << del.message();
  // The editor of the deleted page is gone, so the script is sent to the one for terms.
  EXPECT_EQ(del.json.get("redirect").text(), "/admin/site-pages?page=terms&content_lang=en#tv-sitepages-public");
  // The deletion was requested with the language en, but the overlays of both languages have to
  // go.
  EXPECT_FALSE(tv::fs::exists(srv().dir() + "/cache/public_pages/en/faq-page.json"));
  EXPECT_FALSE(tv::fs::exists(srv().dir() + "/cache/public_pages/zh-cn/faq-page.json"));
  EXPECT_EQ(srv().get("/faq-page").status, 404);
  EXPECT_EQ(cacheFile("site_pages_nav.json").find("faq-page"), std::string::npos);
}

TEST_F(SitePagesServer, FooterNavigationRefusesUnsafeURLsAndKeepsTheOldList) {
  // A page whose enabled field is missing counts as switched off, as with an unticked checkbox;
  // that is how help is turned off here. The sort "abc" is not a number, yet the save succeeds.
  Reply ok = scriptPost("/admin/site-pages", {{"action", "save_nav"},
                                              {"nav_enabled_terms", "1"},
                                              {"nav_label_terms", "Rules"},
                                              {"nav_enabled_privacy", "1"},
                                              {"nav_sort_privacy", "abc"}});
  ASSERT_TRUE(ok.success()) << ok.message();
  // Kept to compare with the file after the refused saves.
  const std::string saved = cacheFile("site_pages_nav.json");
  HttpResponse home = srv().get("/", {{"Accept-Language", "en"}});
  // help is off: the announcements link comes first.
  size_t ann = home.body.find("<a href=\"/announcements\">Announcements</a>");
  size_t rules = home.body.find("<a href=\"/terms\">Rules</a>");
  EXPECT_NE(ann, std::string::npos);
  // The position in the page shows the order in the footer: the announcements link stands before
  // the first page link.
  EXPECT_LT(ann, rules);
  EXPECT_EQ(home.body.find("href=\"/help\""), std::string::npos);

  // The same URL rules as in the store's own test, here sent through the form. The help entry is
  // enabled, so the bad URL belongs to a link that would be shown.
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {{"JavaScript:alert(1)", "unsafe url scheme"},
               {"/a/../b", "url path traversal denied"},
               {"ftp://host/x", "url must start with / or http(s)://"},
               {"https://", "invalid external url"},
               {"/a\"b", "invalid url characters"}};
  for (const auto& c : cases) {
    Reply r =
        scriptPost("/admin/site-pages", {{"action", "save_nav"}, {"nav_enabled_help", "1"}, {"nav_url_help", c.url}});
    EXPECT_FALSE(r.success()) << c.url;
    EXPECT_EQ(r.message(), c.message) << c.url;
  }
  EXPECT_EQ(cacheFile("site_pages_nav.json"), saved) << "a refused save leaves the stored list whole";
}

TEST_F(SitePagesServer, ComplianceOnWithBlankTextsShowsTheDefaultSections) {
  // Compliance is off at first, so the policy has no such section before the save.
  EXPECT_EQ(srv().get("/privacy").body.find("id=\"data-rights\""), std::string::npos);
  // The title is blank, the body is empty and the other texts are not sent at all. In each case
  // the default text has to appear.
  Reply r = scriptPost("/admin/site-pages", {{"action", "save_compliance"},
                                             {"compliance_enabled", "1"},
                                             {"compliance_gdpr_title", "  "},
                                             {"compliance_gdpr_body", ""}});
  ASSERT_TRUE(r.success()) << r.message();
  HttpResponse privacy = srv().get("/privacy", {{"Accept-Language", "en"}});
  EXPECT_NE(privacy.body.find("<section id=\"data-rights\"><h2>Your rights (GDPR)</h2><p>You may access or update "
                              "your profile data."),
            std::string::npos);
  EXPECT_NE(privacy.body.find("<section id=\"ccpa\"><h2>California privacy (CCPA)</h2>"), std::string::npos);
  // The footer link leads to the section by its id, and its label is escaped like other text.
  EXPECT_NE(privacy.body.find("<a href=\"/privacy#data-rights\">Data rights &amp; GDPR</a>"), std::string::npos);
  EXPECT_NE(privacy.body.find("data-tv-cookie"), std::string::npos);

  Reply bad = scriptPost(
      "/admin/site-pages",
      {{"action", "save_compliance"}, {"compliance_enabled", "1"}, {"compliance_ccpa_body", "<p onload=x>"}});
  EXPECT_EQ(bad.message(), "inline event attributes are not allowed");
  // 81 characters are over the limit for the link label. The message below says that the content
  // is too long.
  Reply longLink = scriptPost(
      "/admin/site-pages",
      {{"action", "save_compliance"}, {"compliance_enabled", "1"}, {"compliance_gdpr_link", std::string(81, 'l')}});
  EXPECT_EQ(longLink.message(), "内容过长");
}

// Every page kind's head names its description and keywords once: a second
// line of either is invalid HTML, and the checkers report it.
TEST_F(SitePagesServer, EachPageHeadHasOneDescriptionAndOneKeywordsLine) {
  // A published announcement is needed so that the detail page, a page kind of its own, can be
  // part of the list.
  const int64_t notice = addAnnouncement("Notice", 1, 1714552200);
  const std::string pages[] = {
      "/about", "/help",  "/terms",    "/privacy",     "/announcements", "/announcements?id=" + std::to_string(notice),
      "/",      "/login", "/register", "/no/such/page"};
  for (const std::string& page : pages) {
    HttpResponse h = srv().get(page, {{"Accept-Language", "en"}});
    // The last address does not exist: the error page has a head too and follows the same rule.
    EXPECT_EQ(h.status, page == "/no/such/page" ? 404 : 200) << page;
    // Only the part before the closing head tag is searched, so text in the body cannot change the
    // count.
    std::string head = h.body.substr(0, h.body.find("</head>"));
    EXPECT_EQ(countOf(head, "<meta name=\"description\""), 1u) << page;
    EXPECT_EQ(countOf(head, "<meta name=\"keywords\""), 1u) << page;
  }
}

// ---- announcements --------------------------------------------------------------

TEST_F(SitePagesServer, PublicAnnouncementsArePagedAndDraftsStayHidden) {
  // The notices are 60 seconds apart, so number 26 is the newest. With 25 to a page, the second
  // page holds exactly one.
  for (int i = 1; i <= 26; ++i) addAnnouncement("Notice " + std::to_string(i), 1, 1700000000 + i * 60);
  int64_t draft = addAnnouncement("Secret draft", 0, 0);

  // A page number of 0 or one that is not a number shows the first page. On the second page the
  // link to page 2 is absent, as nothing follows it.
  struct Case {
    const char* query;
    size_t items;
    bool next;
  } cases[] = {{"", 25, true}, {"?page=2", 1, false}, {"?page=0", 25, true}, {"?page=abc", 25, true}};
  for (const auto& c : cases) {
    HttpResponse h = srv().get(std::string("/announcements") + c.query, {{"Accept-Language", "en"}});
    EXPECT_EQ(h.status, 200) << c.query;
    EXPECT_EQ(countOf(h.body, "class=\"tv-announce-item\""), c.items) << c.query;
    EXPECT_EQ(h.body.find("href=\"/announcements?page=2\"") != std::string::npos, c.next) << c.query;
  }
  // Past the last page, however far, nothing is listed and the way back
  // leads to the last page.
  for (const char* past : {"?page=3", "?page=922337203685477582", "?page=9223372036854775807"}) {
    HttpResponse h = srv().get(std::string("/announcements") + past, {{"Accept-Language", "en"}});
    EXPECT_EQ(h.status, 200) << past;
    EXPECT_EQ(countOf(h.body, "class=\"tv-announce-item\""), 0u) << past;
    EXPECT_NE(h.body.find("href=\"/announcements?page=2\" rel=\"prev\""), std::string::npos) << past;
  }
  HttpResponse first = srv().get("/announcements");
  EXPECT_LT(first.body.find("Notice 26"), first.body.find("Notice 25")) << "newest first";
  EXPECT_EQ(first.body.find("Secret draft"), std::string::npos);

  // The draft is asked for by its id. The answer is the normal list with a notice, so the draft's
  // title is not revealed.
  HttpResponse hidden = srv().get("/announcements?id=" + std::to_string(draft), {{"Accept-Language", "en"}});
  EXPECT_EQ(hidden.status, 200);
  EXPECT_NE(hidden.body.find("That announcement is not available."), std::string::npos);
  EXPECT_EQ(countOf(hidden.body, "class=\"tv-announce-item\""), 25u);

  // The id is looked up by title because the test does not choose it. The comparison is exact, so
  // "Notice 13" is not meant.
  auto id = db().GetOnePrepared("SELECT id FROM tv_announcements WHERE title = 'Notice 3'", {});
  ASSERT_TRUE(id.ok());
  HttpResponse detail = srv().get("/announcements?id=" + id.value.text());
  EXPECT_EQ(detail.status, 200);
  EXPECT_NE(detail.body.find("<title>Notice 3 - "), std::string::npos);
  EXPECT_NE(detail.body.find("<p>Body</p>"), std::string::npos);
  EXPECT_TRUE(hasDateTime(detail.body));

  EXPECT_EQ(srv().request("POST", "/announcements").status, 405);
  // HEAD is answered here, while the built-in pages refuse it.
  EXPECT_EQ(srv().request("HEAD", "/announcements").status, 200);
}

TEST_F(SitePagesServer, TheFirstRequestAfterAStartShowsThePagesOwnTexts) {
  int64_t draft = addAnnouncement("Held back", 0, 0);
  // The server has answered nothing yet: each request is the first of its
  // language, with the page's texts not yet loaded for it.
  struct Case {
    const char* lang;
    const char* title;
    const char* notice;
  } cases[] = {
      {"zh-CN", "<title>公告 - ", "该公告不存在或未发布，以下是最新公告。"},
      {"en", "<title>Announcements - ", "That announcement is not available. Here are the latest ones."},
  };
  for (const auto& c : cases) {
    // Adds the language to the message of a failed check inside the loop.
    SCOPED_TRACE(c.lang);
    HttpResponse h = srv().get("/announcements?id=" + std::to_string(draft), {{"Accept-Language", c.lang}});
    EXPECT_EQ(h.status, 200);
    EXPECT_NE(h.body.find(c.title), std::string::npos);
    EXPECT_NE(h.body.find(c.notice), std::string::npos);
    // A text that has not been loaded would show up as its key, so the key must not appear on the
    // page.
    EXPECT_EQ(h.body.find("announcements.not_found"), std::string::npos);
  }
}

TEST_F(SitePagesServer, TheAnnouncementsFooterLinkIsTranslatedOnPagesWithoutTheFooterTexts) {
  // Every footer entry has a label of its own, so no default label is looked up.
  Reply ok = scriptPost("/admin/site-pages",
                        {{"action", "save_nav"}, {"nav_enabled_terms", "1"}, {"nav_label_terms", "Rules"}});
  ASSERT_TRUE(ok.success()) << ok.message();
  // Taken before the server is replaced, as the new one starts without this list.
  const std::string saved = cacheFile("site_pages_nav.json");
  // A fresh server with that list, read at its first use.
  startServer(server_, extraConfig());
  // The file is written after the start and still takes effect, because the list is read only when
  // it is first needed. No request may come between the two.
  srv().writeFile("cache/site_pages_nav.json", saved);
  // The sign-in page's texts leave the footer's out; it is the first request.
  HttpResponse login = srv().get("/login", {{"Accept-Language", "zh-CN"}});
  // The custom label proves that the new server has read the list, so the next check really runs
  // with no default label looked up.
  EXPECT_NE(login.body.find("<a href=\"/terms\">Rules</a>"), std::string::npos);
  EXPECT_NE(login.body.find("<a href=\"/announcements\">公告</a>"), std::string::npos);
}

TEST_F(SitePagesServer, TheNavigationShowsAtMostTenPublishedAnnouncements) {
  for (int i = 1; i <= 12; ++i) addAnnouncement("Nav " + std::to_string(i), 1, 1700000000 + i, 1, i);
  // With sort 0 the draft would come first if drafts were shown, so the limit of ten cannot be
  // what hides it.
  addAnnouncement("Nav draft", 0, 0, 1, 0);
  HttpResponse home = srv().get("/");
  EXPECT_EQ(countOf(home.body, "tv-nav__link--notice"), 10u);
  // The closing tag is part of the search text, so that "Nav 1" is not found in "Nav 10".
  EXPECT_LT(home.body.find(">Nav 1</a>"), home.body.find(">Nav 2</a>")) << "by sort order";
  EXPECT_EQ(home.body.find("Nav draft"), std::string::npos);
}

TEST_F(SitePagesServer, TheAnnouncementsEditorSavesByFormAndByScript) {
  // The title is sent with markup and an entity and the colour in capitals, to see what the editor
  // makes of them.
  HttpResponse created = formPost("/admin/announcements", {{"action", "save"},
                                                           {"title", "<b>Fish &amp; chips</b>"},
                                                           {"body", "<p>Friday</p>"},
                                                           {"status", "1"},
                                                           {"show_in_nav", "1"},
                                                           {"nav_text_color", "#ABC"}});
  EXPECT_EQ(created.status, 303) << created.body;
  EXPECT_EQ(created.header("Location"), "/admin/announcements?ok=created");
  // SetUp emptied the table, so the one row in it is the announcement just created.
  auto row =
      db().GetRowPrepared("SELECT id, title, nav_text_color, published_at, created_by FROM tv_announcements", {});
  ASSERT_TRUE(row.ok() && row.value);
  EXPECT_EQ(row.value->at("title").text(), "Fish & chips");
  EXPECT_EQ(row.value->at("nav_text_color").text(), "#abc");
  int64_t published = tv::toInt64(row.value->at("published_at"));
  // No time was sent; publishing sets it.
  EXPECT_GT(published, 0);
  std::string id = row.value->at("id").text();

  HttpResponse list = admin().get("/admin/announcements?ok=created", {{"Accept-Language", "en"}});
  EXPECT_NE(list.body.find("Announcement created."), std::string::npos);
  // The stored title holds a plain "&", and the page escapes it again on output.
  EXPECT_NE(list.body.find("Fish &amp; chips"), std::string::npos);

  // Back to draft and published again: the first publication time stays.
  for (const char* status : {"0", "1"}) {
    HttpResponse h =
        formPost("/admin/announcements",
                 {{"action", "save"}, {"id", id}, {"title", "Fish"}, {"body", "<p>Friday</p>"}, {"status", status}});
    EXPECT_EQ(h.header("Location"), "/admin/announcements?ok=updated");
  }
  auto again =
      db().GetOnePrepared("SELECT published_at FROM tv_announcements WHERE id = ?", {tv::toInt64(tv::Value(id))});
  EXPECT_EQ(tv::toInt64(again.value), published);

  // Markup without text counts as empty: the first message says that the body must not be empty,
  // the second says the same of the title. An id that does not exist and one that is not a number
  // give different errors.
  struct Case {
    Fields fields;
    const char* message;
  } cases[] = {
      {{{"action", "save"}, {"title", "T"}, {"body", "<p> </p><p></p>"}}, "正文不能为空"},
      {{{"action", "save"}, {"title", "<i></i>"}, {"body", "<p>x</p>"}}, "标题不能为空"},
      {{{"action", "save"}, {"title", std::string(121, 't')}, {"body", "<p>x</p>"}},
       "page title exceeds 120 characters"},
      {{{"action", "save"}, {"id", "999999"}, {"title", "T"}, {"body", "<p>x</p>"}}, "not found"},
      {{{"action", "delete"}, {"id", "abc"}}, "invalid id"},
      {{{"action", "publish"}}, "Unknown action."},
  };
  for (const auto& c : cases) {
    Reply r = scriptPost("/admin/announcements", c.fields);
    EXPECT_FALSE(r.success()) << c.message;
    EXPECT_EQ(r.message(), c.message);
  }
  HttpResponse unknown = formPost("/admin/announcements", {{"action", "publish"}});
  // As with the page editor, a form post that fails gets the page itself with the message.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_NE(unknown.body.find("Unknown action."), std::string::npos);

  Reply del = scriptPost("/admin/announcements", {{"action", "delete"}, {"id", id}});
  EXPECT_TRUE(del.success());
  EXPECT_EQ(del.message(), "Announcement deleted.");
}

// ---- switches ---------------------------------------------------------------------

TEST_F(SitePagesServer, CommentSwitchesReadBackNormalisedAndRefuseBooleans) {
  // "on" is stored as 1, but "yes" is not a recognised word and becomes 0. The unknown key does no
  // harm to the save.
  Reply saved = adminJSON("POST", "/admin/feature-config-save",
                          R"({"enable_document_comments":"on","enable_comment_audit":"yes","other":"1"})");
  EXPECT_TRUE(saved.success()) << saved.message();
  Reply got = adminJSON("GET", "/admin/feature-config-get");
  EXPECT_EQ(got.json.get("data").get("enable_document_comments").text(), "1");
  EXPECT_EQ(got.json.get("data").get("enable_comment_audit").text(), "0");

  // A switch has to be sent as a string, so a JSON boolean or number is refused, as are a list and
  // a text that is not JSON.
  for (const char* body : {R"({"enable_comment_audit":true})", R"({"enable_comment_audit":1})", "[]", "x"}) {
    Reply r = adminJSON("POST", "/admin/feature-config-save", body);
    EXPECT_FALSE(r.success()) << body;
    EXPECT_EQ(r.message(), "Failed to parse parameters.") << body;
  }
  // The first two refused bodies would have switched the audit on, so a 0 here shows that nothing
  // was stored.
  EXPECT_EQ(adminJSON("GET", "/admin/feature-config-get").json.get("data").get("enable_comment_audit").text(), "0");
  EXPECT_EQ(adminJSON("GET", "/admin/feature-config-save").message(), "Invalid request method.");
}

TEST_F(SitePagesServer, TheShareBarKeepsOnePlatformOff) {
  // Here the bar's switch is a string while the platforms are real booleans, the opposite of the
  // comment switches. Platforms not named count as on.
  Reply saved = adminJSON("POST", "/admin/share-config-save",
                          R"({"share_bar_enabled":"true","platforms":{"weibo":false,"x":true}})");
  EXPECT_TRUE(saved.success()) << saved.message();
  Reply got = adminJSON("GET", "/admin/share-config-get");
  EXPECT_EQ(got.json.get("data").get("share_bar_enabled").text(), "1");
  const tv::Value& p = got.json.get("data").get("platforms");
  EXPECT_EQ(p.asMap().size(), 20u);
  // Only the platform that was sent as false is off. The other 19 are on, which the console page
  // shows as "19 / 20".
  for (const auto& [k, on] : p.asMap()) EXPECT_EQ(on.asBool(), k != "weibo") << k;
  HttpResponse page = admin().get("/admin/share-config");
  EXPECT_NE(page.body.find("19 / 20"), std::string::npos);

  // Only platforms: the bar goes off; an empty object turns every platform on.
  ASSERT_TRUE(adminJSON("POST", "/admin/share-config-save", R"({"platforms":{}})").success());
  got = adminJSON("GET", "/admin/share-config-get");
  // The save before this sent no switch for the bar, and a missing one counts as off rather than
  // keeping the earlier value.
  EXPECT_EQ(got.json.get("data").get("share_bar_enabled").text(), "0");
  for (const auto& [k, on] : got.json.get("data").get("platforms").asMap()) EXPECT_TRUE(on.asBool()) << k;
  EXPECT_EQ(adminJSON("POST", "/admin/share-config-save", R"({"platforms":{"x":"no"}})").message(),
            "Failed to parse parameters.");
}

TEST_F(SitePagesServer, EditorsStayBehindTheGateAndTheToken) {
  // A browser of its own, without the administrator's session.
  Browser visitor(srv());
  HttpResponse page = visitor.get("/admin/site-pages");
  EXPECT_NE(page.status, 200);
  // Sent with the session but without the token header.
  HttpResponse noToken =
      admin().request("POST", "/admin/site-pages", {{"Content-Type", "application/x-www-form-urlencoded"}},
                      tvtest::encodeForm({{"field_page_title", "x"}}));
  // Checks the effect and not the status: no overlay may appear for terms, the page the editor
  // falls back to when none is named.
  EXPECT_FALSE(tv::fs::exists(srv().dir() + "/cache/public_pages/en/terms.json")) << noToken.status;
  for (const char* screen :
       {"/admin/site-pages?page=nosuch", "/admin/announcements", "/admin/feature-config", "/admin/share-config"}) {
    EXPECT_EQ(admin().get(screen).status, 200) << screen;
  }
  // An unknown page name does not fail; the editor opens with terms instead.
  EXPECT_NE(admin().get("/admin/site-pages?page=nosuch").body.find("value=\"terms\""), std::string::npos);
}

}  // namespace
