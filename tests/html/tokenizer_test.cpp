/*
 * Checks how input is cut into tokens and how character references are decoded. Most tests render
 * the token stream as one compact string and compare it with a table, so token order, boundaries
 * and attribute order are tested together. Other tests call unescape directly, look at the
 * attributes of a single huge tag, or time a loop that only counts tokens. The last one reads the
 * same input through the view tokens and checks which parts still point into the input string,
 * which must therefore outlive them.
 */
#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "html/scaling.h"
#include "support/text.h"

namespace tv::html {
namespace {

// A compact rendering of the token stream: S:name[a=v,...]/  E:name  T:text  C:  D:
std::string tokens(std::string_view in) {
  Tokenizer t(in);
  Token tok;
  std::string out;
  // One Token is reused for the whole loop, so a field left over from an earlier token would show
  // up in the rendering.
  while (t.next(tok)) {
    // The separator makes token boundaries visible: "a < b" gives two text tokens, "T:a  | T:< b",
    // not one.
    if (!out.empty()) out += " | ";
    switch (tok.type) {
      case TokenType::StartTag:
        out += "S:" + tok.name;
        if (!tok.attrs.empty()) {
          out += "[";
          for (size_t i = 0; i < tok.attrs.size(); i++)
            out += (i ? "," : "") + tok.attrs[i].name + "=" + tok.attrs[i].value;
          out += "]";
        }
        if (tok.selfClosing) out += "/";
        break;
      // Attributes on an end tag are not rendered, so a row with "</p a b ...>" checks only that
      // the tag still ends at the right place.
      case TokenType::EndTag: out += "E:" + tok.name; break;
      case TokenType::Text: out += "T:" + tok.text; break;
      case TokenType::Comment: out += "C:" + tok.text; break;
      case TokenType::Doctype: out += "D:" + tok.text; break;
      case TokenType::End: break;
    }
  }
  return out;
}

// Rows with malformed markup fix where a token ends. In "<img src=a/>" the slash belongs to the
// unquoted value, so the tag is not self-closing, while after a quoted value it is.
TEST(Tokenizer, TagsAttributesAndText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<P CLASS=x>hi</P>", "S:p[class=x] | T:hi | E:p"},
      {"<a href='1' href=\"2\" HREF=3>", "S:a[href=1]"},  // first duplicate wins
      {"<img src=\"a\"/>", "S:img[src=a]/"},
      {"<img src=a/>", "S:img[src=a/]"},  // an unquoted value takes the slash
      {"<input disabled checked=\"\">", "S:input[disabled=,checked=]"},
      {"<a b=\"x\"c=\"y\">", "S:a[b=x,c=y]"},
      {"<a =b>", "S:a[=b=]"},
      {"a < b", "T:a  | T:< b"},
      {"x<", "T:x | T:<"},
      {"</>x", "T:x"},
      {"</ x>y", "C: x | T:y"},
      {"<?php x ?>y", "C:?php x ? | T:y"},
      {"<!---->a<!-- b -->c<!-->d<!--->e", "C: | T:a | C: b  | T:c | C: | T:d | C: | T:e"},
      {"<!-- a --!> b", "C: a  | T: b"},
      {"<!-- unclosed", "C: unclosed"},
      {"<!DOCTYPE html>x", "D: html | T:x"},
      {"<![CDATA[x]]>y", "C:[CDATA[x]] | T:y"},
      {"<b", ""},  // end of input inside a tag: nothing
      {"<a href=\"x", ""},
      {"<p>\xC3\xA9</p>", "S:p | T:\xC3\xA9 | E:p"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

// After script, style, title or textarea, markup is plain text until the end tag of the same name:
// "</scripty>" does not close script. References are decoded in title and textarea. An empty
// element gives no text token, and plaintext has no end tag at all.
TEST(Tokenizer, RawTextAndRCDATA) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<script>if (a<b) x='</p>'</script>y", "S:script | T:if (a<b) x='</p>' | E:script | T:y"},
      {"<SCRIPT>x</SCRIPT >y", "S:script | T:x | E:script | T:y"},
      {"<script>x</scripty></script>", "S:script | T:x</scripty> | E:script"},
      {"<style><img src=x></style>", "S:style | T:<img src=x> | E:style"},
      {"<title>&amp;<b></title>", "S:title | T:&<b> | E:title"},
      {"<textarea>&lt;/textarea&gt;</textarea>", "S:textarea | T:</textarea> | E:textarea"},
      {"<script>never closed", "S:script | T:never closed"},
      {"<script></script>", "S:script | E:script"},
      {"<plaintext></plaintext><b>", "S:plaintext | T:</plaintext><b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

TEST(Tokenizer, CharacterReferences) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&#39;", "&<>\"'"},
      {"&amp", "&"},               // legacy name without ";"
      {"&notit;", "\xC2\xACit;"},  // the longest legacy prefix
      {"&notin;", "\xE2\x88\x89"},
      {"&NotANamedThing;", "&NotANamedThing;"},
      {"&#x41;&#65;&#X42", "AAB"},
      {"&#0;&#x110000;&#xD800;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},  // windows-1252 in the C1 range
      {"&#;&#x;& x", "&#;&#x;& x"},
      {"&nbsp;", "\xC2\xA0"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},  // two code points
  };
  // Calling unescape directly tests the rules for text; attribute values treat legacy names
  // differently, as the next test shows.
  for (const Case& c : cases) EXPECT_EQ(unescape(c.in), c.want) << c.in;
}

TEST(Tokenizer, LegacyReferencesInAttributes) {
  // In attribute values a legacy name followed by "=" or a letter stays.
  EXPECT_EQ(tokens("<a href=\"?a=1&copy=2&lt;x&ampy&amp;\">"), "S:a[href=?a=1&copy=2<x&ampy&]");
  // With its semicolon the reference is decoded even though "=" follows; the exception is for
  // names written without one.
  EXPECT_EQ(tokens("<a title=\"&copy;=\">"), "S:a[title=\xC2\xA9=]");
}

TEST(Tokenizer, DuplicateAttributesPastTheFirstFew) {
  // Past eight names the duplicates are found through a set: the same
  // answer as below it, the first occurrence wins.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<p a=1 b c d e f g h a=2 i=3 B=4 i=5 j>", "S:p[a=1,b=,c=,d=,e=,f=,g=,h=,i=3,j=]"},
      {"<p a b c d e f g h i j k l m n o p=1 P=2 p=3 q>", "S:p[a=,b=,c=,d=,e=,f=,g=,h=,i=,j=,k=,l=,m=,n=,o=,p=1,q=]"},
      {"<p a b c d e f g h>", "S:p[a=,b=,c=,d=,e=,f=,g=,h=]"},
      {"</p a b c d e f g h i j a>", "E:p"},
  };
  // In the first row a to h fill the eight places, a=2 is a repeat, i=3 is the ninth name, B=4
  // repeats b after lowering, and i=5 repeats a name added past the limit. The third row stops at
  // exactly eight.
  for (const Case& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

TEST(Tokenizer, ManyAttributesFirstOccurrenceWins) {
  const int n = 40000;
  std::string in = "<p";
  // Each value equals its index, so the loop below can detect a lost, moved or overwritten
  // attribute.
  for (int i = 0; i < n; i++) in += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  // Repeats of early, middle and late names, in upper case too.
  in += " a0=x A20000=x a39999='x' A7 a12345>";
  Tokenizer t(in);
  Token tok;
  // These two checks must stop the test on failure, because the loop below indexes attrs up to n -
  // 1. The exact size also proves that the five repeats were dropped.
  ASSERT_TRUE(t.next(tok));
  ASSERT_EQ(tok.attrs.size(), static_cast<size_t>(n));
  // Mismatches are counted so that a failure gives one message instead of up to 40000.
  int wrong = 0;
  for (int i = 0; i < n; i++)
    if (tok.attrs[i].name != "a" + std::to_string(i) || tok.attrs[i].value != std::to_string(i)) wrong++;
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(t.next(tok));
}

// The token count of an input (the tokenizer's whole work).
size_t countTokens(const std::string& in) {
  // Only counting keeps the cost of building a string, as tokens() does, out of the timing.
  Tokenizer t(in);
  Token tok;
  size_t n = 0;
  while (t.next(tok)) n++;
  return n;
}

using tvtest::repeat;

// The shapes tempt a tokenizer to scan the same bytes again: each "--" in the open comment could
// start its end, and each "</scrip" could start the closing tag. One such rescan per piece would
// make the time quadratic, about 64 times at 8n, well over the bound.
TEST(Tokenizer, AdversarialShapesCostLinearTime) {
  struct Shape {
    const char* what;
    std::function<std::string(size_t)> make;
    size_t n;
  } shapes[] = {
      {"one tag, distinct attributes",
       [](size_t n) {
         std::string s = "<p";
         for (size_t i = 0; i < n; i++) s += " a" + std::to_string(i) + "=v";
         return s + ">";
       },
       4000},
      {"one tag, distinct names without values",
       [](size_t n) {
         std::string s = "<p";
         for (size_t i = 0; i < n; i++) s += " n" + std::to_string(i);
         return s + ">";
       },
       4000},
      {"comments", [](size_t n) { return repeat("<!--x-->", n); }, 4000},
      {"comments closed with --!>", [](size_t n) { return repeat("<!-- a --!>t", n); }, 4000},
      {"one comment of dashes, never closed", [](size_t n) { return "<!--" + repeat("-- x ", n); }, 4000},
      {"raw text full of end-tag look-alikes",
       [](size_t n) { return "<script>" + repeat("</scrip x </scripty>", n) + "</script>"; }, 4000},
      {"unclosed tags", [](size_t n) { return repeat("<b>", n); }, 10000},
      {"references in text and values", [](size_t n) { return repeat("&amp;&notin;&#x41;<a title='&lt;&copy=1'>", n); },
       4000},
      {"bogus comments and doctypes", [](size_t n) { return repeat("<?x><!doctype y></>", n); }, 4000},
      {"a tag never closed", [](size_t n) { return "<a " + repeat("x=y ", n); }, 4000},
  };
  for (const Shape& s : shapes)
    EXPECT_LT(testing::growth(s.make, s.n, [](const std::string& in) { countTokens(in); }), testing::kLinearGrowthBound)
        << s.what;
}

TEST(Tokenizer, NulBecomesReplacementCharacter) {
  // The length is needed because a constructor taking only the pointer would stop at the first
  // NUL, after "<a". The 12 bytes hold three NULs, in the tag name, the value and the text, and
  // each becomes U+FFFD.
  std::string in("<a\0b x=\"\0\">\0", 12);
  EXPECT_EQ(tokens(in),
            "S:a\xEF\xBF\xBD"
            "b[x=\xEF\xBF\xBD] | T:\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tv::html

namespace tv::html {
namespace {

// The view tokens give the same token stream, and what the input holds as
// it is (lower-case names, values and texts without references) is read in
// place, not copied.
TEST(Tokenizer, ViewsReadPlainPartsInPlace) {
  const std::string in = "<p class=\"k\" ID=x>a &amp; b</p><a href='/u'>t</a>";
  // True when the view lies wholly within the buffer of in, which means that nothing was copied.
  auto inside = [&](std::string_view v) {
    return v.data() >= in.data() && v.data() + v.size() <= in.data() + in.size();
  };
  Tokenizer t(in);
  TokenView tok;
  std::vector<std::string> seen;
  while (t.next(tok)) {
    // The views are copied into strings at once, so seen does not depend on what tok refers to
    // after the next call. The type is written as its number: in the expected list 0 is text, 1 a
    // start tag and 2 an end tag.
    std::string s =
        std::to_string(static_cast<int>(tok.type)) + ":" + std::string(tok.name) + ":" + std::string(tok.text);
    for (const AttributeView& a : tok.attrs) s += "," + std::string(a.name) + "=" + std::string(a.value);
    seen.push_back(s);
    if (tok.type == TokenType::StartTag && tok.name == "p") {
      EXPECT_TRUE(inside(tok.name));
      EXPECT_TRUE(inside(tok.attrs[0].name) && inside(tok.attrs[0].value));  // class="k"
      // The input holds "ID", so the bytes "id" must be stored somewhere else; the value x needs
      // no change and stays in place.
      EXPECT_FALSE(inside(tok.attrs[1].name));                               // ID, lowered
      EXPECT_TRUE(inside(tok.attrs[1].value));
    }
    // "&amp;" shrinks to "&", so the decoded text does not exist in the input as one run of bytes.
    // The other text, "t", has no reference and must be read in place.
    if (tok.type == TokenType::Text && tok.text == "a & b") {
      EXPECT_FALSE(inside(tok.text));  // decoded
    } else if (tok.type == TokenType::Text) {
      EXPECT_TRUE(inside(tok.text));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:p:,class=k,id=x", "0::a & b", "2:p:", "1:a:,href=/u", "0::t", "2:a:"}));
  // The same input through the owning Token must give the same stream, which ties the two forms of
  // next() together.
  EXPECT_EQ(tokens(in), "S:p[class=k,id=x] | T:a & b | E:p | S:a[href=/u] | T:t | E:a");
}

}  // namespace
}  // namespace tv::html
