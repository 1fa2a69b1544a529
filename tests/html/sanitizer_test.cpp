/*
 * Runs HTML strings through one shared Policy and compares the result with the exact expected
 * text, so a change in escaping, spacing or attribute order also fails. The policy is built on
 * first use and only read after that, so the tests do not depend on their order. Two tables fix
 * the filtering and link rules by example. For links there is also a second route to the answer,
 * through the URL parser, which must agree with the sanitiser on listed and generated URLs. The
 * remaining tests cover growth of CPU time, a tag with very many attributes and invalid UTF-8.
 */
#include "html/sanitizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/html.h"
#include "base/strings.h"
#include "base/url.h"
#include "html/invariants.h"
#include "html/scaling.h"

namespace tv::html {
namespace {

// A small policy that exercises every kind of rule.
const Policy& policy() {
  // The lambda runs once, on the first call, and later calls return the same object. It is held by
  // a pointer that is not deleted, so no destructor runs for it at exit.
  static const Policy* p = [] {
    auto* q = new Policy;
    q->allowElement("b");
    q->allowElement("p", {{"class"}});
    q->allowElement("a", {{"href"}, {"class"}});
    // The rel attribute is listed for area but not for a, so an area can reach the nofollow step
    // with a rel of its own: "help" becomes "help nofollow", while "help nofollow" stays as it is.
    q->allowElement("area", {{"href"}, {"rel", q->pattern(R"(^[a-z ]+$)")}});
    q->allowElement("img", {{"src"}, {"alt"}});
    // This pattern has no anchors, and a match anywhere in the value is enough: "en-US" is kept
    // because of its "en". The id pattern below is anchored, so "A1" fails and the attribute goes.
    q->allowElement("span", {{"lang", q->pattern("[a-z]{2}")}});
    q->allowGlobal({"id", q->pattern(R"(^[a-z]+$)")});
    q->urlAttribute("a", "href");
    q->urlAttribute("area", "href");
    q->urlAttribute("img", "src");
    for (const char* s : {"http", "https", "mailto"}) q->allowScheme(s);
    q->nofollowOn("a");
    q->nofollowOn("area");
    // The check looks at what is left after filtering: an a whose only attribute was a refused
    // href loses its tags and keeps its text, but one that still has a class stays. The area
    // element is not listed here.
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

// Each row passes several rules in turn. In the third, the reference decodes to a tab inside the
// URL, the href is refused, no attribute is left, and the bare tag is dropped, which leaves "x".
// An a that keeps only its class gets no rel, since nofollow goes with a kept href.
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
      {"<a href=\"/y\">y<a>z</a>w</a>",
       "<a href=\"/y\" rel=\"nofollow\">y"
       "z"
       "w</a>"},
      {"<img src=\"data:image/png;base64,AAAA\">", ""},
      {"<img src=\"data:x\" alt=\"a\">", "<img alt=\"a\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy().sanitize(c.in), c.want) << c.in;
}

// The sanitiser escapes a kept value as the rest of the system does.
std::string escaped(std::string_view s) { return tv::html::escape(s); }

// What a link becomes when its URL goes the URL parser's way: refused when
// it holds white space, does not parse or has another scheme; else the
// parser's serialised form with non-ASCII bytes escaped.
std::string viaParser(std::string_view href) {
  std::string_view v = str::trimSpace(href);
  for (char c : v)
    if (c == ' ' || c == '\t' || c == '\n') return "x";
  url::URL u;
  if (!url::parse(v, u)) return "x";
  // An empty scheme means a relative URL such as "/a?b=1&c=2", which needs no entry in the list.
  // The list must match the allowScheme calls in policy().
  if (!u.scheme.empty() && u.scheme != "http" && u.scheme != "https" && u.scheme != "mailto") return "x";
  // Non-ASCII bytes are percent-encoded before the HTML escaping, which then turns "&" into
  // "&amp;" for the attribute value.
  return "<a href=\"" + escaped(url::hexEscapeNonASCII(u.string())) + "\" rel=\"nofollow\">x</a>";
}

// URLs the sanitiser keeps as written without parsing them must be exactly
// those the parser would give back unchanged: checked on real shapes and
// on many made of the characters that matter to the parser.
TEST(Sanitizer, URLsKeptAsWrittenAreWhatTheParserGives) {
  std::vector<std::string> urls = {
      "https://github.com/nodejs/node/pull/12345",
      "#section-1",
      "mailto:a@b.c",
      "https://e.com:8080/x",
      "https://user@e.com/",
      "http:/x",
      "https:///x",
      "//cdn/x",
      "///x",
      "*",
      "a:b",
      "/a:b",
      "./a:b",
      "?q",
      "#",
      "https://e.com?q#f%20",
      "https://e.com/%7e",
      "https://e.com/a%2Fb",
      "HTTPS://E.COM/",
      "https://e.com",
      "https:",
      "mailto:",
      "mailto:?subject=x",
      "https://e.com/a(b)*!'",
      "/a/../b/./c",
      "https://[::1]/x",
      "ftp://e.com/",
      "javascript:x",
      "https://e.com/#a#b",
      "https://e.com/?a=b:c#d?e",
      "a/b:c",
      "https://e_x.com/",
      "https://e.com/caf\xC3\xA9",
      "https://e.com/\"x\"",
      "https://e.com/a b",
      " https://e.com/ ",
      "/a?b=1&c=2",
      "https://e.com/a|b",
      "https://e.com/{x}",
      "#%zz",
      "?%zz",
      "/%zz",
      "https://e.com//x",
      "//",
      "/",
      ":",
      "?",
      "",
  };
  const char* pieces[] = {"http", "HTTP", "https", "mailto", "ftp", ":",        "//",  "/",  "?",    "#",
                          "%",    "%2F",  "%7e",   "a",      "B",   "0",        "-",   ".",  "_",    "~",
                          "!",    "'",    "(",     ")",      "*",   "@",        ":80", "[",  "]",    "$",
                          "&",    "+",    ",",     ";",      "=",   "\xC3\xA9", "\"",  "<",  "|",    "\\",
                          "{",    "`",    "^",     "..",     "./",  "x:y",      " ",   "\t", "e.com"};
  // A fixed seed gives the same URLs on every run, so a failure can be repeated. The unsigned
  // product wraps, and the result is taken from the upper bits because the low bits of such a
  // generator repeat quickly. The first call gives 21468, and 21468 % 8 is 4, so the first URL has
  // 5 pieces.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < 20000; i++) {
    std::string u;
    for (uint32_t k = 0, n = 1 + next() % 8; k < n; k++) u += pieces[next() % std::size(pieces)];
    urls.push_back(u);
  }
  for (const std::string& u : urls) {
    // The URL is escaped for the attribute so that a quote or "&" in it cannot end or change the
    // value; the tokenizer decodes it back to u. The assertion stops at the first mismatch instead
    // of reporting thousands.
    std::string got = policy().sanitize("<a href=\"" + escaped(u) + "\">x</a>");
    ASSERT_EQ(got, viaParser(u)) << u;
  }
}

TEST(Sanitizer, AdversarialShapesCostLinearTime) {
  auto repeat = [](std::string_view piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += piece;
    return s;
  };
  struct Shape {
    const char* what;
    std::function<std::string(size_t)> make;
    // The base size: growth() calls make with n and with 8n, so 4000 also means a run with 32000.
    size_t n;
  } shapes[] = {
      {"an allowed element with distinct attributes",
       [](size_t n) {
         // The second href comes after n other names, so finding it to be a duplicate by comparing
         // each name with those before it would show as quadratic time.
         std::string s = "<a class=c href=\"/x\"";
         for (size_t i = 0; i < n; i++) s += " a" + std::to_string(i) + "=v";
         return s + " href=/y>t</a>";
       },
       4000},
      {"dropped anchors, then their end tags", [&](size_t n) { return repeat("<a>", n) + repeat("x</a>", n); }, 10000},
      {"kept anchors never closed", [&](size_t n) { return repeat("<a href=\"/x\" rel=\"a b\">", n); }, 4000},
      {"nested skipped elements", [&](size_t n) { return repeat("<script>", n) + repeat("</script>", n); }, 10000},
      {"end tags of unopened elements", [&](size_t n) { return repeat("</a></img></b>", n); }, 10000},
      {"a long URL", [&](size_t n) { return "<a href=\"/" + repeat("a/", n) + "\">x</a>"; }, 20000},
      {"a long URL of escapes", [&](size_t n) { return "<a href=\"/" + repeat("%41\xC3\xA9", n) + "\">x</a>"; }, 10000},
      {"text full of characters to escape", [&](size_t n) { return repeat("<b>&<>\"'x</b>", n); }, 10000},
  };
  // If this test runs alone, the first timed run also builds the policy; taking the best of three
  // runs keeps that out of the result.
  for (const Shape& s : shapes)
    EXPECT_LT(testing::growth(s.make, s.n, [](const std::string& in) { policy().sanitize(in); }),
              testing::kLinearGrowthBound)
        << s.what;
}

TEST(Sanitizer, ManyAttributesFirstOccurrenceWins) {
  std::string in = "<img";
  // The unlisted names are dropped but still stand before alt and src, so the duplicate check has
  // to work far into the tag. ALT repeats alt despite its case, and both later values lose.
  for (int i = 0; i < 40000; i++) in += " a" + std::to_string(i) + "=v";
  in += " alt=\"first\" src=\"/a.png\" ALT=second src=/b.png>";
  EXPECT_EQ(policy().sanitize(in), "<img alt=\"first\" src=\"/a.png\">");
}

TEST(Sanitizer, InvalidUTF8ReadsAsReplacement) {
  // The literals are split because "b" is a hex digit and would be read as part of the escape
  // before it. The one bad byte becomes one U+FFFD, and the text after it is kept.
  EXPECT_EQ(policy().sanitize("a\xFF"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace tv::html
