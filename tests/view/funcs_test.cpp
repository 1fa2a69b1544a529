// Template functions: time formats, asset versions, JSON and JS strings,
// translation binding and the arithmetic helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/fs.h"
#include "config/identity.h"
#include "view/funcs.h"

namespace tv::view {
namespace {

// Checks the helpers by direct calls and through small templates, so that the escaping of the
// template engine is covered as well. render() parses the text with the common function map and
// then executes it with a second map bound to one language, which is how a parsed template can
// serve several languages. A parse or execution error comes back as text starting with "ERROR: "
// and shows up in the failed comparison. The tests touch process-wide state, namely TZ, the
// working directory, the asset version and the translator, so they must not run side by side in
// one process.
std::string render(const std::string& text, const tv::Value& data = tv::Value(), const std::string& lang = "en") {
  tmpl::Set s(TemplateFuncs("en"));
  Error e = s.parse("t", text);
  std::string out;
  if (e.ok()) {
    tmpl::FuncMap bound = TranslationFuncs(lang);
    e = s.execute(out, "t", data, &bound);
  }
  return !e.ok() ? "ERROR: " + e.message() : out;
}

// Sets the zone before a test and calls tzset() so that the C library takes it up. A test may
// switch to another zone itself, as the next SetUp puts UTC back.
class UTC : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(UTC, FormatUnixTimeAndDate) {
  // Numbers lose their fraction, so 0.5 becomes 0 and gives an empty text. Zero and negative
  // numbers give an empty text too, but the strings "0" and "-20" come back unchanged, like other
  // text that is no time. Times with an offset are converted first: 23:50 at -01:30 is 01:20 UTC
  // on the next day, so the date moves as well.
  struct Case {
    tv::Value in;
    const char* time;
    const char* date;
  } cases[] = {
      {tv::Value(0), "", ""},
      {tv::Value(-5), "", ""},
      {tv::Value(), "", ""},
      {tv::Value(true), "", ""},
      {tv::Value(1700000000), "2023-11-14 22:13", "2023-11-14"},
      {tv::Value(1700000000.9), "2023-11-14 22:13", "2023-11-14"},
      {tv::Value(0.5), "", ""},
      {tv::Value("1700000000"), "2023-11-14 22:13", "2023-11-14"},
      {tv::Value(" 1700000000abc "), "2023-11-14 22:13", "2023-11-14"},
      {tv::Value("  "), "", ""},
      {tv::Value("yesterday"), "yesterday", "yesterday"},
      {tv::Value("0"), "0", "0"},
      {tv::Value("-20"), "-20", "-20"},
      {tv::Value("2024-03-05T10:20:30Z"), "2024-03-05 10:20", "2024-03-05"},
      {tv::Value("2024-03-05T10:20:30.5+02:00"), "2024-03-05 08:20", "2024-03-05"},
      {tv::Value("2024-03-05T23:50:00-01:30"), "2024-03-06 01:20", "2024-03-06"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUnixTime(c.in), c.time) << c.in.text();
    EXPECT_EQ(FormatUnixDate(c.in), c.date) << c.in.text();
  }
}

TEST_F(UTC, FormatFollowsLocalZone) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // 22:13 UTC plus eight hours is 06:13 on the following day. The date below crosses midnight in
  // the same way, from 23:50 to 07:50.
  EXPECT_EQ(FormatUnixTime(tv::Value(1700000000)), "2023-11-15 06:13");
  EXPECT_EQ(render("{{formatUnixDate .}}", tv::Value("2024-03-05T23:50:00Z")), "2024-03-06");
}

// Builds a small site tree in a temporary directory and makes it the working directory, because
// the asset files are looked up by relative path. The process id in the name keeps parallel test
// processes apart.
class AssetDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("view_asset_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "static/css");
    std::filesystem::create_directories(dir_ / "template/default/assets/js");
    std::filesystem::create_directories(dir_ / "static/dir.css");
    // Has to come before the touch() calls, which write to relative paths.
    std::filesystem::current_path(dir_);
    touch("static/css/site.css", 1700000123);
    touch("template/default/assets/js/app.js", 1600000000);
    // An empty version removes a configured one, so the built-in version is the fallback until a
    // test sets its own.
    SetAssetVersion("");
  }
  void TearDown() override {
    SetAssetVersion("");
    // The old working directory is restored before the tree is deleted, so the process is not left
    // in a directory that no longer exists.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // The time is set after the write, since writing would replace it with the present. Callers need
  // the exact seconds, as they appear in the expected address.
  static void touch(const std::string& rel, time_t t) {
    ASSERT_TRUE(tv::fs::writeFileAtomic(rel, "x").ok());
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, rel.c_str(), ts, 0), 0);
  }
  std::filesystem::path old_, dir_;
};

// The version is the file's modification time. Paths under /assets/ are found in
// template/default/assets, and an address that already has a query gets "&v=" instead of "?v=".
// The address itself is returned as written, ".." included. A missing file or a directory takes
// the configured version, or else the built-in one.
TEST_F(AssetDir, VersionFromFileFallbackOrBuiltIn) {
  EXPECT_EQ(AssetURL("/static/css/site.css"), "/static/css/site.css?v=1700000123");
  EXPECT_EQ(AssetURL(" static/css/site.css "), "static/css/site.css?v=1700000123");
  EXPECT_EQ(AssetURL("/static/css/../css/site.css?x=1"), "/static/css/../css/site.css?x=1&v=1700000123");
  EXPECT_EQ(AssetURL("/assets/js/app.js"), "/assets/js/app.js?v=1600000000");
  EXPECT_EQ(AssetURL("assets/js/app.js"), "assets/js/app.js?v=1600000000");
  EXPECT_EQ(AssetURL(""), "");
  EXPECT_EQ(AssetURL("/static/none.js"), std::string("/static/none.js?v=") + tv::core::kVersion);
  EXPECT_EQ(AssetURL("/static/dir.css"), std::string("/static/dir.css?v=") + tv::core::kVersion);  // a directory
  SetAssetVersion(" 9.9.9 ");
  EXPECT_EQ(AssetURL("/static/none.js"), "/static/none.js?v=9.9.9");
  // The file's own time still wins although a version has been configured just above.
  EXPECT_EQ(render("<script src=\"{{asset \"/static/css/site.css\"}}\"></script>"),
            "<script src=\"/static/css/site.css?v=1700000123\"></script>");
}

TEST(Funcs, JSONAndJSStrings) {
  // The inner object lists "b" before "a", while the expected output has "a" first: the keys are
  // written in sorted order.
  tv::Value d = tv::Value::object({{"S", "</script>&"}, {"N", 5}, {"M", tv::Value::object({{"b", 1}, {"a", "<"}})}});
  EXPECT_EQ(render("<script>var m = {{json .M}}; var n = {{json .N}}; var x = {{json .Nope}};</script>", d),
            "<script>var m = {\"a\":\"\\u003c\",\"b\":1}; var n = 5; var x = null;</script>");
  // jsString turns the number 5 into the string "5" and a missing value into an empty string,
  // where json gives 5 and null.
  EXPECT_EQ(render("<script>var s = {{jsString .S}}, t = {{jsStringLiteral .N}}, u = {{jsString .Nope}};</script>", d),
            "<script>var s = \"\\u003c/script\\u003e\\u0026\", t = \"5\", u = \"\";</script>");
  // Trusted JavaScript is still escaped outside scripts.
  EXPECT_EQ(render("<p>{{jsString .S}}</p>", d), "<p>&#34;\\u003c/script\\u003e\\u0026&#34;</p>");
}

TEST(Funcs, HelpersAndSafeHTML) {
  tv::Value d = tv::Value::object({{"H", "<b>x</b>"}, {"N", 2.0}});
  // add accepts numeric text and floating-point values, so "4" plus 2.0 gives 6.
  EXPECT_EQ(
      render("{{add 2 3}} {{sub 2 5}} {{add \"4\" .N}} {{hasPrefix \"/admin/x\" \"/admin\"}} {{hasPrefix \"a\" \"b\"}}",
             d),
      "5 -3 6 true false");
  // The same value is printed raw through safeHTML and escaped without it. A missing value prints
  // nothing.
  EXPECT_EQ(render("{{safeHTML .H}}|{{safeHTML .N}}|{{safeHTML .Nope}}|{{.H}}", d), "<b>x</b>|2||&lt;b&gt;x&lt;/b&gt;");
  EXPECT_EQ(render("{{with GetSiteLogo}}{{.Type}} {{.Content}} {{.IconText}}{{end}} {{GetLogoIconText \"X\"}}"),
            "text Quindle Qu XX");
  EXPECT_EQ(
      render("{{privacy \"IP\" \"10.0.0.1\"}}"),
      "<span class=\"nc-privacy nc-privacy--ip\" data-privacy-kind=\"ip\" tabindex=\"0\" title=\"悬停显示完整\">"
      "<span class=\"nc-privacy__mask\">10.***.***.1</span><span class=\"nc-privacy__full\">10.0.0.1</span></span>");
  EXPECT_EQ(render("{{maskEmail \"ab@c.de\"}} {{maskUsername 12345}} {{maskText .Nope}}. {{maskURL \"http://a.b/c\"}} "
                   "{{maskIP \"1.2.3.4\"}}"),
            "a***@*.de 12***5 . http://*.b/*** 1.***.***.4");
}

// Puts the language in front of the result, so a test can see which one reached the translator.
// The name occurs twice in the greeting to show that repeated placeholders are filled.
class PrefixTranslator : public Translator {
 public:
  std::string Translate(const std::string& lang, const std::string& key) const override {
    return lang + ":" + (key == "greet" ? std::string("Hello {name}, {name}!") : key);
  }
};

TEST(Funcs, TranslationIsBoundPerRender) {
  // Without a translator the key serves as the text, and its placeholders are still filled: "a
  // {n}" becomes "a 3".
  EXPECT_EQ(render("{{T \"nav.home\"}}|{{Tf \"a {n}\" (index . \"P\")}}",
                   tv::Value::object({{"P", tv::Value::object({{"n", 3}})}})),
            "nav.home|a 3");
  SetTranslator(std::make_shared<PrefixTranslator>());
  tv::Value params = tv::Value::object({{"P", tv::Value::object({{"name", "<Ann>"}})}});
  // The parameter is escaped when it is printed, so "<Ann>" cannot bring markup into the page.
  EXPECT_EQ(render("{{T \"x\"}} {{Tf \"greet\" .P}}", params, "de"), "de:x de:Hello &lt;Ann&gt;, &lt;Ann&gt;!");
  EXPECT_EQ(render("{{T \"x\"}}", params, "zh-cn"), "zh-cn:x");
  // The translator is shared by the whole process; clearing it brings back the plain keys, as the
  // last check shows.
  SetTranslator(nullptr);
  EXPECT_EQ(render("{{T \"x\"}}", params, "de"), "x");
}

}  // namespace
}  // namespace tv::view
