// Privacy masks, the privacy widget and the logo icon text.
#include <gtest/gtest.h>

#include "view/masks.h"

namespace tv::view {
namespace {

// Compares the masking functions with tables of inputs and expected texts, one table for plain
// text, e-mail addresses, IP addresses and URLs each. Input that does not have the expected form
// is masked as plain text instead of being returned as it is. The widget test then checks that the
// kind selects the right mask and that the markup is escaped.
struct Case {
  const char* in;
  const char* want;
};

// The number of characters kept grows with the length: none for one, the first for two, first and
// last for three or four, and two plus the last from five on. Characters are counted, not bytes,
// and the ideographic space is trimmed like an ordinary one.
TEST(Masks, MaskText) {
  const Case cases[] = {
      {"", ""},          {"   ", ""},         {"a", "*"},           {"张三", "张***"},    {"abc", "a***c"},
      {"abcd", "a***d"}, {"abcde", "ab***e"}, {"abcdef", "ab***f"}, {"  abc  ", "a***c"}, {"\xe3\x80\x80xy", "x***"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskText(c.in), c.want) << c.in;
  EXPECT_EQ(MaskUsername(" alice "), "al***e");
}

TEST(Masks, KeepEndsTakesNegativeCountsAsZero) {
  EXPECT_EQ(KeepEnds("abcdef", -3, 2), "***ef");
  // One character at each end would reveal the whole of "ab", so the end part is dropped.
  EXPECT_EQ(KeepEnds("ab", 1, 1), "a***");
  EXPECT_EQ(KeepEnds("x", 0, 0), "***");
  EXPECT_EQ(KeepEnds("", 2, 2), "");
}

TEST(Masks, MaskEmail) {
  // Of the domain, the first label is shortened, the last one kept and those between left out:
  // mail.example.org becomes ma***.org.
  const Case cases[] = {
      {"a@b.com", "*@*.com"},
      {"johndoe1@mail.example.org", "jo***@ma***.org"},
      {"@example.com", "@e***m"},  // a leading "@": masked as a whole text
      {"user@", "us***@"},         // a trailing "@" too
      {"nobody", "no***y"},        // no "@"
      {"ab@localhost", "a***@l***"},
      {"xy@ .", "x***@."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskEmail(c.in), c.want) << c.in;
}

TEST(Masks, MaskIP) {
  // IPv6 keeps its first two groups. In "::1" both are empty, which leaves just the colons before
  // the mask.
  const Case cases[] = {
      {"192.168.1.20", "192.***.***.20"},
      {"::1", "::****"},
      {"2001:db8:85a3::8a2e", "2001:db8:****"},
      {"10.0.1", "10***1"},  // three parts: masked as a whole text
      {"", ""},
      {" 8.8.4.4 ", "8.***.***.4"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskIP(c.in), c.want) << c.in;
}

TEST(Masks, MaskDisplayURL) {
  const Case cases[] = {
      {"https://docs.example.com:8443/a/b", "https://do***.ex***.com:8443/***"},
      {"https://example.com/", "https://ex***.com"},
      {"https://example.com?q=1", "https://ex***.com/***"},
      {"http://[::1]:8080/x", "http://[***]:8080/***"},
      {"http://10.1.2.3/path", "http://10.***.***.3/***"},
      {"example.com", "ex***.com"},
      {"HTTP://localhost", "http://lo***"},
      {"https://a.io#top", "https://*.io/***"},
      {"https:///path", "ht***h"},  // empty host part: masked as a whole text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskDisplayURL(c.in), c.want) << c.in;
}

TEST(Masks, PrivacyWidget) {
  EXPECT_EQ(PrivacyHTML("Email", " john@example.com "),
            "<span class=\"nc-privacy nc-privacy--email\" data-privacy-kind=\"email\" tabindex=\"0\" "
            "title=\"悬停显示完整\"><span class=\"nc-privacy__mask\">jo***@ex***.com</span>"
            "<span class=\"nc-privacy__full\">john@example.com</span></span>");
  EXPECT_EQ(PrivacyHTML("", "   "), "");
  // A blank kind falls back to "text". The full value is in the page next to the mask, so it has
  // to be escaped.
  std::string t = PrivacyHTML(" ", "<b>&'\"");
  EXPECT_NE(t.find("nc-privacy--text"), std::string::npos);
  EXPECT_NE(t.find("<span class=\"nc-privacy__full\">&lt;b&gt;&amp;&#39;&#34;</span>"), std::string::npos) << t;
  EXPECT_NE(PrivacyHTML("ip", "1.2.3.4").find(">1.***.***.4<"), std::string::npos);
  EXPECT_NE(PrivacyHTML("url", "https://example.com/x").find(">https://ex***.com/***<"), std::string::npos);
  EXPECT_NE(PrivacyHTML("username", "alice").find(">al***e<"), std::string::npos);
  // An unknown kind is accepted and ends up in the class name, so it needs escaping too.
  EXPECT_NE(PrivacyHTML("x\"y", "v").find("nc-privacy--x&#34;y"), std::string::npos);
}

// The icon takes the first two characters, not bytes. A single one is doubled, and an empty name
// gives "QN".
TEST(Masks, LogoIconText) {
  EXPECT_EQ(GetLogoIconText("Q"), "QQ");
  EXPECT_EQ(GetLogoIconText(""), "QN");
  EXPECT_EQ(GetLogoIconText("文档系统"), "文档");
  EXPECT_EQ(GetLogoIconText("Docs"), "Do");
  LogoInfo l = GetSiteLogo();
  EXPECT_EQ(l.Type, "text");
  EXPECT_EQ(l.Content, "Quindle");
  EXPECT_EQ(l.IconText, "Qu");
}

}  // namespace
}  // namespace tv::view
