/*
 * Checks seven tv::html escapers against one table of inputs, where every row holds a separate
 * expected output for each escaper because they differ in which characters they replace and with
 * what. Two small wrappers give the appending forms the signature of the returning ones, so one
 * loop can call them all through a pointer. A second test moves a special character through a long
 * run and then packs many of them closely together.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/html.h"

namespace html_escape_test {

namespace html = tv::html;
using namespace std::string_literals;

struct Variant {
  const char* name;
  std::string (*run)(std::string_view);
};

// The append forms run after a prefix, which they must leave as it is.
std::string appended(std::string_view s) {
  // The prefix itself holds < and >, so escaping the whole of out would show: it would become
  // "&lt;kept&gt;", and cutting six characters would leave "pt&gt;" in front of the result.
  std::string out = "<kept>";
  html::appendEscaped(out, s);
  return out.substr(6);
}
std::string appendedReplacingNUL(std::string_view s) {
  std::string out = "<kept>";
  html::appendEscapedReplacingNUL(out, s);
  return out.substr(6);
}

// The position here is the column in each Case::want, so a variant added or moved needs the same
// change in every row. A column left out is an empty string, which fails on any input that isn't
// empty.
const Variant kVariants[] = {
    {"escape", html::escape},
    {"appendEscaped", appended},
    {"appendEscapedReplacingNUL", appendedReplacingNUL},
    {"escapeDoubleQuoted", html::escapeDoubleQuoted},
    {"escapeText", html::escapeText},
    {"escapeAttribute", html::escapeAttribute},
    {"escapeXML", html::escapeXML},
};
constexpr size_t kVariantCount = std::size(kVariants);

struct Case {
  const char* name;
  // A std::string, not a C string, so that "a\0b"s keeps all three bytes.
  std::string in;
  std::string want[kVariantCount];  // in kVariants' order
};

const std::string kFFFD = "\xEF\xBF\xBD";

const Case kCases[] = {
    {"empty", "", {"", "", "", "", "", "", ""}},
    {"plain",
     "plain text 123",
     {"plain text 123", "plain text 123", "plain text 123", "plain text 123", "plain text 123", "plain text 123",
      "plain text 123"}},
    {"ampersand", "a&b", {"a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b"}},
    {"less than", "<", {"&lt;", "&lt;", "&lt;", "&lt;", "&lt;", "<", "&lt;"}},
    {"greater than", ">", {"&gt;", "&gt;", "&gt;", "&gt;", "&gt;", ">", "&gt;"}},
    {"double quote", "\"", {"&#34;", "&#34;", "&#34;", "&quot;", "\"", "&quot;", "&quot;"}},
    {"apostrophe", "'", {"&#39;", "&#39;", "&#39;", "'", "'", "'", "&apos;"}},
    {"NUL", "a\0b"s, {"a\0b"s, "a\0b"s, "a" + kFFFD + "b", "a\0b"s, "a\0b"s, "a\0b"s, "a\0b"s}},
    {"a reference is escaped again",
     "&amp;",
     {"&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"}},
    {"every special in a row",
     "<a href=\"x\" title='y'>&</a>",
     {"&lt;a href=&#34;x&#34; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;",
      "&lt;a href=&#34;x&#34; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;",
      "&lt;a href=&#34;x&#34; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;",
      "&lt;a href=&quot;x&quot; title='y'&gt;&amp;&lt;/a&gt;", "&lt;a href=\"x\" title='y'&gt;&amp;&lt;/a&gt;",
      "<a href=&quot;x&quot; title='y'>&amp;</a>", "&lt;a href=&quot;x&quot; title=&apos;y&apos;&gt;&amp;&lt;/a&gt;"}},
    // Multibyte characters pass whole, next to a reference or not; their
    // bytes (all 0x80 and up) never match a special character.
    {"UTF-8",
     "中文<é>😀\xEF\xBF\xBD",
     {"中文&lt;é&gt;😀" + kFFFD, "中文&lt;é&gt;😀" + kFFFD, "中文&lt;é&gt;😀" + kFFFD, "中文&lt;é&gt;😀" + kFFFD,
      "中文&lt;é&gt;😀" + kFFFD, "中文<é>😀" + kFFFD, "中文&lt;é&gt;😀" + kFFFD}},
};

TEST(HTMLEscape, EachVariantOnEachInput) {
  for (const Case& c : kCases) {
    for (size_t v = 0; v < kVariantCount; v++) {
      EXPECT_EQ(kVariants[v].run(c.in), c.want[v]) << kVariants[v].name << " of " << c.name;
    }
  }
}

// The scan reads 16 bytes at a time: a special character at every place of
// a long run, the tail included, and several in one block, are all found.
TEST(HTMLEscape, SpecialCharactersAtEveryPlaceOfALongRun) {
  // 70 is four blocks of 16 and six bytes more, so places 64 to 69 fall in the tail.
  const std::string run(70, 'x');
  for (size_t at = 0; at < run.size(); at++) {
    std::string in = run;
    in[at] = '&';
    const std::string want = run.substr(0, at) + "&amp;" + run.substr(at + 1);
    for (const Variant& v : kVariants) EXPECT_EQ(v.run(in), want) << v.name << " with & at " << at;
  }
  std::string in, want;
  // The unit is six bytes long, so its place within a 16-byte block shifts from one unit to the
  // next and repeats only after 48 bytes.
  for (int i = 0; i < 4096; i++) {
    in += "ab<c\0>"s;
    want += "ab&lt;c" + kFFFD + "&gt;";
  }
  EXPECT_EQ(appendedReplacingNUL(in), want);
  std::string lts, refs;
  for (int i = 0; i < 20; i++) {
    lts += '<';
    refs += "&lt;";
  }
  EXPECT_EQ(html::escapeText("a" + lts + "b"), "a" + refs + "b");
}

}  // namespace html_escape_test
