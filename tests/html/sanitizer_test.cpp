#include "html/sanitizer.h"

#include <gtest/gtest.h>

#include "html/invariants.h"

namespace tv::html {
namespace {

// A small policy that exercises every kind of rule.
const Policy& policy() {
  static const Policy* p = [] {
    auto* q = new Policy;
    q->allowElement("b");
    q->allowElement("p", {{"class"}});
    q->allowElement("a", {{"href"}, {"class"}});
    q->allowElement("area", {{"href"}, {"rel", q->pattern(R"(^[a-z ]+$)")}});
    q->allowElement("img", {{"src"}, {"alt"}});
    q->allowElement("span", {{"lang", q->pattern("[a-z]{2}")}});
    q->allowGlobal({"id", q->pattern(R"(^[a-z]+$)")});
    q->urlAttribute("a", "href");
    q->urlAttribute("area", "href");
    q->urlAttribute("img", "src");
    for (const char* s : {"http", "https", "mailto"}) q->allowScheme(s);
    q->nofollowOn("a");
    q->nofollowOn("area");
    q->dropWithoutAttributes("a");
    q->dropWithoutAttributes("img");
    q->skipWithContent("script");
    q->skipWithContent("object");
    return q;
  }();
  return *p;
}

TEST(Sanitizer, FiltersTheTokenStream) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // Nothing is re-nested or closed.
      {"<b>bold", "<b>bold"},
      {"</b>x</p>", "</b>x</p>"},
      {"<p><b>x</p></b>", "<p><b>x</p></b>"},
      // Unknown elements lose their tags, keep their content.
      {"<kbd>Ctrl</kbd>", "Ctrl"},
      {"<div><b>x</b></div>", "<b>x</b>"},
      // Elements removed with their content, nested ones included.
      {"a<script>alert(1)</script>b", "ab"},
      {"a<object><object>x</object>y</object>b", "ab"},
      {"a<script>never closed", "a"},
      // Comments and doctypes vanish.
      {"<!DOCTYPE html>a<!-- c -->b", "ab"},
      // Attributes: unlisted ones go, patterns decide, global rules apply.
      {"<p class=\"x\" style=\"color:red\" onclick=\"f()\" data-x=\"1\">t</p>", "<p class=\"x\">t</p>"},
      {"<span lang=\"en-US\" id=\"A1\">t</span>", "<span lang=\"en-US\">t</span>"},
      {"<b id=\"top\">t</b>", "<b id=\"top\">t</b>"},
      // Text and values are written escaped.
      {"a &amp; b &lt; c \" '", "a &amp; b &lt; c &#34; &#39;"},
      {"<p class='a\"b'>x</p>", "<p class=\"a&#34;b\">x</p>"},
      {"5 > 3", "5 &gt; 3"},
      // Self-closing syntax is kept.
      {"<img src=\"a.png\" alt=\"\" />", "<img src=\"a.png\" alt=\"\" />"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy().sanitize(c.in), c.want) << c.in;
}

TEST(Sanitizer, URLsLinksAndBareElements) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<a href=\"javascript:alert(1)\">x</a>", "x"},
      {"<a href=\"JaVaScRiPt:alert(1)\" class=\"c\">x</a>", "<a class=\"c\">x</a>"},
      {"<a href=\"jav&#x09;ascript:alert(1)\">x</a>", "x"},
      {"<a href=\" https://e.com/a b\">x</a>", "x"},  // inner space
      {"<a href=\"  https://e.com/  \">x</a>", "<a href=\"https://e.com/\" rel=\"nofollow\">x</a>"},
      {"<a href=\"/docs/x\">x</a>", "<a href=\"/docs/x\" rel=\"nofollow\">x</a>"},
      {"<a href=\"#top\">x</a>", "<a href=\"#top\" rel=\"nofollow\">x</a>"},
      {"<a href=\"mailto:a@b.c\">x</a>", "<a href=\"mailto:a@b.c\" rel=\"nofollow\">x</a>"},
      {"<a href=\"//cdn.e.com/x\">x</a>", "<a href=\"//cdn.e.com/x\" rel=\"nofollow\">x</a>"},
      {"<a href=\"/wiki/Caf\xC3\xA9\">x</a>", "<a href=\"/wiki/Caf%C3%A9\" rel=\"nofollow\">x</a>"},
      {"<a href=\"/a?q=1&amp;r=2\">x</a>", "<a href=\"/a?q=1&amp;r=2\" rel=\"nofollow\">x</a>"},
      // An existing rel gets the token only when it lacks it.
      {"<area href=\"/m\" rel=\"help\">", "<area href=\"/m\" rel=\"help nofollow\">"},
      {"<area href=\"/m\" rel=\"help nofollow\">", "<area href=\"/m\" rel=\"help nofollow\">"},
      // A dropped element takes its matching end tag, not another one.
      {"<a>x<a href=\"/y\">y</a>z</a>", "x<a href=\"/y\" rel=\"nofollow\">y</a>z"},
      {"<a href=\"/y\">y<a>z</a>w</a>", "<a href=\"/y\" rel=\"nofollow\">y" "z" "w</a>"},
      {"<img src=\"data:image/png;base64,AAAA\">", ""},
      {"<img src=\"data:x\" alt=\"a\">", "<img alt=\"a\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy().sanitize(c.in), c.want) << c.in;
}

TEST(Sanitizer, InvalidUTF8ReadsAsReplacement) {
  EXPECT_EQ(policy().sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace tv::html
