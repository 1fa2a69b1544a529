#include <string>

#include <gtest/gtest.h>

#include "config/appearance.h"

namespace {

using tv::core::AppConfig;

TEST(SiteTexts, NameAndFallbacks) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"tolvex", "Tolvex"},     {"  TOLVEX ", "Tolvex"}, {"", "Tolvex"},
      {"Orvane文档", "Tolvex"}, {"My Docs", "My Docs"},  {"  Team KB  ", "Team KB"},
  };
  for (const auto& c : cases) {
    AppConfig a;
    a.name = c.name;
    EXPECT_EQ(tv::core::SiteNameOf(&a), c.want) << c.name;
  }
  EXPECT_EQ(tv::core::SiteNameOf(nullptr), "Tolvex");

  AppConfig a;
  a.name = "Docs";
  EXPECT_EQ(tv::core::HomeTitleOf(&a), "Docs");
  EXPECT_EQ(tv::core::HomeSubtitleOf(&a), "Tolvex — Markdown documentation and knowledge base for teams");
  EXPECT_EQ(tv::core::SiteKeywordsOf(&a), "documentation,docs,knowledge base,Markdown,Tolvex");
  a.description = " Our notes ";
  a.keywords = "a,b";
  EXPECT_EQ(tv::core::HomeSubtitleOf(&a), "Our notes");
  EXPECT_EQ(tv::core::SiteKeywordsOf(&a), "a,b");
  a.home_title = "Welcome";
  a.home_subtitle = "Read on";
  EXPECT_EQ(tv::core::HomeTitleOf(&a), "Welcome");
  EXPECT_EQ(tv::core::HomeSubtitleOf(&a), "Read on");
}

TEST(LogoRules, Normalisers) {
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {tv::core::NormalizeLogoType, " IMAGE ", "image"},
      {tv::core::NormalizeLogoType, "svg", "text"},
      {tv::core::NormalizeLogoIcon, "BX  BX-Book", "bx-book"},
      {tv::core::NormalizeLogoIcon, "fa fa-star", "bx-book"},
      {tv::core::NormalizeLogoIcon, "bxs-star", "bxs-star"},
      {tv::core::NormalizeLogoIcon, "bxl-github", "bxl-github"},
      {tv::core::NormalizeLogoIcon, "bx-", "bx-book"},
      {tv::core::NormalizeLogoIcon, "  ", ""},
      {tv::core::NormalizeLogoIconColor, "ABC", "#aabbcc"},
      {tv::core::NormalizeLogoIconColor, "#A1B2C3", "#a1b2c3"},
      {tv::core::NormalizeLogoIconColor, "#12345", "#2563eb"},
      {tv::core::NormalizeLogoIconColor, "red", "#2563eb"},
      {tv::core::NormalizeLogoIconColor, "", "#2563eb"},
      {tv::core::NormalizeLogoTextColor, "#12345", ""},
      {tv::core::NormalizeLogoTextColor, "", ""},
      {tv::core::NormalizeLogoTextColor, " fff ", "#ffffff"},
      {tv::core::NormalizeLogoIconShape, "Circle", "circle"},
      {tv::core::NormalizeLogoIconShape, "round", "square"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;

  const std::pair<int, int> icon[] = {{0, 28}, {-3, 28}, {5, 16}, {30, 30}, {99, 48}};
  for (auto [in, want] : icon) EXPECT_EQ(tv::core::NormalizeLogoIconSize(in), want) << in;
  const std::pair<int, int> font[] = {{0, 16}, {5, 12}, {20, 20}, {50, 36}};
  for (auto [in, want] : font) EXPECT_EQ(tv::core::NormalizeLogoFontSize(in), want) << in;
}

TEST(LogoRules, UserLogoFallsBackToSiteLogo) {
  using tv::core::EffectiveLogo;
  EXPECT_EQ(tv::core::EffectiveUserLogo(nullptr),
            (EffectiveLogo{"text", "", "bx-book", "#2563eb", 28, "square", 16, ""}));
  EXPECT_FALSE(tv::core::UserLogoConfigured(nullptr));

  AppConfig a;
  a.logo_type = "IMAGE";
  a.logo = " /cache/logo/site_logo.png ";
  a.logo_icon_size = 100;
  a.user_logo_icon = "  ";
  EXPECT_FALSE(tv::core::UserLogoConfigured(a));
  EXPECT_EQ(tv::core::EffectiveUserLogo(a),
            (EffectiveLogo{"image", "/cache/logo/site_logo.png", "", "#2563eb", 48, "square", 16, ""}));

  a.user_logo_font_size = 50;
  ASSERT_TRUE(tv::core::UserLogoConfigured(a));
  EXPECT_EQ(tv::core::EffectiveUserLogo(a), (EffectiveLogo{"text", "", "", "#2563eb", 28, "square", 36, ""}));

  // Normalising leaves the user fields alone until one of them is set.
  AppConfig b;
  b.logo_icon_color = "abc";
  tv::core::NormalizeAppLogoFields(b);
  EXPECT_EQ(b.logo_icon_color, "#aabbcc");
  EXPECT_EQ(b.logo_icon_size, 28);
  EXPECT_EQ(b.user_logo_icon_color, "");
  EXPECT_EQ(b.user_logo_icon_size, 0);
  b.user_logo_text_color = "ABCDEF";
  tv::core::NormalizeAppLogoFields(b);
  EXPECT_EQ(b.user_logo_text_color, "#abcdef");
  EXPECT_EQ(b.user_logo_icon_size, 28);
  EXPECT_EQ(b.user_logo_type, "text");
}

TEST(LogoRules, IsSiteLogoURL) {
  const std::pair<const char*, bool> cases[] = {
      {"/cache/logo/site_logo.png", true},
      {"  /cache/logo/USER_LOGO.webp ", true},
      {"/cache/logo/../site_logo.png", false},
      {"/cache/logo/site_logo..png", false},
      {"/cache/logo/sub/site_logo.png", false},
      {"/cache/logo/other.png", false},
      {"/cache/logo/site_logo", false},
      {"/static/site_logo.png", false},
      {"https://x.test/cache/logo/site_logo.png", false},
  };
  for (auto [in, want] : cases) EXPECT_EQ(tv::core::IsSiteLogoURL(in), want) << in;
}

struct HTMLCase {
  const char* name;
  std::string in;
  const char* err;  // nullptr: accepted
};

TEST(CustomHTML, HeadMeta) {
  std::string out;
  ASSERT_TRUE(tv::core::SanitizeCustomMetaHTML(
                  "  <meta name=\"a\" content=\"b\">  <!-- note -->\n<link rel=\"icon\" href=\"/x.png\">  ", out)
                  .ok());
  EXPECT_EQ(out, "<meta name=\"a\" content=\"b\">\n<!-- note -->\n<link rel=\"icon\" href=\"/x.png\">");
  ASSERT_TRUE(tv::core::SanitizeCustomMetaHTML(" \n ", out).ok());
  EXPECT_EQ(out, "");

  const std::string metaOpen = "<meta name=\"x\" content=\"";
  const std::string metaClose = "\">";
  auto metaOfSize = [&](size_t n) {
    return metaOpen + std::string(n - metaOpen.size() - metaClose.size(), 'a') + metaClose;
  };
  const char* onlyTags = "only <meta>, <link> tags and HTML comments are allowed in head meta HTML";
  const HTMLCase cases[] = {
      {"exactly the limit", metaOfSize(8192), nullptr},
      {"one byte over", metaOfSize(8193), "content exceeds max length (8192 characters)"},
      {"script tag", "<script>x()</script>", onlyTags},
      {"style tag", "<style>a{}</style>", onlyTags},
      {"plain text", "hello", "head meta HTML must contain only meta/link tags and comments"},
      {"text between tags", "<meta name=\"a\">hi<meta name=\"b\">",
       "head meta HTML must contain only meta/link tags and comments"},
      {"NUL byte", std::string("<meta name=\"a\">\0", 16), "illegal control characters are not allowed"},
      {"base tag", "<base href=\"/\">", "forbidden HTML tags are not allowed"},
      {"event attribute", "<meta name=\"a\" onload=\"x()\">", "inline event attributes are not allowed"},
      {"script protocol", "<link href=\"JavaScript:alert(1)\">", "javascript:/vbscript: protocols are not allowed"},
      {"data HTML", "<link href=\"data: text/html,x\">", "data:text/html is not allowed"},
      {"relative resource", "<link rel=\"stylesheet\" href=\"style.css\">",
       "resource URLs must use http(s), //, or site-relative paths"},
      {"protocol-relative resource", "<link rel=\"stylesheet\" href=\"//cdn.test/a.css\">", nullptr},
      {"fragment resource", "<link href=\"#x\">", nullptr},
  };
  for (const auto& c : cases) {
    tv::Error e = tv::core::SanitizeCustomMetaHTML(c.in, out);
    if (c.err) {
      EXPECT_FALSE(e.ok()) << c.name;
      EXPECT_EQ(e.message(), c.err) << c.name;
    } else {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    }
  }
}

TEST(CustomHTML, Footer) {
  const HTMLCase cases[] = {
      {"inline script assigning a handler", "<script>window.onload = function(){ go(); };</script>", nullptr},
      {"script source over https", "<script src=\"https://cdn.test/a.js\" async></script>", nullptr},
      {"script with onerror", "<script src=\"/a.js\" onerror=\"x()\"></script>",
       "inline event attributes are not allowed"},
      {"script with a relative source", "<script src=\"a.js\"></script>",
       "resource URLs must use http(s), //, or site-relative paths"},
      {"iframe", "<iframe src=\"https://x.test\"></iframe>", "forbidden HTML tags are not allowed"},
      {"ftp link", "<a href=\"ftp://files.test/x\">x</a>",
       "resource URLs must use http(s), //, or site-relative paths"},
      {"vbscript link", "<a href=\"vbscript:x\">x</a>", "javascript:/vbscript: protocols are not allowed"},
      {"plain markup", "<p>© 2026 <a href=\"/about\">About</a></p>", nullptr},
      {"exactly the limit", std::string(32768, 'x'), nullptr},
      {"one byte over", std::string(32769, 'x'), "content exceeds max length (32768 characters)"},
      {"NUL byte", std::string("<p>\0</p>", 8), "illegal control characters are not allowed"},
  };
  std::string out;
  for (const auto& c : cases) {
    tv::Error e = tv::core::SanitizeCustomFooterHTML(c.in, out);
    if (c.err) {
      EXPECT_FALSE(e.ok()) << c.name;
      EXPECT_EQ(e.message(), c.err) << c.name;
    } else {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    }
  }
  ASSERT_TRUE(tv::core::SanitizeCustomFooterHTML("  <script>a.onclick=b</script>\n", out).ok());
  EXPECT_EQ(out, "<script>a.onclick=b</script>");
}

}  // namespace
