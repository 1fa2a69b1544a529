/*
 * Markdown strings are rendered to HTML and the result is compared with literal text or with what
 * referenceHTML gives for the same input. Most tests go through the render helper, which builds an
 * Options, calls toHTML and hands back the string; the heading tests call toHTML directly because
 * they plug in their own id generator and look at the text it was given. Comparisons are of whole
 * strings, newlines included, so a change in the renderer's whitespace fails here just as a wrong
 * tag does.
 */
#include "markdown/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::markdown {
namespace {

// Raw HTML passes through by default here, so a test of the safe mode has to give false as the
// third argument. The check is an EXPECT because gtest's ASSERT macros need a function returning
// void; after a failed render the test goes on and compares whatever value the result holds.
std::string render(std::string_view md, bool hardBreaks = false, bool unsafe = true) {
  Options o;
  o.hardBreaks = hardBreaks;
  o.unsafe = unsafe;
  Result<std::string> r = toHTML(md, o);
  EXPECT_TRUE(r.ok());
  return r.value;
}

// Examples from the public CommonMark and GFM example suites: our renderer
// must give their reference output.
TEST(Render, CommonMarkAndGFMExamples) {
  // The inputs hold explicit newlines since they are part of what is tested: "`foo`" has none at
  // its end, and its paragraph still ends with one in the output.
  struct Case {
    const char* md;
    const char* html;
  } cases[] = {
      {"# foo\n## foo\n###### foo\n", "<h1>foo</h1>\n<h2>foo</h2>\n<h6>foo</h6>\n"},
      {"Foo *bar*\n=========\n", "<h1>Foo <em>bar</em></h1>\n"},
      {"***\n---\n___\n", "<hr />\n<hr />\n<hr />\n"},
      {"    a simple\n      indented code block\n", "<pre><code>a simple\n  indented code block\n</code></pre>\n"},
      {"```ruby\ndef foo(x)\n  return 3\nend\n```\n",
       "<pre><code class=\"language-ruby\">def foo(x)\n  return 3\nend\n</code></pre>\n"},
      {"~~~ ruby startline=3 $%@#$\ndef foo(x)\n~~~\n",
       "<pre><code class=\"language-ruby\">def foo(x)\n</code></pre>\n"},
      {"> # Foo\n> bar\n> baz\n", "<blockquote>\n<h1>Foo</h1>\n<p>bar\nbaz</p>\n</blockquote>\n"},
      {"- one\n\n two\n", "<ul>\n<li>one</li>\n</ul>\n<p>two</p>\n"},
      {"1. a\n\n   b\n2. c\n", "<ol>\n<li>\n<p>a</p>\n<p>b</p>\n</li>\n<li>\n<p>c</p>\n</li>\n</ol>\n"},
      {"3. a\n4. b\n", "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"- a\n- b\n\n- c\n", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n<li>\n<p>c</p>\n</li>\n</ul>\n"},
      {"`foo`", "<p><code>foo</code></p>\n"},
      {"*foo bar*\n", "<p><em>foo bar</em></p>\n"},
      {"**foo bar**\n", "<p><strong>foo bar</strong></p>\n"},
      {"[link](/uri \"title\")\n", "<p><a href=\"/uri\" title=\"title\">link</a></p>\n"},
      {"[link](</my uri>)\n", "<p><a href=\"/my%20uri\">link</a></p>\n"},
      {"[link](foo%20b&auml;)\n", "<p><a href=\"foo%20b%C3%A4\">link</a></p>\n"},
      {"![foo *bar*](train.jpg \"train & tracks\")\n",
       "<p><img src=\"train.jpg\" alt=\"foo bar\" title=\"train &amp; tracks\" /></p>\n"},
      {"<http://foo.bar.baz>\n", "<p><a href=\"http://foo.bar.baz\">http://foo.bar.baz</a></p>\n"},
      {"foo  \nbaz\n", "<p>foo<br />\nbaz</p>\n"},
      {"foo\nbaz\n", "<p>foo\nbaz</p>\n"},
      {"<table><tr><td>\n<pre>\n**Hello**,\n\n_world_.\n</pre>\n</td></tr></table>\n",
       "<table><tr><td>\n<pre>\n**Hello**,\n<p><em>world</em>.\n</pre></p>\n</td></tr></table>\n"},
      {"<a><bab><c2c>\n", "<p><a><bab><c2c></p>\n"},
      {"&nbsp; &amp; &copy; &AElig;\n", "<p>\xC2\xA0 &amp; \xC2\xA9 \xC3\x86</p>\n"},
      {"\\*not emphasized*\n", "<p>*not emphasized*</p>\n"},
      {"\"quoted\" <b>\n", "<p>&quot;quoted&quot; <b></p>\n"},
      // GFM: tables, strikethrough, autolinks, task lists.
      {"| foo | bar |\n| --- | --- |\n| baz | bim |\n",
       "<table>\n<thead>\n<tr>\n<th>foo</th>\n<th>bar</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>baz</td>\n<td>bim</"
       "td>\n</tr>\n</tbody>\n</table>\n"},
      {"| abc | defghi |\n:-: | -----------:\nbar | baz\n",
       "<table>\n<thead>\n<tr>\n<th align=\"center\">abc</th>\n<th "
       "align=\"right\">defghi</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"center\">bar</td>\n<td "
       "align=\"right\">baz</td>\n</tr>\n</tbody>\n</table>\n"},
      {"| abc | def |\n| --- | --- |\n",
       "<table>\n<thead>\n<tr>\n<th>abc</th>\n<th>def</th>\n</tr>\n</thead>\n</table>\n"},
      {"~~Hi~~ Hello, world!\n", "<p><del>Hi</del> Hello, world!</p>\n"},
      {"www.commonmark.org/help\n", "<p><a href=\"http://www.commonmark.org/help\">www.commonmark.org/help</a></p>\n"},
      {"Visit https://encrypted.google.com/search?q=Markup+(business)\n",
       "<p>Visit <a "
       "href=\"https://encrypted.google.com/search?q=Markup+(business)\">https://encrypted.google.com/"
       "search?q=Markup+(business)</a></p>\n"},
      {"foo@bar.baz\n", "<p><a href=\"mailto:foo@bar.baz\">foo@bar.baz</a></p>\n"},
      {"- [ ] foo\n- [x] bar\n",
       "<ul>\n<li><input disabled=\"\" type=\"checkbox\" /> foo</li>\n<li><input checked=\"\" disabled=\"\" "
       "type=\"checkbox\" /> bar</li>\n</ul>\n"},
  };
  // A mismatch doesn't stop the loop, and the Markdown source is printed with it, as the cases
  // have no names.
  for (const Case& c : cases) EXPECT_EQ(render(c.md), c.html) << c.md;
}

TEST(Render, HardBreaksAndSafeMode) {
  // With hardBreaks on, a plain newline in a paragraph gives <br />; the table above has the
  // default, where "foo\nbaz" keeps a bare newline.
  EXPECT_EQ(render("a\nb\n", true), "<p>a<br />\nb</p>\n");
  // Inline tags are replaced one by one, so <b>x</b> leaves two placeholders around its text,
  // while the div block, text and all, leaves a single one.
  EXPECT_EQ(render("<b>x</b>\n\n<div>y</div>\n", false, false),
            "<p><!-- raw HTML omitted -->x<!-- raw HTML omitted --></p>\n<!-- raw HTML omitted -->\n");
  // The link survives with its text but loses its destination, so the anchor is still there with
  // an empty href.
  EXPECT_EQ(render("[a](javascript:x)", false, false), "<p><a href=\"\">a</a></p>\n");
}

// Consecutive plain lines before the first colon line become separate terms, and a blank line
// between two term groups doesn't split the list: "A, a, blank, B, b" stays inside one dl.
TEST(Render, DefinitionLists) {
  struct Case {
    const char* md;
    const char* html;
  } cases[] = {
      {"Apple\n: A fruit.\n", "<dl>\n<dt>Apple</dt>\n<dd>A fruit.</dd>\n</dl>\n"},
      {"Apple\nPear\n:   Fruits, *both*.\n: Also trees.\n",
       "<dl>\n<dt>Apple</dt>\n<dt>Pear</dt>\n<dd>Fruits, <em>both</em>.</dd>\n<dd>Also trees.</dd>\n</dl>\n"},
      {"Term\n: first line\nlazy line\n", "<dl>\n<dt>Term</dt>\n<dd>first line\nlazy line</dd>\n</dl>\n"},
      {"A\n: a\n\nB\n: b\n", "<dl>\n<dt>A</dt>\n<dd>a</dd>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n"},
      // Not definitions: a colon without a space, a first line that is one.
      {"a\n:b\n", "<p>a\n:b</p>\n"},
      {": a\nb\n", "<p>: a\nb</p>\n"},
      // Links and autolinks move with their terms and keep their URLs.
      {"See https://e.com/a and [b](/b \"t\")\n: def www.x.org\n",
       "<dl>\n<dt>See <a href=\"https://e.com/a\">https://e.com/a</a> and <a href=\"/b\" title=\"t\">b</a></dt>\n"
       "<dd>def <a href=\"http://www.x.org\">www.x.org</a></dd>\n</dl>\n"},
      {"- Term\n  : def\n", "<ul>\n<li>\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n</li>\n</ul>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.md), c.html) << c.md;
}

TEST(Render, HeadingIdsComeFromTheSourceText) {
  // The text is stored before the id is made, so numbering starts at 1: the first heading gets h1,
  // the second h2.
  struct Recorder : HeadingIdGenerator {
    std::vector<std::string> seen;
    std::string generate(std::string_view text) override {
      seen.emplace_back(text);
      return "h" + std::to_string(seen.size());
    }
  } rec;
  Options o;
  // Options holds a plain pointer, so the recorder has to live until toHTML returns.
  o.headingIds = &rec;
  Result<std::string> r = toHTML(
      "# Install `npm` now #\n\nSetext *one*\nsecond line\n---\n\n> ## Quoted ##\n\n- # In list\n\n#5 bolt\n===\n\n#\n",
      o);
  ASSERT_TRUE(r.ok());
  // The generator sees source text: backticks stay, closing # marks go. Of the two-line setext
  // heading it gets the last line, "second line". "#5 bolt" has no space after its #, so it is
  // ordinary text that the === below turns into a heading, and the lone # gives an empty string.
  EXPECT_EQ(rec.seen,
            (std::vector<std::string>{"Install `npm` now", "second line", "Quoted", "In list", "#5 bolt", ""}));
  // The id given for the first heading has to reach its tag, while the visible text is rendered as
  // usual, with npm in a code element.
  EXPECT_NE(r.value.find("<h1 id=\"h1\">Install <code>npm</code> now</h1>"), std::string::npos) << r.value;
}

TEST(Render, HeadingIdsWithEveryLineEnding) {
  // Headings far apart and close together, setext and ATX, after long
  // lines: found on their lines whatever ends the lines.
  std::string filler(200, 'x');
  // The filler lines push headings hundreds of bytes apart, whereas Three and Four follow each
  // other directly. The blank line before "Two" keeps the filler out of that setext heading.
  std::vector<std::string> lines = {"# One", "",         filler,        filler,    "",        "Two",
                                    "===",   "",         "## Three ##", "## Four", "",        "> " + filler,
                                    "",      "Five *x*", "---",         "",        "#### Six"};
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    // A fresh recorder for each line ending keeps the texts of the previous pass out of the
    // comparison.
    struct Recorder : HeadingIdGenerator {
      std::vector<std::string> seen;
      std::string generate(std::string_view text) override {
        seen.emplace_back(text);
        return "h";
      }
    } rec;
    std::string md;
    // The ending is added after every line, the last one too, so a document uses one kind of
    // ending throughout.
    for (const std::string& l : lines) md += l + eol;
    Options o;
    o.headingIds = &rec;
    ASSERT_TRUE(toHTML(md, o).ok());
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"One", "Two", "Three", "Four", "Five *x*", "Six"}))
        << "line ending " << (eol[0] == '\r' ? (eol[1] ? "CRLF" : "CR") : "LF");
  }
}

// Text, code, link and image escaping as cmark-gfm's own renderer writes
// it, with the characters to escape at every place of a long run.
TEST(Render, EscapingAsTheReferenceRenderer) {
  // Forty positions with five constructs each give 200 documents: paragraph text, a code span, an
  // indented code block, a link and an image.
  std::vector<std::string> docs;
  for (size_t at = 0; at < 40; at++) {
    // The run is 45 bytes long at every position: 'at' letters, the five special characters, then
    // 40 - at letters. With at = 0 the special characters come first, with at = 39 a single b
    // follows them.
    std::string run = std::string(at, 'a') + "&<>\"'" + std::string(40 - at, 'b');
    docs.push_back(run + "\n");
    docs.push_back("`" + run + "`\n");
    // Four leading spaces make this an indented code block, a different path from the code span
    // above.
    docs.push_back("    " + run + "\n");
    docs.push_back("[t](/p?" + std::string(at, 'q') + "&x='y'\xC3\xA9%20<>\\\"z \"" + run + "\")\n");
    docs.push_back("![" + run + "](/i" + std::string(at, '-') + "{|}^\")\n");
  }
  for (const std::string& md : docs) {
    // render builds its own Options, so these must match its defaults; otherwise the two renderers
    // would be given different settings.
    Options o;
    o.unsafe = true;
    // The expected text is computed rather than written out, so this shows agreement with the
    // reference renderer and not a fixed output.
    EXPECT_EQ(render(md), referenceHTML(md, o)) << md;
  }
}

TEST(Render, InvalidUTF8IsReplaced) {
  // The literals are split because a hex escape takes in every hex digit that follows it, and b is
  // one. The single bad byte FF becomes the three bytes EF BF BD, which are U+FFFD in UTF-8.
  EXPECT_EQ(render("a\xFF"
                   "b"),
            "<p>a\xEF\xBF\xBD"
            "b</p>\n");
}

}  // namespace
}  // namespace tv::markdown
