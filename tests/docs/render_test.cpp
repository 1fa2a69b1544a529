/*
 * Converts Markdown samples with RenderMarkdownToHTML and judges the HTML that comes back in one
 * of three ways. Fixed samples are compared with the exact expected string. Alt and title texts
 * are parsed back with Gumbo, so that the test compares what a browser would read and not how the
 * output spells it. Hostile input has no expected string; its output goes to a checker that lists
 * the invariants it breaks. Conversions go through the helper html(), which also reports a failed
 * conversion. A last test runs conversions in parallel and compares their results.
 */
#include "docs/render.h"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>
#include <utility>
#include <vector>

#include "base/html.h"
#include "docs/article_html.h"
#include "html/invariants.h"

namespace tv::docs {
namespace {

// Converts md and returns the HTML. A failed conversion is recorded as a test failure here, so
// callers can compare the string without checking for an error themselves.
std::string html(std::string_view md) {
  Result<std::string> r = RenderMarkdownToHTML(md);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning a
  // string cannot do. After a failure the caller goes on with whatever value the result holds.
  EXPECT_TRUE(r.ok()) << r.err.message();
  return r.value;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Pins how heading ids are made from the heading's text, how repeated ids are told apart, and that
// blank input gives no markup at all.
TEST(DocRender, EmptyAndHeadingIds) {
  EXPECT_EQ(html(""), "");
  // Blank lines and tabs alone count as empty: no empty paragraph is left behind.
  EXPECT_EQ(html(" \n\t \n"), "");
  // The first use of an id stays bare and repeats count from 1, so three Setup headings give
  // setup, setup-1 and setup-2. A heading with nothing usable for an id falls back to "heading",
  // and that fallback is numbered in the same way: the second one is heading-1.
  EXPECT_EQ(html("# Setup\n# Setup\n# Setup\n# !!\n# ?!"),
            "<h1 id=\"setup\">Setup</h1>\n<h1 id=\"setup-1\">Setup</h1>\n<h1 id=\"setup-2\">Setup</h1>\n"
            "<h1 id=\"heading\">!!</h1>\n<h1 id=\"heading-1\">?!</h1>");
  // The words inside a code span belong to the id, while its backticks do not.
  EXPECT_TRUE(has(html("## Install `npm` now"), "<h2 id=\"install-npm-now\">"));
  // The accented letter is dropped from the id and not replaced by a plain one; the heading's own
  // text keeps it. The CJK characters two checks below do stay in their id.
  EXPECT_TRUE(has(html("# Caf\xC3\xA9"), "<h1 id=\"caf\">"));
  // The id pattern needs one ASCII letter, digit or ":-_.": a heading of one
  // CJK word loses its id, the Q&A heading keeps it.
  EXPECT_EQ(html("# \xE4\xB8\xAD\xE6\x96\x87"), "<h1>\xE4\xB8\xAD\xE6\x96\x87</h1>");
  // The ampersand vanishes from the id without leaving a hyphen and the space becomes one, so "Q&A
  // " gives "qa-". In the visible text the ampersand is escaped instead.
  EXPECT_EQ(html("# Q&A \xE4\xB8\xAD\xE6\x96\x87"),
            "<h1 id=\"qa-\xE4\xB8\xAD\xE6\x96\x87\">Q&amp;A \xE4\xB8\xAD\xE6\x96\x87</h1>");
}

// Pins the whole output for small samples of Markdown and raw HTML. They show what goes and what
// stays: a script or iframe disappears with its content, a kbd tag goes but its text stays, and a
// link with a refused scheme leaves only its text. A data: image loses its src but keeps its alt,
// while an image with a javascript: src and no alt leaves nothing. A relative link gets only
// nofollow; an external one also gets noopener, noreferrer, a new tab and an icon.
TEST(DocRender, EdgeCases) {
  struct Case {
    const char* md;
    // The complete output, compared byte for byte. Line breaks, attribute order, the form of void
    // tags and the choice of &#34; for a quote are all part of the expectation, so a change in how
    // HTML is written out shows up here even when a browser would see no difference.
    const char* want;
  } cases[] = {
      {"a\nb", "<p>a<br />\nb</p>"},
      {"say \"hi\" it's", "<p>say &#34;hi&#34; it&#39;s</p>"},
      {"- [x] done\n- [ ] todo", "<ul>\n<li> done</li>\n<li> todo</li>\n</ul>"},
      {"a<script>alert(1)</script>b", "<p>ab</p>"},
      {"<iframe src=\"https://e.com\">x</iframe>after", "after"},
      {"press <kbd>Ctrl</kbd>", "<p>press Ctrl</p>"},
      {"[x](javascript:alert(1))", "<p>x</p>"},
      {"[x](/rel) [y](https://e.com/) [z](mailto:a@b.c)",
       "<p><a href=\"/rel\" rel=\"nofollow\">x</a> "
       "<a href=\"https://e.com/\" rel=\"nofollow noopener noreferrer\" class=\"tv-ext-link\" target=\"_blank\">y"
       "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i></a> "
       "<a href=\"mailto:a@b.c\" rel=\"nofollow\">z</a></p>"},
      {"![pic](data:image/png;base64,AAAA)", "<p><img alt=\"pic\" /></p>"},
      {"![a:b](/p.png)", "<p><img src=\"/p.png\" alt=\"a:b\" /></p>"},
      {"<img src=\"javascript:x\">", ""},
      {"| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n<th align=\"right\">c</th>\n"
       "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"center\">2</td>\n"
       "<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>"},
      {"<video controls src=\"/attach/v.mp4\" style=\"width:1px\"><source src=\"/attach/v.mp4\" "
       "type=\"video/mp4\"></video>",
       "<p><video controls=\"\" src=\"/attach/v.mp4\"><source src=\"/attach/v.mp4\" type=\"video/mp4\"></video></p>"},
      {"<p style=\"color:red\" class=\"x\">t</p>", "<p class=\"x\">t</p>"},
      {"```go\nx := 1\n```", "<pre><code class=\"language-go\">x := 1\n</code></pre>"},
      {"Term\n: Meaning", "<dl>\n<dt>Term</dt>\n<dd>Meaning</dd>\n</dl>"},
      {"<details open><summary>S</summary>x</details>", "<details open=\"\"><summary>S</summary>x</details>"},
      {"<span title=\"ok (fine)\" lang=\"zh-CN\" dir=\"rtl\">t</span>",
       "<p><span title=\"ok (fine)\" lang=\"zh-CN\" dir=\"rtl\">t</span></p>"},
      {"<span title=\"a<b\">t</span>", "<p><span title=\"a&lt;b\">t</span></p>"},
      {"![The \"Save\" button](/p.png)", "<p><img src=\"/p.png\" alt=\"The &#34;Save&#34; button\" /></p>"},
  };
  // The loop goes on after a mismatch, so the Markdown is added to the message to tell which case
  // failed.
  for (const Case& c : cases) EXPECT_EQ(html(c.md), c.want) << c.md;
}

// The attributes of the first element named tag in html, as a browser
// reads them (references decoded); empty when there is none.
std::vector<std::pair<std::string, std::string>> attributesOf(const std::string& html, GumboTag tag) {
  // Walks the parsed tree with an explicit stack, in document order, and stops at the first match.
  // The result is also empty when the element exists but has no attributes.
  std::vector<std::pair<std::string, std::string>> out;
  GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // Gumbo builds a full document even around a fragment, so the walk starts at its root element
  // and the wanted tag can lie at any depth.
  std::vector<const GumboNode*> stack{doc->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // Only element nodes carry the v.element member of the union; reading it for a text node or a
    // comment would be wrong, so those are skipped first.
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == tag) {
      const GumboVector& attrs = n->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; i++) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        // The pair copies both strings. The attribute's own strings belong to the parse tree and
        // are gone once the output is destroyed below.
        out.emplace_back(a->name, a->value);
      }
      // Leaves the walk with break and not return, so that the parse tree is still freed.
      break;
    }
    const GumboVector& kids = n->v.element.children;
    // Children are pushed last to first, so the first child is popped next and "first element"
    // means first in the document. The index runs from length down to 1 because an unsigned
    // counter could never fall below zero.
    for (unsigned i = kids.length; i > 0; i--) stack.push_back(static_cast<const GumboNode*>(kids.data[i - 1]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, doc);
  return out;
}

// Looks up an attribute by name. The marker for a missing one keeps it apart from an attribute
// that is present but empty, which gives an empty string.
std::string attribute(const std::vector<std::pair<std::string, std::string>>& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return v;
  return "<absent>";
}

// Alt and title texts as writers give them: every one reaches the reader
// as written, escaped so that none ends its attribute, and the reader's
// page titles an image with its alt text read the same way.
TEST(DocRender, AltAndTitleTextKeptAsWritten) {
  // Each text holds something that could be lost or misread on the way: punctuation, non-ASCII
  // bytes, a quote that could close the attribute, or a reference typed literally. The last must
  // come back with its "&amp;" intact, so its ampersand has to be escaped in the output; otherwise
  // the parser would turn it into a bare "&".
  const std::string texts[] = {
      "Step 2: open the console",
      "CPU usage (%)",
      "Settings \xE2\x80\x94 Advanced",
      "Q&A board",
      "What is a queue?",
      "Install; then restart",
      "Issue #42 closed",
      "C++ build output",
      "The \"Save\" button",
      "50% off: today + tomorrow?",
      "x < y > z",
      "It's the user's view",
      "\xE8\xAE\xBE\xE7\xBD\xAE\xEF\xBC\x9A\xE9\xAB\x98\xE7\xBA\xA7 & more",
      "\" onerror=\"alert(1)",
      "&amp; stays as typed",
  };
  for (const std::string& text : texts) {
    // Markdown escapes: a backslash before every ASCII punctuation mark
    // keeps the text literal in the image's description and the title.
    std::string md;
    for (char c : text) {
      // The cast matters: std::ispunct is undefined for negative values, which the bytes of
      // non-ASCII text can be where char is signed. As an example, "CPU usage (%)" becomes "CPU
      // usage \(\%\)".
      if (std::ispunct(static_cast<unsigned char>(c))) md += '\\';
      md += c;
    }
    // The same text serves as description and as title. Its quotes are escaped by now, so only the
    // quotes added here delimit the title.
    const std::string image = html("![" + md + "](/p.png \"" + md + "\")");
    auto img = attributesOf(image, GUMBO_TAG_IMG);
    EXPECT_EQ(attribute(img, "alt"), text) << image;
    EXPECT_EQ(attribute(img, "title"), text) << image;
    EXPECT_EQ(attribute(img, "src"), "/p.png") << image;
    EXPECT_EQ(img.size(), 3u) << image;  // no attribute made from the text
    EXPECT_TRUE(tv::testing::sanitizedHTMLProblems(image).empty()) << image;

    // Without a title of its own the image is titled by its alt text.
    const std::string page = finalizeArticleHTML(html("![" + md + "](/p.png)"));
    // The Markdown gave no title this time, so the alt text has to be decoded and escaped again on
    // its way into the title. Escaping "Q&amp;A" without decoding it first would read back as
    // "Q&amp;A" and not as "Q&A".
    img = attributesOf(page, GUMBO_TAG_IMG);
    EXPECT_EQ(attribute(img, "alt"), text) << page;
    EXPECT_EQ(attribute(img, "title"), text) << page;

    // Only the title is checked, not the number of attributes: an external link gains rel, class
    // and target of its own.
    const std::string link = html("[x](https://example.com/ \"" + md + "\")");
    EXPECT_EQ(attribute(attributesOf(link, GUMBO_TAG_A), "title"), text) << link;

    // Raw HTML: the same texts in alt, title, abbr and summary.
    const std::string esc = html::escape(text);
    // Raw HTML takes character references and not backslashes, hence the HTML-escaped text. The
    // blank line ends the table's HTML block, so the image is parsed apart from it. In
    // html::escape the name before :: can only be a namespace or a type, so the helper function
    // html does not get in the way.
    const std::string raw = html("<table summary=\"" + esc + "\"><tr><th abbr=\"" + esc + "\" title=\"" + esc +
                                 "\">h</th></tr></table>\n\n<img src=\"/p.png\" alt=\"" + esc + "\">");
    EXPECT_EQ(attribute(attributesOf(raw, GUMBO_TAG_TABLE), "summary"), text) << raw;
    auto th = attributesOf(raw, GUMBO_TAG_TH);
    EXPECT_EQ(attribute(th, "abbr"), text) << raw;
    EXPECT_EQ(attribute(th, "title"), text) << raw;
    EXPECT_EQ(attribute(attributesOf(raw, GUMBO_TAG_IMG), "alt"), text) << raw;
    EXPECT_TRUE(tv::testing::sanitizedHTMLProblems(raw).empty()) << raw;
  }
}

TEST(DocRender, InvalidUTF8BecomesReplacementOnce) {
  // Each malformed sequence, a stray byte inside a heading and a cut-off one at the end of the
  // input, becomes exactly one replacement character, which the heading's id leaves out. The
  // literals are split before the "b" because it is a hex digit and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(html("# a\xFF"
                 "b\n\nx\xC3"),
            "<h1 id=\"ab\">a\xEF\xBF\xBD"
            "b</h1>\n<p>x\xEF\xBF\xBD</p>");
}

// Vectors from public filter-evasion collections (the OWASP XSS filter
// evasion cheat sheet and others), in Markdown and raw HTML.
TEST(DocRender, XSSPayloadsMeetTheInvariants) {
  // No expected output is listed, so a new vector needs only its own line. Many differ just in how
  // they disguise a scheme: mixed case, leading blanks, a tab or control character inside the
  // word, or character references with extra zeros or no semicolon. Such a scheme cannot be
  // recognised by comparing the raw text.
  const char* payloads[] = {
      "<SCRIPT SRC=http://xss.rocks/xss.js></SCRIPT>",
      "javascript:/*--></title></style></textarea></script></xmp><svg/onload='+/\"/+/onmouseover=1/+/[*/[]/+alert(1)//"
      "'>",
      "<IMG SRC=\"javascript:alert('XSS');\">",
      "<IMG SRC=javascript:alert('XSS')>",
      "<IMG SRC=JaVaScRiPt:alert('XSS')>",
      "<IMG SRC=javascript:alert(&#34;XSS&#34;)>",
      "<IMG SRC=`javascript:alert(\"RSnake says, 'XSS'\")`>",
      "<a onmouseover=\"alert(document.cookie)\">xxs link</a>",
      "<a onmouseover=alert(document.cookie)>xxs link</a>",
      "<IMG \"\"\"><SCRIPT>alert(\"XSS\")</SCRIPT>\"\\>",
      "<IMG SRC=javascript:alert(String.fromCharCode(88,83,83))>",
      "<IMG SRC=# onmouseover=\"alert('xxs')\">",
      "<IMG SRC= onmouseover=\"alert('xxs')\">",
      "<IMG onmouseover=\"alert('xxs')\">",
      "<IMG SRC=/ onerror=\"alert(String.fromCharCode(88,83,83))\"></img>",
      "<img src=x "
      "onerror=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058&#"
      "0000097&#0000108&#0000101&#0000114&#0000116&#0000040&#0000039&#0000088&#0000083&#0000083&#0000039&#0000041\">",
      "<IMG "
      "SRC=&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;&#97;&#108;&#101;&#114;&#116;&#40;&#39;&#88;&#"
      "83;&#83;&#39;&#41;>",
      "<IMG "
      "SRC=&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058&#"
      "0000097&#0000108&#0000101&#0000114&#0000116&#0000040&#0000039&#0000088&#0000083&#0000083&#0000039&#0000041>",
      "<IMG "
      "SRC=&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A&#x61&#x6C&#x65&#x72&#x74&#x28&#x27&#x58&#x53&#x53&#"
      "x27&#x29>",
      "<IMG SRC=\"jav\tascript:alert('XSS');\">",
      "<IMG SRC=\"jav&#x09;ascript:alert('XSS');\">",
      "<IMG SRC=\"jav&#x0A;ascript:alert('XSS');\">",
      "<IMG SRC=\"jav&#x0D;ascript:alert('XSS');\">",
      "<IMG SRC=\" &#14;  javascript:alert('XSS');\">",
      "<SCRIPT/XSS SRC=\"http://xss.rocks/xss.js\"></SCRIPT>",
      "<BODY onload!#$%&()*~+-_.,:;?@[/|\\]^`=alert(\"XSS\")>",
      "<SCRIPT/SRC=\"http://xss.rocks/xss.js\"></SCRIPT>",
      "<<SCRIPT>alert(\"XSS\");//\\<</SCRIPT>",
      "<SCRIPT SRC=http://xss.rocks/xss.js?< B >",
      "<SCRIPT SRC=//xss.rocks/.j>",
      "<IMG SRC=\"`('XSS')\"`",
      "<iframe src=http://xss.rocks/scriptlet.html <",
      "\\\";alert('XSS');//",
      "</TITLE><SCRIPT>alert(\"XSS\");</SCRIPT>",
      "<INPUT TYPE=\"IMAGE\" SRC=\"javascript:alert('XSS');\">",
      "<BODY BACKGROUND=\"javascript:alert('XSS')\">",
      "<IMG DYNSRC=\"javascript:alert('XSS')\">",
      "<IMG LOWSRC=\"javascript:alert('XSS')\">",
      "<STYLE>li {list-style-image: url(\"javascript:alert('XSS')\");}</STYLE><UL><LI>XSS</br>",
      "<IMG SRC='vbscript:msgbox(\"XSS\")'>",
      "<svg/onload=alert('XSS')>",
      "<BODY ONLOAD=alert('XSS')>",
      "<BGSOUND SRC=\"javascript:alert('XSS');\">",
      "<BR SIZE=\"&{alert('XSS')}\">",
      "<LINK REL=\"stylesheet\" HREF=\"javascript:alert('XSS');\">",
      "<STYLE>@import'http://xss.rocks/xss.css';</STYLE>",
      "<META HTTP-EQUIV=\"Link\" Content=\"<http://xss.rocks/xss.css>; REL=stylesheet\">",
      "<STYLE>BODY{-moz-binding:url(\"http://xss.rocks/xssmoz.xml#xss\")}</STYLE>",
      "<IMG STYLE=\"xss:expr/*XSS*/ession(alert('XSS'))\">",
      "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0;url=javascript:alert('XSS');\">",
      "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0;url=data:text/html base64,PHNjcmlwdD5hbGVydCgnWFNTJyk8L3NjcmlwdD4K\">",
      "<IFRAME SRC=\"javascript:alert('XSS');\"></IFRAME>",
      "<IFRAME SRC=# onmouseover=\"alert(document.cookie)\"></IFRAME>",
      "<FRAMESET><FRAME SRC=\"javascript:alert('XSS');\"></FRAMESET>",
      "<TABLE BACKGROUND=\"javascript:alert('XSS')\">",
      "<TABLE><TD BACKGROUND=\"javascript:alert('XSS')\">",
      "<DIV STYLE=\"background-image: url(javascript:alert('XSS'))\">",
      "<DIV STYLE=\"width: expression(alert('XSS'));\">",
      "<BASE HREF=\"javascript:alert('XSS');//\">",
      "<OBJECT TYPE=\"text/x-scriptlet\" DATA=\"http://xss.rocks/scriptlet.html\"></OBJECT>",
      "<EMBED SRC=\"data:image/svg+xml;base64,PHN2ZyB4bWxuczpzdmc9Imh0dH "
      "A6Ly93d3cudzMub3JnLzIwMDAvc3ZnIiB4bWxucz0iaHR0cDovL3d3dy53My5vcmcv "
      "MjAwMC9zdmciIHhtbG5zOnhsaW5rPSJodHRwOi8vd3d3LnczLm9yZy8xOTk5L3hs "
      "aW5rIiB2ZXJzaW9uPSIxLjAiIHg9IjAiIHk9IjAiIHdpZHRoPSIxOTQiIGhlaWdodD0iMjAw "
      "IiBpZD0ieHNzIj48c2NyaXB0IHR5cGU9InRleHQvZWNtYXNjcmlwdCI+YWxlcnQoIlh TUyIpOzwvc2NyaXB0Pjwvc3ZnPg==\" "
      "type=\"image/svg+xml\" AllowScriptAccess=\"always\"></EMBED>",
      "<SCRIPT a=\">\" SRC=\"httx://xss.rocks/xss.js\"></SCRIPT>",
      "<SCRIPT \"a='>'\" SRC=\"httx://xss.rocks/xss.js\"></SCRIPT>",
      "<A HREF=\"javascript:document.location='http://www.google.com/'\">XSS</A>",
      "<A HREF=\"http://0x42.0x0000066.0x7.0x93/\">XSS</A>",
      "<a href=\"jAvAsCrIpT&colon;alert(1)\">x</a>",
      "<a href=\"&#1;javascript:alert(1)\">x</a>",
      "<a href=\"  javascript:alert(1)\">x</a>",
      "<a href=\"java\x01script:alert(1)\">x</a>",
      "<a href=\"&#x20;javascript:alert(1)\">x</a>",
      "<a href=\"\xC2\xA0javascript:alert(1)\">x</a>",
      "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text x=\"20\" y=\"20\">XSS</text></a></svg>",
      "<form action=\"javascript:alert(1)\"><input type=submit></form>",
      "<button formaction=\"javascript:alert(1)\">x</button>",
      "<details open ontoggle=alert(1)>",
      "<video><source onerror=\"alert(1)\"></video>",
      "<video poster=javascript:alert(1) src=javascript:alert(1)></video>",
      "<video><source src=\"javascript:alert(1)\"></video>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
      "<svg><style><img src=x onerror=alert(1)></style></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<!--<img src=\"--><img src=x onerror=alert(1)//\">",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
      "<textarea><script>alert(1)</script></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<plaintext><img src=x onerror=alert(1)>",
      "<area href=\"javascript:alert(1)\" alt=\"x\">",
      "<q cite=\"javascript:alert(1)\">x</q>",
      "<blockquote cite=\"vbscript:x\">x</blockquote>",
      "<a href=\"/x\" rel=\"opener\" data-x=\"1\" style=\"x\">x</a>",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<img src=x:alert(alt) onerror=eval(src) alt=0>",
      "<a href=\"javascript&#58alert(1)\">x</a>",
      "<a href=\"javascript&#0000058alert(1)\">x</a>",
      "<a href=\"javas&Tab;cript:alert(1)\">x</a>",
      "<a href=\"javas&NewLine;cript:alert(1)\">x</a>",
      // Markdown forms.
      "[x](javascript:alert(1))",
      "[x](JAVASCRIPT:alert(1))",
      "[x](&#106;avascript:alert(1))",
      "[x](java&#x09;script:alert(1))",
      "[x](<javascript:alert(1)>)",
      "![x](javascript:alert(1))",
      "![x\" onerror=\"alert(1)](/p.png)",
      "[x](/p \"a\\\" onmouseover=\\\"alert(1)\")",
      "<javascript:alert(1)>",
      "[x]\n\n[x]: javascript:alert(1)",
      "[a](data:text/html,<script>alert(1)</script>)",
      "[a](vbscript:x)",
      "[a](file:///etc/passwd)",
      "[<img src=x onerror=alert(1)>](/p)",
      "`<script>alert(1)</script>`",
      "```\n<script>alert(1)</script>\n```",
      "| <script>alert(1)</script> |\n|---|\n| x |",
      "- [ ] <img src=x onerror=alert(1)>",
      "Term\n: <a href=\"javascript:x\">d</a>",
      "# <img src=x onerror=alert(1)>",
      "www.example.com/<script>",
      "https://e.com/\"onmouseover=\"alert(1)",
  };
  for (const char* p : payloads) {
    std::string out = html(p);
    // One entry for each broken rule, so an empty list is the passing result.
    std::vector<std::string> problems = tv::testing::sanitizedHTMLProblems(out);
    EXPECT_TRUE(problems.empty()) << p << "\n=> " << out
                                  << "\nfirst problem: " << (problems.empty() ? "" : problems[0]);
    // A separate check that no script element survives with its content. Code samples may still
    // show the same text: there the "<" is escaped, giving "alert(1)&lt;/script", which this
    // search does not match.
    EXPECT_EQ(out.find("alert(1)</script"), std::string::npos) << out;
  }
}

// Eight threads convert the same text. The repeated heading makes state leaking between
// conversions visible: if the count of used ids were shared, one conversion's headings would be
// numbered on from another's.
TEST(DocRender, PolicyIsSharedAndConcurrentSafe) {
  // Many conversions at once share the engine and the policy.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector is never
  // reallocated under them; no lock is needed.
  std::vector<std::string> results(8);
  // The index is captured by value because the loop changes i while the threads run; the results
  // are shared by reference.
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] { results[i] = html("# Setup\n# Setup\n[x](https://e.com)"); });
  // All threads must have ended before any result is read.
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  // Equal results alone would also pass if all of them were empty or wrong in the same way, so one
  // is checked for the id its second heading must have.
  EXPECT_TRUE(has(results[0], "id=\"setup-1\""));
}

}  // namespace
}  // namespace tv::docs
