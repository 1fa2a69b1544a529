#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::html {
namespace {

// A compact rendering of the token stream: S:name[a=v,...]/  E:name  T:text  C:  D:
std::string tokens(std::string_view in) {
  Tokenizer t(in);
  Token tok;
  std::string out;
  while (t.next(tok)) {
    if (!out.empty()) out += " | ";
    switch (tok.type) {
      case TokenType::StartTag:
        out += "S:" + tok.name;
        if (!tok.attrs.empty()) {
          out += "[";
          for (size_t i = 0; i < tok.attrs.size(); i++) out += (i ? "," : "") + tok.attrs[i].name + "=" + tok.attrs[i].value;
          out += "]";
        }
        if (tok.selfClosing) out += "/";
        break;
      case TokenType::EndTag: out += "E:" + tok.name; break;
      case TokenType::Text: out += "T:" + tok.text; break;
      case TokenType::Comment: out += "C:" + tok.text; break;
      case TokenType::Doctype: out += "D:" + tok.text; break;
      case TokenType::End: break;
    }
  }
  return out;
}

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
      {"<b", ""},                      // end of input inside a tag: nothing
      {"<a href=\"x", ""},
      {"<p>\xC3\xA9</p>", "S:p | T:\xC3\xA9 | E:p"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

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
      {"&amp", "&"},                      // legacy name without ";"
      {"&notit;", "\xC2\xACit;"},        // the longest legacy prefix
      {"&notin;", "\xE2\x88\x89"},
      {"&NotANamedThing;", "&NotANamedThing;"},
      {"&#x41;&#65;&#X42", "AAB"},
      {"&#0;&#x110000;&#xD800;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},  // windows-1252 in the C1 range
      {"&#;&#x;& x", "&#;&#x;& x"},
      {"&nbsp;", "\xC2\xA0"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},  // two code points
  };
  for (const Case& c : cases) EXPECT_EQ(unescape(c.in), c.want) << c.in;
}

TEST(Tokenizer, LegacyReferencesInAttributes) {
  // In attribute values a legacy name followed by "=" or a letter stays.
  EXPECT_EQ(tokens("<a href=\"?a=1&copy=2&lt;x&ampy&amp;\">"), "S:a[href=?a=1&copy=2<x&ampy&]");
  EXPECT_EQ(tokens("<a title=\"&copy;=\">"), "S:a[title=\xC2\xA9=]");
}

TEST(Tokenizer, NulBecomesReplacementCharacter) {
  std::string in("<a\0b x=\"\0\">\0", 12);
  EXPECT_EQ(tokens(in), "S:a\xEF\xBF\xBD" "b[x=\xEF\xBF\xBD] | T:\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tv::html
