// The public pages store, footer navigation, compliance sections and the
// announcement rules, each test in a fresh working directory of its own
// (the store works on ./cache and ./language).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "site/announcements.h"
#include "site/compliance.h"
#include "site/public_pages.h"

namespace {

namespace fsys = std::filesystem;
using namespace tv::site;
using tv::Error;
namespace pages = tv::pages;

// Exercises the page store, compliance texts, product agreement and announcement rules through
// their public functions, with real files below a temporary working directory. The store remembers
// what it has read, so a test that writes a list file by hand calls ResetSitePagesForTesting
// before it loads, and otherwise would see the earlier list. SetUp and TearDown reset the same
// state, which keeps one test's pages out of the next. Many tests are tables of inputs with the
// expected error text, where an empty text stands for success.
class PublicPagesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-public-pages-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
    // rather than a pointer to a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fsys::current_path();
    fsys::current_path(dir_);
    // The resets come after the directory change, so whatever is loaded from here on comes from
    // the new, empty directory.
    ResetSitePagesForTesting();
    ResetComplianceForTesting();
  }
  void TearDown() override {
    // The process leaves the directory before it is removed; otherwise its working directory would
    // no longer exist.
    fsys::current_path(old_);
    fsys::remove_all(dir_);
    ResetSitePagesForTesting();
    ResetComplianceForTesting();
  }
  // Creates the parent folders first, so a test can name a nested path in an empty directory. A
  // failed ASSERT marks the test as failed but returns only from this helper.
  static void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(tv::fs::mkdirAll(tv::fs::dirName(path)).ok());
    ASSERT_TRUE(tv::fs::writeFileAtomic(path, text).ok());
  }
  // A file that cannot be read gives an empty string, so the caller's comparison reports the
  // problem instead of this helper.
  static std::string read(const std::string& path) {
    std::string out;
    tv::ignoreError(tv::fs::readFile(path, out));
    return out;
  }

  std::string dir_;
  fsys::path old_;
};

TEST_F(PublicPagesStore, PageHTMLCheckLimitsAndPatterns) {
  std::string accents;
  // Each step adds one two-byte UTF-8 character. The title is 120 characters but 240 bytes, so the
  // first case passes only when the limit counts characters.
  for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
  // Title and body are std::string built with explicit lengths, because a plain C string would end
  // at the embedded NUL. The third case is 32771 bytes as given and 32768 once trimmed, so the
  // body limit applies after trimming. The "scripture" case shows that a tag name is matched
  // whole, not by how it begins.
  struct Case {
    std::string title, body;
    const char* error;  // "" passes
  } cases[] = {
      {accents, "<p>ok</p>", ""},
      {accents + "e", "", "page title exceeds 120 characters"},
      {"t", "  " + std::string(32768, 'b') + "\n", ""},
      {"t", std::string(32769, 'b'), "page body exceeds max length (32768 bytes)"},
      {std::string("a\0b", 3), "", "illegal control characters are not allowed"},
      {"t", std::string("<p>\0</p>", 8), "illegal control characters are not allowed"},
      {"t", "< / SCRIPT>", "forbidden HTML tags are not allowed"},
      {"t", "<svg/>", "forbidden HTML tags are not allowed"},
      {"t", "<Base href=x>", "forbidden HTML tags are not allowed"},
      {"t", "<scripture>words</scripture>", ""},
      {"t", "<img src=x onError = 'y'>", "inline event attributes are not allowed"},
      {"t", "<a href='vbscript :x'>", "javascript:/vbscript: protocols are not allowed"},
      {"t", "<a href='DATA: Text/HTML;x'>", "data:text/html is not allowed"},
      {"t", "<p>data about text/html files</p>", ""},
  };
  for (const auto& c : cases) {
    auto r = SanitizePublicPageHTML(c.title, c.body);
    // The failure text is cut to 20 and 30 bytes, so a body of 32 KB does not flood the log.
    // Starting at 0 is valid for an empty string too.
    EXPECT_EQ(r.ok() ? "" : r.err.message(), c.error) << c.title.substr(0, 20) << " | " << c.body.substr(0, 30);
  }
  // On success the result carries the trimmed texts, and these are what a caller should store
  // rather than its own input.
  auto trimmed = SanitizePublicPageHTML("  Title ", "\n<p>x</p>  ");
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(trimmed.value.title, "Title");
  EXPECT_EQ(trimmed.value.body, "<p>x</p>");
}

TEST_F(PublicPagesStore, CustomStemRules) {
  // One letter and 31 more make 32 characters, the longest accepted stem; 33 is too long and a
  // single letter is too short. " About " and "NEWS" are reported as reserved rather than
  // malformed, so the stem is trimmed and lowercased before the other rules are applied.
  struct Case {
    std::string stem;
    const char* error;
  } cases[] = {
      {"a" + std::string(31, 'b'), ""},
      {"a" + std::string(32, 'b'), "page stem too long"},
      {"  ", "page stem is required"},
      {"a", "page stem must be lowercase letters, digits, hyphen; start with a letter"},
      {"9lives", "page stem must be lowercase letters, digits, hyphen; start with a letter"},
      {"faq_page", "page stem must be lowercase letters, digits, hyphen; start with a letter"},
      {" About ", "page stem is reserved"},
      {"sitemap", ""},
      {"NEWS", "page stem is reserved"},
  };
  for (const auto& c : cases) {
    Error e = ValidateCustomPublicPageStem(c.stem);
    EXPECT_EQ(e.ok() ? "" : e.message(), c.error) << c.stem;
  }
}

TEST_F(PublicPagesStore, StemsMatchBuiltInsExactlyAndCustomPagesInAnyCase) {
  ASSERT_TRUE(CreateCustomPublicPage("faq", "", "en").ok());
  // "Privacy" fails while " FAQ " passes: blanks are trimmed for both kinds, but letter case is
  // forgiven only for the custom page created above.
  struct Case {
    const char* stem;
    bool page;
  } cases[] = {{"privacy", true}, {"Privacy", false}, {" terms ", true}, {" FAQ ", true}, {"faqs", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPublicPageOverlayStem(c.stem), c.page) << c.stem;
  EXPECT_EQ(PublicPageRoutePath(" faq "), "/faq");
  // A stem that names no page leads to the site root rather than to an error.
  EXPECT_EQ(PublicPageRoutePath("nope"), "/");
  // A blank label stores the stem; the overlay holds it and an empty paragraph.
  EXPECT_EQ(CustomPublicPageLabel("FAQ"), "faq");
  // The whole file is compared, so key order, indentation and the escapes of angle brackets are
  // part of the expected format.
  EXPECT_EQ(read("cache/public_pages/en/faq.json"),
            "{\n  \"page.body\": \"\\u003cp\\u003e\\u003c/p\\u003e\",\n  \"page.title\": \"faq\"\n}");
  // A custom stem in capitals names the same files.
  PageTexts t{{"page.title", "Questions"}, {"page.body", "<p>a</p>"}};
  ASSERT_TRUE(SavePublicPageOverlay("en", " FAQ ", &t).ok());
  // This check needs a file system that tells letter case apart; on one that does not, faq.json
  // would answer to this name as well.
  EXPECT_FALSE(tv::fs::exists("cache/public_pages/en/FAQ.json"));
  EXPECT_EQ(ResolvePublicPageContent("en", "Faq")["page.title"], "Questions");
}

TEST_F(PublicPagesStore, CustomPageSortValuesAndTheLimit) {
  ASSERT_TRUE(CreateCustomPublicPage("first", "First", "en").ok());
  // The first custom page gets 60. Later ones get the highest custom sort plus 10, as the 510
  // after an entry of 500 shows further down.
  EXPECT_EQ(LoadSitePagesCustom().at(0).Sort, 60);

  write("cache/site_pages_custom.json",
        R"({"items":[{"stem":"big","label":"Big","sort":500},{"stem":"BIG","label":"Twice","sort":1},)"
        R"({"stem":"admin","label":"Reserved","sort":2},{"stem":"x","sort":3}]})");
  // Without the reset the store would still answer with the page "first" that it holds in memory,
  // and the file just written would not be read.
  ResetSitePagesForTesting();
  auto list = LoadSitePagesCustom();
  ASSERT_EQ(list.size(), 1u) << "duplicates, reserved and malformed stems are dropped";
  EXPECT_EQ(list[0].Label, "Big") << "the first entry of a stem wins";
  ASSERT_TRUE(CreateCustomPublicPage("next", "", "en").ok());
  EXPECT_EQ(LoadSitePagesCustom().back().Sort, 510);

  // "big" and "next" are two pages already, and p3 to p20 add 18, which fills the list to its
  // limit of 20.
  for (int i = 3; i <= 20; ++i) ASSERT_TRUE(CreateCustomPublicPage("p" + std::to_string(i), "", "en").ok()) << i;
  Error full = CreateCustomPublicPage("p21", "", "en");
  EXPECT_EQ(full.message(), "custom page limit reached");
  // The stem p3 exists, yet the answer is the limit, so the limit is checked before duplicates.
  // The next line shows that the label's length is checked before both.
  EXPECT_EQ(CreateCustomPublicPage("p3", "", "en").message(), "custom page limit reached");
  EXPECT_EQ(CreateCustomPublicPage("p22", std::string(65, 'l'), "en").message(), "label too long");
}

TEST_F(PublicPagesStore, ARefusedCustomPageLeavesNothingBehind) {
  // The label is a std::string of explicit length because one case holds a NUL inside the text.
  // The language cases are refused for their folder name, the label case by the check of the page
  // texts.
  struct Case {
    const char* name;
    std::string lang, label;
    const char* error;
  } cases[] = {
      {"a language that climbs out of its folder", "../en", "Guide", "invalid language folder"},
      {"a language with a slash", "en/x", "Guide", "invalid language folder"},
      {"a language with a blank", "e n", "Guide", "invalid language folder"},
      {"a label the overlay refuses", "en", std::string("Gu\0ide", 6), "illegal control characters are not allowed"},
  };
  // The overlay folder of "zh-cn" is a file: its overlay cannot be written.
  write("cache/public_pages/zh-cn", "not a folder");
  for (const auto& c : cases) {
    EXPECT_EQ(CreateCustomPublicPage("guide", c.label, c.lang).message(), c.error) << c.name;
  }
  // Here the input is valid and the write itself fails. Only the failure is checked, not its text.
  EXPECT_FALSE(CreateCustomPublicPage("guide", "Guide", "zh-cn").ok());
  // The first pass asks the state in memory and the second what a fresh read of the files gives. A
  // refused creation must be absent from both, or the page would appear or vanish with a restart.
  for (bool reread : {false, true}) {
    if (reread) ResetSitePagesForTesting();
    EXPECT_TRUE(LoadSitePagesCustom().empty()) << reread;
    EXPECT_FALSE(IsPublicPageOverlayStem("guide")) << reread;
    for (const auto& n : LoadSitePagesNav()) EXPECT_NE(n.Stem, "guide") << reread;
  }
  // The refused label was meant for "en", so this is where a half-finished creation would have
  // left its overlay.
  EXPECT_FALSE(tv::fs::exists("cache/public_pages/en/guide.json"));
  // The same page with a usable language is created at once.
  ASSERT_TRUE(CreateCustomPublicPage("guide", "Guide", "EN").ok());
  EXPECT_TRUE(tv::fs::exists("cache/public_pages/en/guide.json"));
}

TEST_F(PublicPagesStore, DeletingACustomPageRemovesItsOverlaysOnly) {
  ASSERT_TRUE(CreateCustomPublicPage("guide", "Guide", "en").ok());
  PageTexts zh{{"page.title", "指南"}, {"page.body", "<p>内容</p>"}};
  ASSERT_TRUE(SavePublicPageOverlay("zh-cn", "guide", &zh).ok());
  // A language pack text with the same stem as the custom page. It belongs to the installation,
  // not to the page, and has to survive the deletion below.
  write("language/en/public/guide.json", R"({"page.title":"Pack"})");
  ASSERT_TRUE(DeleteCustomPublicPage(" GUIDE ").ok());
  EXPECT_FALSE(tv::fs::exists("cache/public_pages/en/guide.json"));
  EXPECT_FALSE(tv::fs::exists("cache/public_pages/zh-cn/guide.json"));
  EXPECT_TRUE(tv::fs::exists("language/en/public/guide.json"));
  EXPECT_FALSE(IsPublicPageOverlayStem("guide"));
  // A second deletion is an error rather than a silent success, because the stem no longer names a
  // custom page.
  EXPECT_EQ(DeleteCustomPublicPage("guide").message(), "not a custom page");
  for (const auto& n : LoadSitePagesNav()) EXPECT_NE(n.Stem, "guide");
}

TEST_F(PublicPagesStore, ABlankOverlayTitleFallsBackToTheFallbackLanguage) {
  // The file begins with the three bytes of a UTF-8 byte order mark. Finding its title "Terms"
  // below shows that the reader skips them.
  write("language/en/public/terms.json", "\xEF\xBB\xBF{\"page.title\":\"Terms\",\"page.body\":\"<p>en</p>\"}");
  write("language/zh-cn/public/terms.json", R"({"page.title":"条款","page.body":"<p>zh</p>"})");
  PageTexts blankTitle{{"page.title", ""}, {"page.body", "<p>mine</p>"}};
  // Saved as "zh-CN", then read as "zh-cn" and "zh_cn": the three spellings have to lead to the
  // same overlay folder.
  ASSERT_TRUE(SavePublicPageOverlay("zh-CN", "terms", &blankTitle).ok());

  PageTexts pub = ResolvePublicPageContent("zh-cn", "terms");
  // The blank overlay title hides the zh-cn pack's own title, and the blank is then filled from
  // English. That is why the reader gets "Terms" and not the Chinese title.
  EXPECT_EQ(pub["page.title"], "Terms");
  EXPECT_EQ(pub["page.body"], "<p>mine</p>");
  PageTexts editor = EffectivePublicPageContent("zh-cn", "terms");
  EXPECT_EQ(editor["page.title"], "") << "the editor sees the language's own texts";
  EXPECT_TRUE(PublicPageOverlayConfigured("zh_cn", "terms"));

  // A broken file gives no texts at all.
  write("language/en/public/help.json", R"({"page.title":"Help","n":1})");
  EXPECT_EQ(ResolvePublicPageContent("en", "help")["page.title"], "");
  EXPECT_TRUE(ResolvePublicPageContent("en", "nosuch").empty());

  EXPECT_EQ(SavePublicPageOverlay("../x", "terms", nullptr).message(), "invalid language folder");
  // Built-in stems are matched exactly, so the capital letter makes this an unknown page, although
  // "terms" is a page.
  EXPECT_EQ(SavePublicPageOverlay("en", "Terms", nullptr).message(), "invalid public page stem");
  EXPECT_TRUE(DeletePublicPageOverlay("en", "terms").ok()) << "a missing overlay is fine";
}

TEST_F(PublicPagesStore, FooterListNormalisation) {
  // The list has an unknown stem, a sort of 0 and a label on a disabled entry, and it leaves out
  // two of the five built-in pages, terms and contact.
  std::vector<SitePageNavItem> items = {{"help", true, "", "", 10},
                                        {"nosuch", true, "", "", 1},
                                        {"privacy", true, "", "", 0},
                                        {"about", false, "A", "", 5}};
  auto norm = normalizeSitePageNavItems(items);
  ASSERT_TRUE(norm.ok()) << norm.err.message();
  // "nosuch" is dropped, the three known entries stay and the two missing built-in pages are
  // added, which makes five.
  ASSERT_EQ(norm.value.size(), 5u);
  EXPECT_EQ(norm.value[0].Stem, "about");  // sort 5
  for (const auto& n : norm.value) {
    if (n.Stem == "privacy") {
      // A sort of 0 is replaced by the entry's position times ten: 3 × 10 = 30.
      EXPECT_EQ(n.Sort, 30) << "sort 0 at the third position";
    }
    // The blank URLs of the input have been filled with the page's own path.
    EXPECT_EQ(n.URL, "/" + n.Stem);
  }

  write("cache/site_pages_nav.json", R"({"items":[{"stem":"help","enabled":false,"label":"","url":"","sort":10},)"
                                     R"({"stem":"gone","enabled":true,"label":"","url":"","sort":1}]})");
  ResetSitePagesForTesting();
  auto links = ResolveFooterNavLinks("en");
  // The stored file names only help and an unknown stem. The four built-in pages it leaves out
  // still appear, as absent entries count as enabled.
  ASSERT_EQ(links.size(), 4u) << "help off, the unknown stem dropped";
  EXPECT_EQ(links[0].Stem, "terms");
  // The list is changed in place. Where the link goes depends on help: behind it when it is
  // listed, otherwise to the front.
  injectAnnouncementsFooterLink(links, "en");
  EXPECT_EQ(links[0].Stem, "announcements") << "first when help is off";

  write("cache/site_pages_nav.json",
        R"({"items":[{"stem":"help","enabled":false,"label":")" + std::string(65, 'l') + R"(","url":"","sort":10}]})");
  // Drops the list read above, in which help was off; otherwise the checks below would see that
  // one.
  ResetSitePagesForTesting();
  auto defaults = LoadSitePagesNav();
  ASSERT_EQ(defaults.size(), 5u);
  EXPECT_TRUE(defaults[0].Enabled) << "a label too long discards the whole file";
  std::vector<pages::FooterNavLink> withHelp = ResolveFooterNavLinks("en");
  injectAnnouncementsFooterLink(withHelp, "en");
  EXPECT_EQ(withHelp[1].Stem, "announcements") << "right after help";
  EXPECT_EQ(withHelp[1].Label, "Announcements");
}

TEST_F(PublicPagesStore, FooterURLRules) {
  // The field "want" holds either the accepted URL or the error text, so "ok" tells which of the
  // two is meant. A blank URL becomes the path of the stem passed below, and the scheme is
  // recognised in any letter case while the URL keeps its own spelling.
  struct Case {
    const char* url;
    const char* want;  // accepted URL, or the error
    bool ok;
  } cases[] = {
      {"", "/help", true},
      {"  /docs/start ", "/docs/start", true},
      {"HTTPS://example.com/x", "HTTPS://example.com/x", true},
      {"JaVaScRiPt:alert(1)", "unsafe url scheme", false},
      {"data:text/plain,x", "unsafe url scheme", false},
      {"/a/../b", "url path traversal denied", false},
      {"/a b", "invalid url characters", false},
      {"/a<b", "invalid url characters", false},
      {"ftp://x/y", "url must start with / or http(s)://", false},
      {"https://", "invalid external url", false},
      {"example.com", "url must start with / or http(s)://", false},
  };
  for (const auto& c : cases) {
    auto r = normalizeSitePageNavURL(c.url, "help");
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    EXPECT_EQ(r.ok() ? r.value : r.err.message(), c.want) << c.url;
  }
}

TEST_F(PublicPagesStore, PrivacySectionsAreReplacedAndTitlesEscaped) {
  const std::string body =
      "<p>Intro</p><section id='data-rights'>old</section>\n<SECTION class=x ID = \"ccpa\">\nold\nlines\n</Section>";
  // Both sections go although they differ in quotes, letter case, attribute order, blanks around
  // the equals sign and line breaks. The newline between them goes as well.
  EXPECT_EQ(StripCompliancePrivacySections(body), "<p>Intro</p>");
  EXPECT_EQ(ApplyComplianceToPrivacyBody(body), "<p>Intro</p>") << "off: sections removed, nothing added";

  // Starting from the defaults leaves the CCPA title as it is, which is why the default heading
  // appears in the result below.
  ComplianceSettings s = defaultComplianceSettings();
  s.Enabled = true;
  s.GDPRTitle = "Rights <&>";
  s.GDPRBody = "<p>g</p>";
  s.CCPABody = "<p>c</p>";
  ASSERT_TRUE(SaveComplianceSettings(s).ok());
  // The old sections are removed before the new ones are added, so each id stays unique on the
  // page. Titles are escaped as text, while bodies go in as HTML.
  EXPECT_EQ(ApplyComplianceToPrivacyBody(body),
            "<p>Intro</p>\n<section id=\"data-rights\"><h2>Rights &lt;&amp;&gt;</h2><p>g</p></section>"
            "<section id=\"ccpa\"><h2>California privacy (CCPA)</h2><p>c</p></section>");
  // rfind with position 0 tests only the start of the string. With an empty body the sections come
  // first, without the newline that otherwise separates them.
  EXPECT_EQ(ApplyComplianceToPrivacyBody("").rfind("<section id=\"data-rights\">", 0), 0u);

  // A blank text stores its default; the file escapes markup.
  s.GDPRLink = "  ";
  ASSERT_TRUE(SaveComplianceSettings(s).ok());
  EXPECT_EQ(LoadComplianceSettings().GDPRLink, "Data rights & GDPR");
  EXPECT_NE(read("cache/compliance_settings.json").find("\"gdpr_link\": \"Data rights \\u0026 GDPR\""),
            std::string::npos);
  s.CookieBody = std::string(961, 'c');
  // The message says that the content is too long. The check comes before the write, so the next
  // line still loads the default cookie text.
  EXPECT_EQ(SaveComplianceSettings(s).message(), "内容过长");
  EXPECT_EQ(LoadComplianceSettings().CookieBody, defaultComplianceSettings().CookieBody) << "nothing written";
}

TEST_F(PublicPagesStore, ProductAgreementHeadingsLinesAndThePlainTextBlock) {
  // A heading line or a paragraph tag makes the text HTML; without either it becomes one escaped
  // block. Line ends become plain newlines and the trailing one is dropped. Heading text is
  // escaped, but other lines of an HTML text are kept with their markup.
  struct Case {
    const char* text;
    const char* html;
  } cases[] = {
      {"", ""},
      {" \r\n\t ", ""},
      // Only heading lines change; the others stay exactly as written.
      {"# Title\nline one\n  indented <em>x</em> & more", "<h1>Title</h1>\nline one\n  indented <em>x</em> & more"},
      {"## Two\r\n### Three\r\n", "<h2>Two</h2>\n<h3>Three</h3>"},
      {"  #   Spaced out  \nrest", "<h1>Spaced out</h1>\nrest"},
      {"# A <b> & \"q\" 'x'", "<h1>A &lt;b&gt; &amp; &#34;q&#34; &#39;x&#39;</h1>"},
      // Not headings: four or more marks, a mark without a blank, a mark without text.
      {"# T\n#### Four\n#NoBlank\n# \n##", "<h1>T</h1>\n#### Four\n#NoBlank\n# \n##"},
      // Paragraph markup of its own is HTML too.
      {"<P>Para</P>\nnext", "<P>Para</P>\nnext"},
      // Anything else is text: one escaped block.
      {"#### Four\nplain <i> & \"q\"\r\n",
       "<pre class=\"product-agreement-pre\">#### Four\nplain &lt;i&gt; &amp; &#34;q&#34;</pre>"},
      {"<div>no paragraph</div>", "<pre class=\"product-agreement-pre\">&lt;div&gt;no paragraph&lt;/div&gt;</pre>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProductAgreementHTML(c.text), c.html) << c.text;
}

TEST_F(PublicPagesStore, ProductAgreementIsReadForTheInstallLanguage) {
  write("install/product_agreement_en.md", "# English\n");
  write("install/product_agreement.md", "默认");
  std::string html, path;
  ASSERT_TRUE(LoadProductAgreementHTML("en", html, path).ok());
  // The path is an output as well and names the file tried, also when reading fails, so that a
  // caller can report it.
  EXPECT_EQ(path, "./install/product_agreement_en.md");
  EXPECT_EQ(html, "<h1>English</h1>");
  ASSERT_TRUE(LoadProductAgreementHTML("zh-cn", html, path).ok());
  EXPECT_EQ(path, "./install/product_agreement.md");
  EXPECT_EQ(html, "<pre class=\"product-agreement-pre\">默认</pre>");
  // Read anew on every call; a missing file gives its error and no HTML.
  ASSERT_EQ(::unlink("install/product_agreement.md"), 0);
  // "html" still holds the text of the previous call, so finding it empty below shows that a
  // failed call clears it.
  Error e = LoadProductAgreementHTML("zh-cn", html, path);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(path, "./install/product_agreement.md");
  EXPECT_EQ(html, "");
}

TEST_F(PublicPagesStore, AnnouncementTitlesAndColours) {
  // A colour is a hash sign with three or six hex digits, returned in lower case. Four digits, a
  // missing hash sign or a colour name give an empty string.
  struct Color {
    const char* in;
    const char* out;
  } colors[] = {{" #ABC ", "#abc"}, {"#a1B2c3", "#a1b2c3"}, {"red", ""}, {"#abcd", ""}, {"abc", ""}, {"", ""}};
  for (const auto& c : colors) EXPECT_EQ(NormalizeNavTextColor(c.in), c.out) << c.in;
  // Tags are removed before entities are decoded, so "&lt;tag&gt;" survives as visible text
  // instead of being stripped. An unknown entity and a lone "<" stay as written.
  struct Title {
    const char* in;
    const char* out;
  } titles[] = {{" <b>Fish &amp; chips</b> ", "Fish & chips"},
                {"&lt;tag&gt; &#65;&#x42; &unknown;", "<tag> AB &unknown;"},
                {"<i></i>", ""},
                {"a < b", "a < b"}};
  for (const auto& t : titles) EXPECT_EQ(plainAnnouncementTitle(t.in), t.out) << t.in;
}

}  // namespace
