/*
 * Drives the URL helpers through tables of inputs and expected results: escaping and its inverse,
 * path cleaning, and parsing into a URL that is then written back with string(). The later tests
 * build on the earlier pieces, since a parsed path is held decoded and the sent spelling matters
 * only where re-escaping would not reproduce it. Failing inputs are checked for a false return.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace {

using namespace tv::url;

TEST(Url, Escaping) {
  struct Case {
    std::string in, query, path, whole;
  };
  // The three outputs differ in context. A space becomes + in the query form and %20 in the two
  // path forms; a slash is escaped in a query or a single segment, but stays a separator in a
  // whole path.
  const Case cases[] = {
      {"", "", "", ""},
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b", "a+b", "a%20b", "a%20b"},
      {"a/b", "a%2Fb", "a%2Fb", "a/b"},
      {"a?b&c=d", "a%3Fb%26c%3Dd", "a%3Fb&c=d", "a%3Fb&c=d"},
      {"x;y,z", "x%3By%2Cz", "x%3By%2Cz", "x;y,z"},
      {"@:+$", "%40%3A%2B%24", "@:+$", "@:+$"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9", "%C3%A9"},
      {"100%", "100%25", "100%25", "100%25"},
      {"<a>\"#", "%3Ca%3E%22%23", "%3Ca%3E%22%23", "%3Ca%3E%22%23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(pathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(escapePath(c.in), c.whole) << c.in;
  }
}

TEST(Url, Unescaping) {
  struct Case {
    std::string in;
    bool ok;
    std::string query, path;
  };
  const Case cases[] = {
      {"a+b", true, "a b", "a+b"},
      {"a%20b", true, "a b", "a b"},
      {"%2fx%2F", true, "/x/", "/x/"},
      {"%c3%A9", true, "\xc3\xa9", "\xc3\xa9"},
      {"%", false, "", ""},
      {"%2", false, "", ""},
      {"a%zz", false, "", ""},
      {"ab%4", false, "", ""},
      {"%41", true, "A", "A"},
      {"", true, "", ""},
  };
  for (const auto& c : cases) {
    // The marker text shows what a failed decode does to its output: after "ab%4" returns false, q
    // must still hold the marker, not a half-decoded "ab".
    std::string q = "untouched", p = "untouched";
    EXPECT_EQ(queryUnescape(c.in, q), c.ok) << c.in;
    EXPECT_EQ(pathUnescape(c.in, p), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(q, c.query) << c.in;
      EXPECT_EQ(p, c.path) << c.in;
    } else {
      EXPECT_EQ(q, "untouched");
    }
  }
}

TEST(Url, CleanPath) {
  // Cleaning works on the text. A rooted path cannot climb above /, so "/../../a" gives "/a",
  // while a relative one keeps what it cannot cancel: in "a/../.." the first .. removes a and the
  // second remains.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"/abc/", "/abc"},
      {"a//b///c", "a/b/c"},
      {"/./a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../../a", "/a"},
      {"/..", "/"},
      {"a/../..", ".."},
      {"../../a/b/..", "../../a"},
      {"./", "."},
      {"a/..", "."},
      {"/a..b/...", "/a..b/..."},
      {"/cache/logo/../site_settings.json", "/cache/site_settings.json"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Url, RawPathKeptOnlyWhenNotStandard) {
  struct Case {
    std::string sent;
    std::string raw;  // expected rawPathFor result
  };
  // The raw form is kept when escaping the decoded path gives different text. "/a%2Fb" decodes to
  // "/a/b", which escapes to itself, so the sent text must be kept; "/a%20b" comes back identical
  // and needs no copy.
  const Case cases[] = {
      {"/a/b", ""},
      {"/a%20b", ""},
      {"/a%2Fb", "/a%2Fb"},          // escaped slash inside a segment
      {"/caf%c3%a9", "/caf%c3%a9"},  // lower-case hex
      {"/caf%C3%A9", ""},
      {"/%61bc", "/%61bc"},  // escape of a character that needs none
      {"/a+b", ""},
  };
  for (const auto& c : cases) {
    std::string decoded;
    ASSERT_TRUE(pathUnescape(c.sent, decoded)) << c.sent;
    EXPECT_EQ(rawPathFor(decoded, c.sent), c.raw) << c.sent;
  }
}

TEST(Url, Parse) {
  URL u;
  ASSERT_TRUE(parse("HTTP://user@example.com:8080/a%20b/c?x=1&y=2#frag", u));
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.userinfo, "user");
  EXPECT_EQ(u.host, "example.com:8080");
  EXPECT_EQ(u.path, "/a b/c");
  EXPECT_EQ(u.rawQuery, "x=1&y=2");
  EXPECT_EQ(u.fragment, "frag");
  EXPECT_EQ(u.string(), "http://user@example.com:8080/a%20b/c?x=1&y=2#frag");

  // The same URL object is parsed into again, so the empty scheme and host also show that values
  // from the previous parse are cleared.
  ASSERT_TRUE(parse("/rel/path?q", u));
  EXPECT_TRUE(u.scheme.empty());
  EXPECT_TRUE(u.host.empty());
  EXPECT_EQ(u.path, "/rel/path");

  ASSERT_TRUE(parse("mailto:someone@example.com", u));
  EXPECT_EQ(u.opaque, "someone@example.com");

  ASSERT_TRUE(parse("//cdn.example.com/x", u));
  EXPECT_EQ(u.host, "cdn.example.com");
  EXPECT_EQ(u.path, "/x");

  ASSERT_TRUE(parse("/a%2Fb", u));
  EXPECT_EQ(u.escapedPath(), "/a%2Fb");

  // Bad escape, control byte, empty scheme, bad port, colon in a first segment.
  for (const char* bad : {"://x", "/a\nb", "/%zz", "http://h:80x/", "1a:b", "x\x7f"}) {
    URL v;
    EXPECT_FALSE(parse(bad, v)) << bad;
  }
}

// The space and the question mark stay as they are; the two UTF-8 bytes of the accented letter are
// escaped separately.
TEST(Url, HexEscapeNonASCII) { EXPECT_EQ(hexEscapeNonASCII("/caf\xc3\xa9?a b"), "/caf%C3%A9?a b"); }

}  // namespace

// Hosts are checked as they are split; an empty "#" or "@" is kept, so
// serialising gives back what was parsed; the fragment keeps its escapes.
TEST(Url, ParseHostsAndPresenceMarks) {
  for (const char* bad : {"http://exa mple.com/", "http://a<b/", "http://h%zz/", "http://u%zz@h/", "//a\"b/x"}) {
    tv::url::URL v;
    EXPECT_FALSE(tv::url::parse(bad, v)) << bad;
  }
  const char* roundTrips[] = {"/x#",  "http://@h.example/p", "http://h.example/p#a%2Fb",
                              "/p?#", "http://[::1]:8080/a", "http://xn--caf-dma.example/"};
  for (const char* t : roundTrips) {
    tv::url::URL v;
    ASSERT_TRUE(tv::url::parse(t, v)) << t;
    EXPECT_EQ(v.string(), t);
  }
  tv::url::URL h;
  ASSERT_TRUE(tv::url::parse("//%2F", h));  // a host made of an escape: parsed as a host
  // A hostless path starting with two slashes is written so it reads back as a path.
  tv::url::URL p;
  // Written plainly, this path would parse as host evil.example with path /x. Escaping the second
  // slash prevents that, and decoding restores both slashes.
  p.path = "//evil.example/x";
  EXPECT_EQ(p.string(), "/%2Fevil.example/x");
  tv::url::URL back;
  ASSERT_TRUE(tv::url::parse(p.string(), back));
  EXPECT_EQ(back.host, "");
  EXPECT_EQ(back.path, "//evil.example/x");
}
