/*
 * Requests are built by hand and passed straight to the locale handlers: switching language by API
 * or by link, delivering strings to scripts, serving flag images, and translating inside a
 * handler. The fixture writes a small language tree with en as the default and zh-cn beside it,
 * then loads it into the i18n module, whose state is global and is therefore reset around each
 * test. Whether visitors may switch language is a global setting too; tests turn it off near their
 * end or case by case, and the next SetUp turns it on again. Answers are checked through the
 * response writer: body, status, cookies and headers.
 */
#include "pages/locale_routes.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "i18n/i18n.h"
#include "pages/pages_fixture.h"
#include "pages/request_language.h"

namespace {

using tv::pages::testing::makeRequest;
using tv::pages::testing::PagesTest;
using tv::pages::testing::setCookies;
using tv::pages::testing::writeText;

class LocaleTest : public PagesTest {
 protected:
  // The base SetUp runs first and the base TearDown last, so the i18n state is set and reset
  // within the life of the base fixture.
  void SetUp() override {
    PagesTest::SetUp();
    writeText("language/en/common.json",
              R"({"invalid_request": "Invalid request", "lang_name_en": "English", "hello": "Hello"})");
    // This key has no zh-cn counterpart, which lets HandlerTranslation see the fallback to the
    // default language.
    writeText("language/en/handlers/api.json", R"({"api_only": "API text"})");
    // The folder becomes part of the module name: public/auth.json is listed as public_auth in the
    // string tests.
    writeText("language/en/public/auth.json", R"({"sign_in": "Sign in"})");
    writeText("language/en/flag.svg", "<svg>en</svg>");
    writeText("language/zh-cn/common.json", R"({"invalid_request": "无效请求", "hello": "你好"})");
    writeText("language/zh-cn/zh.svg", "<svg>zh</svg>");
    // Writing a file below it makes dir.svg a directory with an allowed extension, which
    // FlagImages expects to be answered with 404.
    writeText("language/zh-cn/dir.svg/x", "");
    tv::i18n::SetLanguageRoot("./language");
    // Drops what an earlier test loaded before this tree is initialised.
    tv::i18n::ResetI18nForTesting();
    tv::i18n::InitI18n("./language", "en", {"en", "zh-cn"});
    setSwitch(true);
  }
  void TearDown() override {
    tv::i18n::ResetI18nForTesting();
    PagesTest::TearDown();
  }
  // A failing ASSERT leaves this function alone, not the test that called it, which then goes on
  // with the old setting.
  static void setSwitch(bool on) { ASSERT_TRUE(tv::i18n::UpdateLanguageConfig("en", {"en", "zh-cn"}, on).ok()); }

  // Uses EXPECT because the function returns a value. A body that isn't JSON fails the test here
  // and the checks on the returned value follow.
  static tv::Value reply(const tv::http::ResponseWriter& w) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(w.body(), v)) << w.body();
    return v;
  }
};

TEST_F(LocaleTest, SwitchByAPI) {
  auto r = makeRequest("POST", "/api/locale/switch", {{"Content-Type", "application/x-www-form-urlencoded"}});
  // Case and separator are normalised: ZH_CN is matched to zh-cn, and the answer also gives the
  // tag form zh-CN.
  r.body = "lang=ZH_CN";
  tv::http::ResponseWriter w;
  tv::pages::APILocaleSwitch(w, r);
  // The body is compared as text, so the order of the keys and the final newline are fixed as
  // well.
  EXPECT_EQ(w.body(), "{\"data\":{\"lang\":\"zh-cn\",\"lang_tag\":\"zh-CN\"},\"message\":\"\",\"success\":true}\n");
  // 31536000 seconds are 365 days of 86400 seconds.
  EXPECT_EQ(setCookies(w), std::vector<std::string>{"lang=zh-cn; Path=/; Max-Age=31536000; SameSite=Lax"});

  // The query string works as well.
  auto q = makeRequest("POST", "/api/locale/switch?lang=en");
  tv::http::ResponseWriter wq;
  tv::pages::APILocaleSwitch(wq, q);
  EXPECT_EQ(reply(wq).get("success"), tv::Value(true));

  struct Case {
    std::string method, target, body, cookie;
    std::string message;
  };
  // An unknown language, a missing one and a wrong method get the same message. A path-like value
  // such as ../en is refused as an unknown name, and there the zh-cn cookie picks the language of
  // the message.
  const Case cases[] = {
      {"POST", "/api/locale/switch", "lang=fr", "", "Invalid request"},
      {"POST", "/api/locale/switch", "", "", "Invalid request"},
      {"GET", "/api/locale/switch?lang=en", "", "", "Invalid request"},
      // The failure message is in the request's language.
      {"POST", "/api/locale/switch", "lang=../en", "lang=zh-cn", "无效请求"},
  };
  for (const auto& c : cases) {
    auto f = makeRequest(c.method, c.target, {{"Content-Type", "application/x-www-form-urlencoded"}});
    f.body = c.body;
    if (!c.cookie.empty()) f.header.add("Cookie", c.cookie);
    tv::http::ResponseWriter fw;
    tv::pages::APILocaleSwitch(fw, f);
    tv::Value v = reply(fw);
    EXPECT_EQ(v.get("success"), tv::Value(false)) << c.body;
    EXPECT_EQ(v.get("message"), tv::Value(c.message)) << c.body;
    EXPECT_FALSE(v.contains("data"));
    // A refused switch must leave the visitor's present cookie as it is.
    EXPECT_TRUE(setCookies(fw).empty()) << c.body;
  }

  // With switching off, a language that is available is refused too.
  setSwitch(false);
  auto off = makeRequest("POST", "/api/locale/switch?lang=en");
  tv::http::ResponseWriter wo;
  tv::pages::APILocaleSwitch(wo, off);
  EXPECT_EQ(reply(wo).get("success"), tv::Value(false));
  EXPECT_TRUE(setCookies(wo).empty());
}

TEST_F(LocaleTest, StringsForScripts) {
  struct Case {
    std::string query;
    std::string lang, page;
    std::vector<std::string> modules;
  };
  // The page name is trimmed, so %20nosuch%20 comes back as nosuch; a page without modules of its
  // own gets api alone, no page at all gets api and common. public_header is listed though the
  // fixture has no file for it. An unknown lang falls back to en here because no cookie or header
  // says otherwise.
  const Case cases[] = {
      {"", "en", "", {"api", "common"}},
      {"?page=login", "en", "login", {"public_header", "public_auth"}},
      {"?page=%20nosuch%20", "en", "nosuch", {"api"}},
      {"?lang=zh-CN", "zh-cn", "", {"api", "common"}},
      {"?lang=fr", "en", "", {"api", "common"}},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("GET", "/api/locale/strings" + c.query);
    tv::http::ResponseWriter w;
    tv::pages::APILocaleStrings(w, r);
    tv::Value v = reply(w);
    // Stops on failure, since the checks below read the data that only a successful answer
    // carries.
    ASSERT_EQ(v.get("success"), tv::Value(true)) << c.query;
    const tv::Value& d = v.get("data");
    EXPECT_EQ(d.get("lang"), tv::Value(c.lang)) << c.query;
    EXPECT_EQ(d.get("page"), tv::Value(c.page)) << c.query;
    // Compared as a list, so the order of the modules counts.
    tv::List mods;
    for (const auto& m : c.modules) mods.emplace_back(m);
    EXPECT_EQ(d.get("modules"), tv::Value(mods)) << c.query;
    EXPECT_TRUE(d.get("strings").isMap()) << c.query;
  }

  auto r = makeRequest("GET", "/api/locale/strings?page=login");
  tv::http::ResponseWriter w;
  tv::pages::APILocaleStrings(w, r);
  // Kept by value because reply returns a temporary that is gone at the end of the statement.
  const tv::Value strings = reply(w).get("data").get("strings");
  EXPECT_EQ(strings.get("sign_in"), tv::Value("Sign in"));
  // hello is defined in common.json, which isn't among the modules listed for login, yet the
  // strings must include it.
  EXPECT_EQ(strings.get("hello"), tv::Value("Hello"));

  // A language that is not available leaves the cookie to decide.
  auto fr = makeRequest("GET", "/api/locale/strings?lang=fr", {{"Cookie", "lang=zh-cn"}});
  tv::http::ResponseWriter wf;
  tv::pages::APILocaleStrings(wf, fr);
  const tv::Value d = reply(wf).get("data");
  EXPECT_EQ(d.get("lang"), tv::Value("zh-cn"));
  EXPECT_EQ(d.get("lang_tag"), tv::Value("zh-CN"));
  EXPECT_EQ(d.get("strings").get("hello"), tv::Value("你好"));

  // The switch flag does not matter here; the method does.
  setSwitch(false);
  auto off = makeRequest("GET", "/api/locale/strings");
  tv::http::ResponseWriter wo;
  tv::pages::APILocaleStrings(wo, off);
  // Scripts need their strings whether or not visitors may switch, so this still succeeds, unlike
  // the switch handler.
  EXPECT_EQ(reply(wo).get("success"), tv::Value(true));
  auto post = makeRequest("POST", "/api/locale/strings");
  tv::http::ResponseWriter wp;
  tv::pages::APILocaleStrings(wp, post);
  EXPECT_EQ(wp.body(), "{\"message\":\"Invalid request\",\"success\":false}\n");
}

// The strings are in the language the query, the lang cookie or
// Accept-Language chose: the answer names what chose it, as a page does, so
// that a shared cache keeps one copy per language (none for the query,
// which the address carries, or while switching is off).
TEST_F(LocaleTest, StringsNameWhatChoseTheirLanguage) {
  struct Case {
    bool switchOn;
    std::string method, query, cookie, acceptLanguage;
    std::string lang, vary;
  };
  // Vary names the inputs that were consulted. A usable query settles it alone, so there is none;
  // a usable cookie gives Cookie; an unusable cookie such as fr, or none, sends the choice on to
  // Accept-Language and both are named, even when that header is missing. With switching off the
  // cookie and header are ignored and en is used, though the query still works.
  const Case cases[] = {
      {true, "GET", "", "", "zh-CN,zh;q=0.9", "zh-cn", "Accept-Language, Cookie"},
      {true, "GET", "", "", "", "en", "Accept-Language, Cookie"},
      {true, "GET", "", "lang=zh-cn", "en", "zh-cn", "Cookie"},
      {true, "GET", "", "lang=fr", "zh-CN", "zh-cn", "Accept-Language, Cookie"},
      {true, "GET", "?lang=zh-cn", "lang=en", "en", "zh-cn", ""},
      {true, "GET", "?lang=fr", "", "zh-CN", "zh-cn", "Accept-Language, Cookie"},
      {true, "POST", "", "", "zh-CN", "", "Accept-Language, Cookie"},
      {false, "GET", "", "lang=zh-cn", "zh-CN", "en", ""},
      {false, "GET", "?lang=zh-cn", "", "", "zh-cn", ""},
  };
  for (const auto& c : cases) {
    const std::string what = c.method + " " + c.query + " cookie " + c.cookie + " header " + c.acceptLanguage +
                             (c.switchOn ? " switch on" : " switch off");
    setSwitch(c.switchOn);
    auto r = makeRequest(c.method, "/api/locale/strings" + c.query);
    if (!c.cookie.empty()) r.header.add("Cookie", c.cookie);
    if (!c.acceptLanguage.empty()) r.header.add("Accept-Language", c.acceptLanguage);
    tv::http::ResponseWriter w;
    tv::pages::APILocaleStrings(w, r);
    // An empty lang marks the refused POST, whose answer has no data to read. Its Vary is still
    // checked, as the message is translated.
    if (!c.lang.empty()) {
      EXPECT_EQ(reply(w).get("data").get("lang"), tv::Value(c.lang)) << what;
    }
    EXPECT_EQ(w.header().get("Vary"), c.vary) << what;
    // The names have to be joined in one header field, not added as separate ones.
    EXPECT_LE(w.header().values("Vary").size(), 1u) << what;
  }
}

TEST_F(LocaleTest, SwitchByLink) {
  struct Case {
    std::string target;
    std::string referer;
    std::string location;
  };
  // The target is decoded twice: %252Fdocs becomes %2Fdocs with the query and then /docs. Only a
  // path on this site is accepted. //host and /\host go to / because browsers read them as another
  // host, and %250D goes to / because it ends up as a carriage return. The referer serves when
  // there is no redirect, under the same rule, so a full URL gives / as well.
  const Case cases[] = {
      {"/locale/zh-cn?redirect=%2Fdocs%2Fa", "", "/docs/a"},
      {"/locale/zh-cn?redirect=%252Fdocs%252Fa%253Fx%253D1", "", "/docs/a?x=1"},
      {"/locale/zh-cn/ignored/more?redirect=/docs", "", "/docs"},
      {"/locale/zh-cn?redirect=%2F%2Fevil.example", "", "/"},
      {"/locale/zh-cn?redirect=%2F%5Cevil.example", "", "/"},
      {"/locale/zh-cn?redirect=https%3A%2F%2Fevil.example%2F", "", "/"},
      {"/locale/zh-cn?redirect=docs%2Fa", "", "/"},
      {"/locale/zh-cn?redirect=%2Fa%250Db", "", "/"},
      {"/locale/zh-cn", "http://h.test/docs/a", "/"},
      {"/locale/zh-cn", "/docs/b", "/docs/b"},
      {"/locale/zh-cn", "", "/"},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("GET", c.target);
    if (!c.referer.empty()) r.header.add("Referer", c.referer);
    tv::http::ResponseWriter w;
    tv::pages::HandleLocaleSwitch(w, r);
    EXPECT_EQ(w.status(), 302) << c.target;
    EXPECT_EQ(w.header().get("Location"), c.location) << c.target;
    // The cookie is set even when the redirect target is turned down; the language itself was
    // valid.
    EXPECT_EQ(setCookies(w), std::vector<std::string>{"lang=zh-cn; Path=/; Max-Age=31536000; SameSite=Lax"});
  }

  struct Failure {
    std::string method, target;
    int status;
    std::string body;
  };
  // The method is checked apart from the language: POST gets 405 for en, which exists, while an
  // unknown or empty language gets 404.
  const Failure failures[] = {
      {"POST", "/locale/en", 405, "Method Not Allowed\n"},
      {"GET", "/locale/fr", 404, "404 page not found\n"},
      {"GET", "/locale/", 404, "404 page not found\n"},
  };
  for (const auto& f : failures) {
    auto r = makeRequest(f.method, f.target);
    tv::http::ResponseWriter w;
    tv::pages::HandleLocaleSwitch(w, r);
    EXPECT_EQ(w.status(), f.status) << f.target;
    EXPECT_EQ(w.body(), f.body) << f.target;
    EXPECT_TRUE(setCookies(w).empty());
  }

  // With switching off the link answers 404, whereas the API answers with success false.
  setSwitch(false);
  auto r = makeRequest("GET", "/locale/en");
  tv::http::ResponseWriter w;
  tv::pages::HandleLocaleSwitch(w, r);
  EXPECT_EQ(w.status(), 404);
}

TEST_F(LocaleTest, FlagImages) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // 403 is for a path of the wrong form: another extension, a deeper folder, no file name, or two
  // dots in a row, even inside a name like x..svg. 404 is for a well-formed path with nothing to
  // serve, a directory included. ZH shows that the folder is found through the language match and
  // not by its literal name.
  const Case cases[] = {
      {"GET", "/language/en/flag.svg", 200, "<svg>en</svg>"},
      {"GET", "/language/ZH/zh.svg", 200, "<svg>zh</svg>"},
      {"GET", "/language/en/flag.png", 403, "Forbidden\n"},
      {"GET", "/language/en/sub/flag.svg", 403, "Forbidden\n"},
      {"GET", "/language/en", 403, "Forbidden\n"},
      {"GET", "/language/xx/flag.svg", 404, "404 page not found\n"},
      {"GET", "/language/en/../zh-cn/zh.svg", 403, "Forbidden\n"},
      {"GET", "/language/en/x..svg", 403, "Forbidden\n"},
      {"GET", "/language/en/missing.svg", 404, "404 page not found\n"},
      {"GET", "/language/zh-cn/dir.svg", 404, "404 page not found\n"},
      {"GET", "/languages/en/flag.svg", 404, "404 page not found\n"},
      {"POST", "/language/en/flag.svg", 405, "Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    auto r = makeRequest(c.method, c.path);
    tv::http::ResponseWriter w;
    tv::pages::ServeLanguagePackAsset(w, r);
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(w.body(), c.body) << c.path;
  }

  auto ok = makeRequest("GET", "/language/en/flag.svg");
  tv::http::ResponseWriter w;
  tv::pages::ServeLanguagePackAsset(w, ok);
  EXPECT_EQ(w.header().get("Content-Type"), "image/svg+xml; charset=utf-8");
  // 86400 seconds let a browser or shared cache keep the image for a day.
  EXPECT_EQ(w.header().get("Cache-Control"), "public, max-age=86400");
  EXPECT_FALSE(w.header().get("Last-Modified").empty());

  auto head = makeRequest("HEAD", "/language/en/FLAG.SVG");
  tv::http::ResponseWriter wh;
  tv::pages::ServeLanguagePackAsset(wh, head);
  EXPECT_EQ(wh.status(), 404);  // the extension test ignores case, the file name does not
  // Now a file of exactly that name exists and the same request succeeds. The 404 before relies on
  // a file system that tells FLAG.SVG from flag.svg, which the fixture has already written.
  writeText("language/en/FLAG.SVG", "<svg/>");
  tv::http::ResponseWriter wh2;
  tv::pages::ServeLanguagePackAsset(wh2, head);
  EXPECT_EQ(wh2.status(), 200);
  EXPECT_EQ(wh2.header().get("Content-Type"), "image/svg+xml; charset=utf-8");
}

TEST_F(LocaleTest, HandlerTranslation) {
  // zh-CN has no q value and so counts as 1, ahead of en at 0.9.
  auto r = makeRequest("GET", "/api/documents?mod=user", {{"Accept-Language", "zh-CN,en;q=0.9"}});
  EXPECT_EQ(tv::pages::T(r, "hello"), "你好");
  EXPECT_EQ(tv::pages::T(r, "api_only"), "API text");  // the default language's api module
  // A key found in no language comes back unchanged, so a missing translation shows up as its own
  // name.
  EXPECT_EQ(tv::pages::T(r, "no.such.key"), "no.such.key");
  EXPECT_EQ(tv::pages::GetLanguageFromRequest(r), "zh-cn");

  setSwitch(false);
  // With switching off the cookie is ignored and the default language is used.
  auto off = makeRequest("GET", "/", {{"Cookie", "lang=zh-cn"}});
  EXPECT_EQ(tv::pages::T(off, "hello"), "Hello");
}

}  // namespace
