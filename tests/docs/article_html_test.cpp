/*
 * Checks the passes that rewrite rendered article HTML: external links, attachment links, video
 * players, image attributes and the title heading. The early tests feed short snippets to a pass
 * and compare the exact output string, so attribute order and spacing are part of what they fix.
 * Two later tests build random markup from a seeded generator and compare the pass with a slower
 * way to the same answer: regular expressions for the link scan, and sanitising followed by the
 * link pass for the combined conversion. The rest cover attribute look-alikes inside values, very
 * long unclosed input, and when a heading counts as a repeat of the title.
 */
#include "docs/article_html.h"

#include <gtest/gtest.h>

namespace tv::docs {
namespace {

// Written out here instead of being taken from the code under test, so that a changed class or
// attribute makes the comparison fail.
const char* kIcon = "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i>";

TEST(ArticleHTML, ExternalLinks) {
  // Missing attributes are appended in the order class, target, rel, while present ones are edited
  // in place: an existing target stays "_self", and "NoFollow" is lowercased before the new tokens
  // join it. The scheme matches in any letter case. A link stays untouched when its tag already
  // contains "tv-ext-link" anywhere, even as part of "tv-ext-link-old", or when its href is in
  // single quotes.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a href=\"https://e.com\">x</a>",
       std::string("<a href=\"https://e.com\" class=\"tv-ext-link\" target=\"_blank\" rel=\"noopener noreferrer\">x") +
           kIcon + "</a>"},
      {"<a class=\"tv-ext-link-old\" href=\"https://e.com\">x</a>",
       "<a class=\"tv-ext-link-old\" href=\"https://e.com\">x</a>"},
      {"<a href=\"//cdn.e.com\" target=\"_self\" rel=\"NoFollow\">x</a>",
       std::string(
           "<a href=\"//cdn.e.com\" target=\"_self\" rel=\"nofollow noopener noreferrer\" class=\"tv-ext-link\">x") +
           kIcon + "</a>"},
      {"<a href=\"/rel\">x</a>", "<a href=\"/rel\">x</a>"},
      {"<a href='https://e.com'>x</a>", "<a href='https://e.com'>x</a>"},
      {"<a href=\"HTTP://E.COM\" class=\"a\">x</a>",
       std::string("<a href=\"HTTP://E.COM\" class=\"a tv-ext-link\" target=\"_blank\" rel=\"noopener noreferrer\">x") +
           kIcon + "</a>"},
      {"  \n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EnhanceDocExternalLinks(c.in), c.want) << c.in;
}

TEST(ArticleHTML, AttachmentLinks) {
  // The link text serves twice, as the title and as the label in the span, while its extension
  // picks both the tone class and the icon.
  EXPECT_EQ(
      ApplyArticleAttachLinkEnhance("<a href=\"/attach/dl/abc\">report.pdf</a>"),
      "<a href=\"/attach/dl/abc\" class=\"tv-doc-attach-link tv-doc-attach-link--pdf tv-doc-attach-link--enhanced\" "
      "title=\"report.pdf\"><i class=\"bx bxs-file-pdf tv-doc-attach-link__icon\" aria-hidden=\"true\"></i>"
      "<span class=\"tv-doc-attach-link__label\">report.pdf</span></a>");
  // A dated image path is not an attachment link; with a query it is.
  const char* png = "<a href=\"/attach/2024/01/02/ab.png\">ab.png</a>";
  EXPECT_EQ(ApplyArticleAttachLinkEnhance(png), png);
  // The video pass has to leave the image link alone as well, so a later pass still finds it as
  // written.
  EXPECT_EQ(ApplyArticleVideoEmbedEnhance(png), png);
  EXPECT_NE(ApplyArticleAttachLinkEnhance("<a href=\"/attach/2024/01/02/ab.png?x=1\">ab.png</a>").find("--enhanced"),
            std::string::npos);
  // Markup in the text keeps the attachment pass away.
  const char* code = "<a href=\"/attach/dl/1\"><code>a.zip</code></a>";
  EXPECT_EQ(ApplyArticleAttachLinkEnhance(code), code);
  // Double escaping of text taken from the HTML, as the passes define.
  EXPECT_NE(ApplyArticleAttachLinkEnhance("<a href=\"/attach/dl/1\">a&amp;b.txt</a>").find("title=\"a&amp;amp;b.txt\""),
            std::string::npos);
  // Tone and icon are looked up separately: a.json and a.htm share the tone "code" but have
  // different icons. The extension matches in any letter case, and it is taken from the last path
  // segment, so the dot in "x/y.z/noext" does not count and the name falls to the default, as an
  // unknown extension does.
  struct Tone {
    const char* name;
    const char* tone;
    const char* icon;
  } tones[] = {{"a.MD", "text", "bx bx-file-blank"},      {"a.tar", "archive", "bx bxs-archive"},
               {"a.json", "code", "bx bx-code-alt"},      {"a.htm", "code", "bx bxs-file-html"},
               {"a.xlsx", "sheet", "bx bxs-spreadsheet"}, {"a.ppt", "slide", "bx bxs-file-blank"},
               {"a.flac", "audio", "bx bxs-music"},       {"a.webm", "video", "bx bxs-videos"},
               {"a.docx", "doc", "bx bxs-file-doc"},      {"x/y.z/noext", "default", "bx bx-file"},
               {"a.exe", "default", "bx bx-file"}};
  for (const Tone& t : tones) {
    EXPECT_EQ(attachLinkToneFromFilename(t.name), t.tone) << t.name;
    EXPECT_EQ(attachLinkIconClassFromFilename(t.name), t.icon) << t.name;
  }
}

TEST(ArticleHTML, VideoEmbeds) {
  std::string v = ApplyArticleVideoEmbedEnhance("<a href=\"/attach/2024/01/clip.webm\">Intro</a>");
  // The link is replaced by a player with a fallback link below it. The text "Intro" becomes the
  // player's title and the fallback's label, and the fallback address gains "?download=1" because
  // the source has no query yet.
  EXPECT_EQ(
      v,
      "<div class=\"tv-doc-video-wrap\"><video class=\"tv-doc-video\" controls preload=\"metadata\" playsinline "
      "src=\"/attach/2024/01/clip.webm\" title=\"Intro\"></video><p class=\"tv-doc-video-fallback\"><a "
      "href=\"/attach/2024/01/clip.webm?download=1\" class=\"tv-doc-attach-link tv-doc-attach-link--video\">Intro</a>"
      "</p></div>");
  // With a query already present the parameter is joined by an ampersand, written as an entity
  // because it lands inside an attribute.
  EXPECT_NE(buildArticleVideoEmbedHTML("/attach/dl/1?k=2", "a.mp4").find("href=\"/attach/dl/1?k=2&amp;download=1\""),
            std::string::npos);
  // Markup in the text: no attachment link, but a player named by the text.
  std::string code = ApplyArticleVideoEmbedEnhance("<a href=\"/attach/dl/9\"><code>demo.mp4</code></a>");
  EXPECT_NE(code.find("title=\"demo.mp4\""), std::string::npos) << code;
  // The attachment pass first, then the player named by its label.
  std::string both = finalizeArticleHTML("<a href=\"/attach/dl/7\">talk.mov</a>");
  // The enhanced anchor must be gone altogether: the video pass replaces what the attachment pass
  // wrote and does not nest a player in it.
  EXPECT_EQ(both.find("tv-doc-attach-link--enhanced"), std::string::npos) << both;
  // The address /attach/dl/7 carries no extension, so the video can be recognised by its label
  // alone.
  EXPECT_NE(both.find("title=\"talk.mov\""), std::string::npos) << both;
  // The class goes directly after the tag name, ahead of the attributes already there.
  EXPECT_EQ(ApplyArticleVideoEmbedEnhance("<video src=\"/a.mp4\">"), "<video class=\"tv-doc-video\" src=\"/a.mp4\">");
  EXPECT_EQ(ApplyArticleVideoEmbedEnhance("<video class=\"x\">"), "<video class=\"tv-doc-video\" class=\"x\">");
  // Existing video elements are matched by the lowercase tag name, so this one passes through
  // unchanged.
  EXPECT_EQ(ApplyArticleVideoEmbedEnhance("<VIDEO src=\"/a.mp4\">"), "<VIDEO src=\"/a.mp4\">");
  // The extension check ignores letter case and any directory in front of the name.
  EXPECT_TRUE(isVideoFilename("x/a.M2TS"));
  EXPECT_FALSE(isVideoFilename("a.mp3"));
}

TEST(ArticleHTML, Images) {
  EXPECT_EQ(ApplyArticleImageAltTitle("<img src=\"a.png\" alt=\"Tom & Jerry\" />"),
            "<img src=\"a.png\" alt=\"Tom & Jerry\"  title=\"Tom &amp; Jerry\" />");  // " />" leaves two spaces
  // An empty double-quoted alt gives no title, and the single-quoted alt after it is not used in
  // its place.
  EXPECT_EQ(ApplyArticleImageAltTitle("<img alt=\"\" alt='x'>"), "<img alt=\"\" alt='x'>");
  // A single-quoted alt would do as a source, but a title that is already present is kept.
  EXPECT_EQ(ApplyArticleImageAltTitle("<img alt='x' title=\"t\">"), "<img alt='x' title=\"t\">");
  // An explicit loading value wins, so the first image stays eager and the second alone becomes
  // lazy.
  EXPECT_EQ(ApplyArticleImageLazy("<img src=\"a\" loading=\"eager\"><img src=\"b\" />"),
            "<img src=\"a\" loading=\"eager\"><img src=\"b\"  loading=\"lazy\" />");
  // For a self-closed tag the slash is cut off, the attribute is added with a space before it, and
  // " />" closes the tag again. A space that stood before the slash survives, hence two spaces
  // here and one in the next case.
  EXPECT_EQ(injectHTMLTagAttr("<img src=\"b\" />", "x=\"1\""), "<img src=\"b\"  x=\"1\" />");
  EXPECT_EQ(injectHTMLTagAttr("<img src=\"b\"/>", "x=\"1\""), "<img src=\"b\" x=\"1\" />");
  // White space alone must come out as an empty string from all five passes. The list compiles as
  // long as the five functions have the same signature.
  for (auto pass : {ApplyArticleImageAltTitle, ApplyArticleAttachLinkEnhance, ApplyArticleVideoEmbedEnhance,
                    ApplyArticleImageLazy, EnhanceDocExternalLinks})
    EXPECT_EQ(pass(" \n\t"), "");
}

}  // namespace
}  // namespace tv::docs

// The tag lookups and the external-link scan read tags attribute by
// attribute. On well-formed tags (values without "=") they must agree with
// the patterns the passes are defined by; inside attribute values they
// must not (see the next test).
#include <re2/re2.h>

#include <random>

#include "base/regex.h"
#include "base/strings.h"

namespace tv::docs {
namespace {

// Builds a run of links with zero to three quoted attributes each. About one value in six is in
// single quotes, which the patterns do not accept, and about one link in five has no closing tag,
// so its text runs on into the next link. Adding or reordering draws from the generator changes
// every case that follows for a given seed.
std::string randomLinks(std::mt19937& rng, int links) {
  static const char* kNames[] = {"href", "HREF", "class", "rel", "target", "title", "id"};
  static const char* kValues[] = {"https://e.com/x",
                                  "HTTP://E.COM",
                                  "//cdn.e.com/a",
                                  "//",
                                  "/rel",
                                  "x y",
                                  "nofollow",
                                  "NoFollow",
                                  "tv-ext-link",
                                  "_blank",
                                  "",
                                  "http://",
                                  "a tv-ext-link__icon b"};
  // The line break checks that link text may span lines, and the ready-made icon checks that no
  // second one is added.
  static const char* kInner[] = {"t", "", "<b>x</b>", "<i class=\"tv-ext-link__icon\"></i>", "a\nb"};
  std::string s;
  for (int l = 0; l < links; l++) {
    s += (rng() % 2) ? "<a" : "<A";
    int attrs = static_cast<int>(rng() % 4);
    // Names are drawn with repetition, so a tag can hold several href attributes. The reader has
    // to settle on the first double-quoted one, as the pattern does.
    for (int a = 0; a < attrs; a++) {
      s += std::string(1 + rng() % 2, ' ');
      s += kNames[rng() % (sizeof kNames / sizeof *kNames)];
      s += (rng() % 4) ? "=" : " = ";
      char q = (rng() % 6) ? '"' : '\'';
      s += q;
      s += kValues[rng() % (sizeof kValues / sizeof *kValues)];
      s += q;
    }
    s += ">";
    s += kInner[rng() % (sizeof kInner / sizeof *kInner)];
    s += (rng() % 5) ? "</a> " : " ";
  }
  return s;
}

TEST(ArticleHTML, AttributeReadersAgreeWithThePatternsOnWellFormedTags) {
  const re2::RE2 href(R"re((?i)\bhref\s*=\s*"([^"]*)")re");
  // Group 1 is the attribute text after "<a" and cannot cross a ">". Group 2 is the link text up
  // to the nearest closing tag, line breaks included.
  const re2::RE2 external(R"re((?is)<a\b([^>]*\bhref\s*=\s*"(?:https?://[^"]+|//[^"]+)"[^>]*)>(.*?)</a>)re");
  // Reference version of the external-link pass. It shares the small tag helpers with the real
  // one, so what the comparison tests is how links are found and how attributes are read.
  auto reference = [&](std::string_view in) {
    std::string_view html = str::trimSpace(in);
    return rx::replaceAllFunc(html, external, [](const std::vector<std::string_view>& g) {
      // Rebuilding the tag turns "<A" into "<a" for a rewritten link, whereas a link returned as
      // group 0 keeps its letter case. The real pass must show the same difference.
      std::string tag = "<a" + std::string(g[1]) + ">";
      if (!isExternalDocHref(extractAnchorHref(tag)) || str::contains(tag, "tv-ext-link")) return std::string(g[0]);
      // Class, target and rel must be handled in this order, since it decides where missing
      // attributes end up in the compared string.
      tag = injectAnchorClass(tag, "tv-ext-link");
      if (!re2::RE2::PartialMatch(tag, R"re((?i)\btarget\s*=)re")) tag = injectHTMLTagAttr(tag, "target=\"_blank\"");
      tag = ensureAnchorRelTokens(tag, {"noopener", "noreferrer"});
      std::string out = tag + std::string(g[2]);
      if (!str::contains(g[2], "tv-ext-link__icon"))
        out += "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i>";
      return out + "</a>";
    });
  };
  // The fixed seed gives the same 5000 inputs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; i++) {
    std::string s = randomLinks(rng, 1 + static_cast<int>(rng() % 3));
    // No generated name or value contains ">", so the first one ends the first tag.
    std::string tag = s.substr(0, s.find('>') + 1);
    // Declared inside the loop because a failed match leaves it untouched: a tag without a
    // double-quoted href must then give an empty string, not the value of the round before.
    std::string want;
    re2::RE2::PartialMatch(tag, href, &want);
    EXPECT_EQ(extractAnchorHref(tag), want) << tag;
    EXPECT_EQ(EnhanceDocExternalLinks(s), reference(s)) << s;
  }
}

// Text inside an attribute value that reads like another attribute is not
// one: rewriting it would end the value early and turn the rest of the
// value (here a free class value) into live attributes.
TEST(ArticleHTML, LookalikeAttributesInsideValuesStayText) {
  // The address ends in "class=" and is followed by its closing quote, so a plain text search
  // would take class=" class=" for an attribute and edit the wrong place.
  const char* in = "<a href=\"https://e.com/class=\" class=\"x onmouseover=alert(1) y\" rel=\"nofollow\">t</a>";
  std::string out = EnhanceDocExternalLinks(in);
  // The new class joins the real class value, and the onmouseover text stays inside its quotes.
  EXPECT_EQ(out,
            "<a href=\"https://e.com/class=\" class=\"x onmouseover=alert(1) y tv-ext-link\" "
            "rel=\"nofollow noopener noreferrer\" target=\"_blank\">t"
            "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i></a>");
  // The same trap for rel: the tokens must join the real attribute after the address.
  EXPECT_EQ(EnhanceDocExternalLinks("<a href=\"http://www.rel=\" rel=\"nofollow\">w</a>"),
            "<a href=\"http://www.rel=\" rel=\"nofollow noopener noreferrer\" class=\"tv-ext-link\" target=\"_blank\">w"
            "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i></a>");
  EXPECT_EQ(extractImgAltValue("<img src=\"/a/alt=\" alt=\"real\">"), "real");
  // The "loading=" at the end of the address does not count as a loading attribute, so the image
  // still gets one.
  EXPECT_EQ(ApplyArticleImageLazy("<img src=\"/x/loading=\" alt=\"a\">"),
            "<img src=\"/x/loading=\" alt=\"a\" loading=\"lazy\">");
  // A word boundary also lies after the hyphen in data-href, so names have to be compared whole.
  EXPECT_EQ(extractAnchorHref("<a data-href=\"/no\" href=\"/yes\">"), "/yes");
}

}  // namespace
}  // namespace tv::docs

namespace tv::docs {
namespace {

// Hostile markup must not make the passes quadratic: many link and image
// openings with one closing far away (rescanning the rest for each of the
// 20,000 openings would run into the test time-out).
TEST(ArticleHTML, ManyUnclosedOpeningsStayCheap) {
  // The single ">" comes after the last opening, so the search for the end of a tag has to cross
  // the whole input.
  std::string s;
  for (int i = 0; i < 20000; i++) s += "<a href=\"https://e.com/\" ";
  s += "></a>";
  std::string out = EnhanceDocExternalLinks(s);
  EXPECT_NE(out.find("tv-ext-link"), std::string::npos);
  // The same shape without any href: there is nothing to mark, and the text must come back
  // unchanged.
  std::string plain;
  for (int i = 0; i < 20000; i++) plain += "<a x ";
  plain += "></a>";
  EXPECT_EQ(EnhanceDocExternalLinks(plain), plain);
  // Here every tag is complete but no link is ever closed. Without a closing tag a link is not
  // rewritten, even though its address is external.
  std::string unclosed;
  for (int i = 0; i < 20000; i++) unclosed += "<a href=\"//e.com/x\">x";
  EXPECT_EQ(EnhanceDocExternalLinks(unclosed), unclosed);
  // Image and link openings are mixed and sent through the whole chain of passes. The result is
  // checked merely for not being empty, as the point is the running time.
  std::string imgs;
  for (int i = 0; i < 20000; i++) imgs += "<img <a ";
  imgs += ">";
  EXPECT_FALSE(finalizeArticleHTML(imgs).empty());
}

}  // namespace
}  // namespace tv::docs

namespace tv::docs {
namespace {

// The first heading is marked when it says the title, white space and the
// common entities aside; letter case counts.
TEST(ArticleHTML, TitleHeadingIsMarkedOnlyWhenItSaysTheTitle) {
  const std::string marked = "<h1 class=\"tv-doc__title-repeat\">";
  // Inline tags are dropped, entities decoded and runs of white space treated as one space, so
  // "Getting\n  <em>started</em>" equals " Getting started ". The h1 must open the HTML: a
  // paragraph before it prevents the mark, as do an h2 and an empty title.
  struct Case {
    const char* html;
    const char* title;
    bool mark;
  } cases[] = {
      {"<h1>Getting started</h1><p>x</p>", "Getting started", true},
      {"<h1 id=\"a\">Getting\n  <em>started</em></h1>", " Getting started ", true},
      {"<h1>Q&amp;A</h1>", "Q&A", true},
      {"<h1>URL</h1>", "url", false},
      {"<h1>url</h1>", "URL", false},
      {"<h1>Getting Started</h1>", "Getting started", false},
      {"<h1>Other</h1>", "Getting started", false},
      {"<p>x</p><h1>Title</h1>", "Title", false},
      {"<h2>Title</h2>", "Title", false},
      {"<h1>Title</h1>", "", false},
  };
  for (const Case& c : cases) {
    std::string out = markTitleHeading(c.html, c.title);
    EXPECT_EQ(out.find("tv-doc__title-repeat") != std::string::npos, c.mark)
        << c.html << " / " << c.title << ": " << out;
    // Without a match the HTML must come back byte for byte, not merely without the class.
    if (!c.mark) {
      EXPECT_EQ(out, c.html);
    }
  }
  EXPECT_EQ(markTitleHeading("<h1>Title</h1>", "Title"), marked.substr(0, marked.size() - 1) + ">Title</h1>");
}

}  // namespace
}  // namespace tv::docs

#include "docs/render.h"

namespace tv::docs {
namespace {

// Raw HTML for the sanitiser: links of every kind (external or not, with a
// class, a title or an id, self-closed, bare, unclosed, nested), other
// elements, skipped content and space at the ends.
std::string randomMarkup(std::mt19937& rng, int parts) {
  // The openings include names that merely begin like a link, such as "<abbr" and "<area", and a
  // line break or slash right after the name. In "<script>x</script" the attributes and ">" that
  // follow complete the closing tag.
  static const char* kOpen[] = {"<a", "<A", "<abbr", "<area", "<a/", "<b", "<script>x</script", "<a\n"};
  static const char* kNames[] = {"href", "HREF", "class", "rel", "target", "title", "id", "onclick"};
  static const char* kValues[] = {"https://e.com/x",
                                  "HTTP://E.COM",
                                  "//cdn.e.com/a",
                                  "//",
                                  "/rel",
                                  "x y",
                                  "nofollow",
                                  "tv-ext-link",
                                  "_blank",
                                  "",
                                  "http://",
                                  " https://e.com/ ",
                                  "&amp;q",
                                  "\xC2\xA0//e.org",
                                  "a tv-ext-link__icon b",
                                  "javascript:x",
                                  "mailto:a@b.c"};
  // Closing tags also appear as text, so a link may be closed early, twice or by the wrong
  // element.
  static const char* kText[] = {"t",  "",     "<b>x</b>", "tv-ext-link__icon", "&nbsp;",
                                "\n", "</a>", "</A >",    "<!-- c -->",        "&lt;a href=x&gt;"};
  std::string s = (rng() % 4) ? "" : " \n";
  for (int p = 0; p < parts; p++) {
    s += kOpen[rng() % (sizeof kOpen / sizeof *kOpen)];
    int attrs = static_cast<int>(rng() % 4);
    for (int a = 0; a < attrs; a++) {
      s += ' ';
      s += kNames[rng() % (sizeof kNames / sizeof *kNames)];
      s += '=';
      char q = (rng() % 5) ? '"' : '\'';
      s += q;
      s += kValues[rng() % (sizeof kValues / sizeof *kValues)];
      s += q;
    }
    s += (rng() % 6) ? ">" : " />";
    s += kText[rng() % (sizeof kText / sizeof *kText)];
    if (rng() % 3) s += (rng() % 2) ? "</a>" : "</b>";
  }
  // A no-break space in UTF-8 followed by a plain one, to compare how both ways trim the end.
  if (rng() % 4 == 0) s += "\xC2\xA0 ";
  return s;
}

// The conversion marks the external links as the sanitiser writes them;
// the result must be the external-link pass over the sanitiser's output.
TEST(ArticleHTML, LinksMarkedWhileSanitisingMatchThePassAfterIt) {
  // Hand-picked shapes where the two ways could part: links inside links, a link never closed, the
  // marker word in a title or in plain text, and a link inside dropped script content.
  const char* cases[] = {
      "<a href=\"https://e.com\">x</a>",
      "<a href=\"https://e.com\">never closed",
      "<a href=\"https://e.com\">a<a href=\"//f.com\">b</a>c</a>",
      "<a href=\"/in\">a<a href=\"https://e.com\">b</a></a>",
      "<a href=\"https://e.com\" class=\"k\" title=\"tv-ext-link\">x</a>",
      "<a href=\"https://e.com\"/>x</a>",
      "<a href=\"https://e.com\">tv-ext-link__icon</a>",
      "&nbsp;<a href=\"https://e.com\">x</a>&nbsp;",
      "<a>bare</a><a href=\"https://e.com\">x</a>",
      "<script><a href=\"https://e.com\">x</a></script><a href=\"//e.com\">y</a>",
  };
  const html::Policy& policy = docHTMLPolicy();
  auto twoPasses = [](std::string_view in) { return EnhanceDocExternalLinks(SanitizeDocHTML(in)); };
  // The combined function is given trimmed input while the two-step side gets the raw string, so
  // inputs with space at the ends also check that trimming makes no difference.
  for (const char* c : cases) EXPECT_EQ(sanitizeMarkingExternalLinks(policy, str::trimSpace(c)), twoPasses(c)) << c;
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; i++) {
    std::string s = randomMarkup(rng, 1 + static_cast<int>(rng() % 5));
    EXPECT_EQ(sanitizeMarkingExternalLinks(policy, str::trimSpace(s)), twoPasses(s)) << s;
  }
}

}  // namespace
}  // namespace tv::docs
