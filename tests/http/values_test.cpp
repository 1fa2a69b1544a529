/*
 * Checks form values and cookie text by building small objects and comparing their output. Values
 * keeps pairs in arrival order and allows repeated keys, while encode() orders them by key.
 * Cookies are turned into a header value in which unusable parts are dropped or, for a bad name,
 * the whole string is empty.
 */
#include "http/values.h"

#include <gtest/gtest.h>

#include "http/reply.h"

namespace {

using tv::http::Cookie;
using tv::http::Values;

TEST(Values, ParseKeepsOrderAndSkipsBadPairs) {
  // A pair is dropped by itself when its escape is broken or it holds a raw semicolon, and parsing
  // goes on with the next. "=empty" is stored under the empty key, and "flag" without an equals
  // sign gets an empty value.
  Values v = Values::parse("b=2&a=1&b=3&bad=%zz&semi=1;x=2&&=empty&flag&sp=a+b%20c");
  EXPECT_EQ(v.all("b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(v.get("a"), "1");
  EXPECT_FALSE(v.has("bad"));
  EXPECT_FALSE(v.has("semi"));
  EXPECT_EQ(v.get(""), "empty");
  EXPECT_TRUE(v.has("flag"));
  EXPECT_EQ(v.get("flag"), "");
  EXPECT_EQ(v.get("sp"), "a b c");
  ASSERT_GE(v.items().size(), 2u);
  EXPECT_EQ(v.items()[0].first, "b");
  EXPECT_EQ(v.items()[1].first, "a");
}

TEST(Values, EncodeSortsKeysAndEscapes) {
  Values v;
  v.add("z", "last");
  v.add("a b", "x&y");
  v.add("m", "1");
  v.add("m", "2");
  // Sorting is by key, while the two m values stay in the order they were added.
  EXPECT_EQ(v.encode(), "a+b=x%26y&m=1&m=2&z=last");
  EXPECT_EQ(Values().encode(), "");
  EXPECT_EQ(Values::parse(v.encode()).encode(), v.encode());
}

TEST(Values, SetDelAppend) {
  Values v = Values::parse("a=1&a=2&b=3");
  v.set("a", "9");
  EXPECT_EQ(v.all("a"), std::vector<std::string>{"9"});
  v.del("b");
  EXPECT_FALSE(v.has("b"));
  Values w = Values::parse("a=10&c=4");
  v.append(w);
  EXPECT_EQ(v.all("a"), (std::vector<std::string>{"9", "10"}));
  EXPECT_EQ(v.get("c"), "4");
}

TEST(Cookie, Strings) {
  struct Case {
    Cookie c;
    std::string want;
  };
  // Starts from sid=abc and lets a case change just the fields it is about.
  auto mk = [](auto f) {
    Cookie c;
    c.name = "sid";
    c.value = "abc";
    f(c);
    return c;
  };
  // A negative maxAge is written as Max-Age=0, which expires the cookie at once, and a leading dot
  // is taken off the domain. A space or comma puts the value in quotes, while line breaks, quotes,
  // semicolons and backslashes are removed from it.
  const Case cases[] = {
      {mk([](Cookie&) {}), "sid=abc"},
      {mk([](Cookie& c) {
         c.path = "/";
         c.domain = ".example.com";
         c.maxAge = 3600;
         c.httpOnly = true;
         c.secure = true;
         c.sameSite = Cookie::SameSite::Lax;
       }),
       "sid=abc; Path=/; Domain=example.com; Max-Age=3600; HttpOnly; Secure; SameSite=Lax"},
      {mk([](Cookie& c) {
         c.value = "";
         c.maxAge = -1;
         c.path = "/";
       }),
       "sid=; Path=/; Max-Age=0"},
      {mk([](Cookie& c) { c.value = "a b,c"; }), "sid=\"a b,c\""},
      {mk([](Cookie& c) { c.value = "x\r\ny;\"z\\"; }), "sid=xyz"},
      {mk([](Cookie& c) { c.sameSite = Cookie::SameSite::Strict; }), "sid=abc; SameSite=Strict"},
      {mk([](Cookie& c) { c.sameSite = Cookie::SameSite::None; }), "sid=abc; SameSite=None"},
      {mk([](Cookie& c) { c.domain = "bad domain"; }), "sid=abc"},
      {mk([](Cookie& c) { c.domain = "127.0.0.1"; }), "sid=abc; Domain=127.0.0.1"},
      {mk([](Cookie& c) { c.path = "/a;b\n"; }), "sid=abc; Path=/ab"},
      {mk([](Cookie& c) { c.name = "bad name"; }), ""},
      {mk([](Cookie& c) { c.name = ""; }), ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tv::http::cookieString(tc.c), tc.want);
}

}  // namespace
