/*
 * Tests the translation store from language codes up to the process-wide functions. Codes are
 * normalised first, then modules are read from a language pack on disk into one table per
 * language, and lookups fall back from the asked language to the default one and at last to the
 * key itself. Most store tests write a small pack into a temporary folder, build an I18n on it,
 * call EnsureModules and then translate; files changed after that show up only once ReloadAll has
 * run. The last group uses the free functions, which share one store and so need a reset around
 * every test.
 */
#include "i18n/i18n.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "pack_fixture.h"

namespace tv::i18n {
namespace {

using testing::PackDir;

// Codes are trimmed, lowercased and then matched against a few known spellings. The match is not a
// general rule: "zh_cn" becomes "zh-cn" but "zh_tw" keeps its underscore, and "en-gb" shrinks to
// "en" while "en-au" stays. Trimming covers the wide ideographic space too, as the last row shows.
TEST(NormalizeLang, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},           {"   ", ""},        {"en", "en"},         {" EN ", "en"},
      {"zh", "zh-cn"},    {"ZH_CN", "zh-cn"}, {"zh-Hans", "zh-cn"}, {"zh-cn", "zh-cn"},
      {"zh-HK", "zh-hk"}, {"zh-TW", "zh-tw"}, {"en-US", "en"},      {"en-gb", "en"},
      {"en_us", "en"},    {"zh_tw", "zh_tw"}, {"zh_hk", "zh_hk"},   {"zh-hant", "zh-hant"},
      {"en_gb", "en_gb"}, {"en-au", "en-au"}, {"fr", "fr"},         {"\xE3\x80\x80zh\t", "zh-cn"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeLang(c.in), c.want) << "input [" << c.in << "]";
}

// The part after the dash is put in capitals only when there is exactly one dash with text on both
// sides, so "a-b-c" and "de-" come back unchanged. An empty code gives "en".
TEST(LangToHTMLTag, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "en"},         {"en", "en"},       {"en-GB", "en"},    {"zh-cn", "zh-CN"},
      {"zh", "zh-CN"},    {"zh-hk", "zh-HK"}, {"zh-tw", "zh-TW"}, {"PT-br", "pt-BR"},
      {"zh_tw", "zh_tw"}, {"fr", "fr"},       {"a-b-c", "a-b-c"}, {"de-", "de-"},
  };
  for (const auto& c : cases) EXPECT_EQ(LangToHTMLTag(c.in), c.want) << "input [" << c.in << "]";
}

// A code becomes a folder name, so dots, slashes and backslashes must fail here. Capitals fail as
// well: callers have to normalise first.
TEST(IsPlainLang, OnlyLowerLettersDigitsDashUnderscore) {
  for (const char* ok : {"en", "zh-cn", "zh_tw", "x1"}) EXPECT_TRUE(IsPlainLang(ok)) << ok;
  for (const char* bad : {"", "EN", "../en", "en/x", "e.n", "en ", "zh\\cn"}) EXPECT_FALSE(IsPlainLang(bad)) << bad;
}

TEST(ListLanguagePacks, DiscoversFoldersWithCommonJson) {
  PackDir d;
  d.write("en/common.json", "{}");
  d.write("ZH_CN/common.json", "{}");  // listed under its normalised code
  d.write("zh-cn/common.json", "{}");  // duplicate code, listed once
  d.write("fr/install.json", "{}");    // no common.json: not a pack
  d.write("de/admin/users.json", "{}");
  d.write("stray.json", "{}");  // a file, not a folder
  EXPECT_EQ(ListLanguagePacks(d.root()), (std::vector<std::string>{"en", "zh-cn"}));
  // A missing root gives an empty list rather than an error.
  EXPECT_TRUE(ListLanguagePacks(d.path("missing")).empty());
}

TEST(LanguagePackExists, NeedsPlainNormalisedCode) {
  PackDir d;
  d.write("en/common.json", "{}");
  d.write("zh-cn/common.json", "{}");
  d.write("sub/en/common.json", "{}");
  EXPECT_TRUE(LanguagePackExists(d.root(), "EN-us"));
  EXPECT_TRUE(LanguagePackExists(d.root(), "zh"));
  EXPECT_FALSE(LanguagePackExists(d.root(), "fr"));
  EXPECT_FALSE(LanguagePackExists(d.root(), "sub/en"));
  // Builds "../<pack folder>/en", which on disk leads back to the existing en pack. The refusal
  // must therefore come from the form of the code, not from a file that is absent.
  EXPECT_FALSE(LanguagePackExists(d.root(), "../" + d.root().substr(d.root().rfind('/') + 1) + "/en"));
  EXPECT_FALSE(LanguagePackExists(d.root(), "."));
}

// A null value is read as empty text, but a number rejects the whole file, as do an array at the
// top and broken JSON.
TEST(LoadJSONMap, ErrorsCarryPathAndKind) {
  PackDir d;
  d.write("ok.json", R"({"a":"x","b":"","c":null})");
  d.write("num.json", R"({"a":"x","n":1})");
  d.write("arr.json", R"(["a"])");
  d.write("bad.json", R"({"a":)");
  StringMap m;
  ASSERT_TRUE(LoadJSONMap(d.path("ok.json"), m).ok());
  EXPECT_EQ(m, (StringMap{{"a", "x"}, {"b", ""}, {"c", ""}}));
  for (const char* f : {"num.json", "arr.json", "bad.json"}) {
    Error e = LoadJSONMap(d.path(f), m);
    ASSERT_FALSE(e.ok()) << f;
    // rfind from position 0 tests for a prefix. Only the path and the kind of error are fixed; the
    // reason after them is left open.
    EXPECT_EQ(e.message().rfind("i18n: json " + d.path(f) + ": ", 0), 0u) << e.message();
  }
  Error e = LoadJSONMap(d.path("none.json"), m);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("i18n: read " + d.path("none.json") + ": ", 0), 0u) << e.message();
}

// The folder does not exist, which shows that construction works without a language pack on disk.
TEST(I18nStore, ConstructionNormalisesLists) {
  I18n a("/nowhere", "", {});
  EXPECT_EQ(a.DefaultLanguage(), "en");
  EXPECT_EQ(a.GetAvailableLanguages(), std::vector<std::string>{"en"});
  EXPECT_FALSE(a.IsLanguageSwitchEnabled());

  // The entries become "", "en", "en", "zh-cn" and "zh-cn"; dropping the blank and the repeats
  // leaves two, in the order of first appearance.
  I18n b("/nowhere", "ZH", {"", "en-US", "EN", " zh_cn ", "zh"});
  EXPECT_EQ(b.DefaultLanguage(), "zh-cn");
  EXPECT_EQ(b.GetAvailableLanguages(), (std::vector<std::string>{"en", "zh-cn"}));

  // A list with nothing but blanks counts as empty, so only the default language is left.
  I18n c("/nowhere", "fr", {"", " "});
  EXPECT_EQ(c.GetAvailableLanguages(), std::vector<std::string>{"fr"});
}

// The pack is uneven on purpose. en has modules in the admin, public and handlers folders and at
// the top level, while zh-cn has only common.json with some empty texts, so fallbacks between
// languages and between file locations can be told apart.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.write(
        "en/common.json",
        R"({"title":"Title","reset":"Reset","blank":"","lang_name_en":"English","lang_name_zh_cn":"Chinese","only_en":"EN only"})");
    d.write("zh-cn/common.json",
            R"({"title":"标题","blank":"","lang_name_en":"英语","lang_name_zh_cn":"简体中文","only_en":""})");
    d.write("en/admin/users.json", R"({"users.heading":"Users","shared":"from users"})");
    d.write("en/admin/audit.json", R"({"shared":"from audit"})");
    d.write("en/public/header.json", R"({"nav.home":"Home"})");
    d.write("en/public_footer.json", R"({"footer.text":"Flat footer"})");
    d.write("en/handlers/api.json", R"({"api.ok":"OK"})");
    d.write("en/handlers/oauth.json", R"({"oauth.err_state":"Bad state"})");
    d.write("en/custom.json", R"({"custom.key":"Custom"})");
  }
  PackDir d;
};

// For "site_pages.flash.reset" in zh-cn neither the full key nor its last part "reset" is in that
// table, so the default language supplies "Reset". An empty text counts as absent: "only_en" goes
// on to English, and "blank", empty in both, ends as the key.
TEST_F(StoreTest, TranslateFallbacks) {
  I18n s(d.root(), "en", {"en", "zh-cn"});
  ASSERT_TRUE(s.EnsureModules("en").ok());
  ASSERT_TRUE(s.EnsureModules("zh-cn").ok());
  struct Case {
    const char* lang;
    const char* key;
    const char* want;
  } cases[] = {
      {"zh-cn", "title", "标题"},
      {"ZH", "title", "标题"},                       // code normalised
      {"", "title", "Title"},                        // empty means default
      {"zh-cn", "site_pages.flash.reset", "Reset"},  // after-last-dot, then default
      {"en", "admin.users.title", "Title"},          // only "title" exists
      {"zh-cn", "admin.users.title", "标题"},
      {"zh-cn", "only_en", "EN only"},  // empty text falls to default
      {"zh-cn", "blank", "blank"},      // empty everywhere: the key
      {"en", "nothing_here", "nothing_here"},
      {"en", "trailing.", "trailing."},
      {"fr", "title", "Title"},  // no table: default
      {"../en", "title", "Title"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.Translate(c.lang, c.key), c.want) << c.lang << " " << c.key;
}

// A module name is tried at several places: "admin_users" is found as admin/users.json, "api" as
// handlers/api.json and "public_footer" as a file at the top level. Names are trimmed and an empty
// one is skipped.
TEST_F(StoreTest, ModuleCandidatesAndDefaultPackFallback) {
  I18n s(d.root(), "en", {"en", "zh-cn"});
  ASSERT_TRUE(s.EnsureModules(
                   "zh-cn", {"admin_users", "public_header", "public_footer", "api", "handlers/oauth", " custom ", ""})
                  .ok());
  // zh-cn has none of these files: the default language's files are copied in.
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"users.heading", "Users"},       {"nav.home", "Home"},     {"footer.text", "Flat footer"}, {"api.ok", "OK"},
      {"oauth.err_state", "Bad state"}, {"custom.key", "Custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.Translate("zh-cn", c.key), c.want) << c.key;
  // The keys live in zh-cn's own table, not only in the default's.
  StringMap zh = s.GetModuleStrings("zh-cn", {});
  EXPECT_EQ(zh["users.heading"], "Users");
  EXPECT_EQ(zh["title"], "标题");
  // Copying a default file into zh-cn does not load that module for en itself.
  EXPECT_EQ(s.GetModuleStrings("en", {}).count("users.heading"), 0u);
}

// The modules of one call load in sorted order, not in the order given. Here admin_audit goes
// first and admin_users overwrites "shared", though the caller named them the other way round.
TEST_F(StoreTest, LaterModuleInByteOrderWinsAndCommonLoadsFirst) {
  d.write("en/admin/users.json", R"({"shared":"from users","title":"Users title"})");
  I18n s(d.root(), "en", {"en"});
  ASSERT_TRUE(s.EnsureModules("en", {"admin_users", "admin_audit"}).ok());
  EXPECT_EQ(s.Translate("en", "shared"), "from users");  // admin_users > admin_audit
  EXPECT_EQ(s.Translate("en", "title"), "Users title");  // common was loaded before it

  // Sorting applies only within one call. Across calls the later load overwrites, so the same two
  // modules give the opposite result.
  I18n t(d.root(), "en", {"en"});
  ASSERT_TRUE(t.EnsureModules("en", {"admin_users"}).ok());
  ASSERT_TRUE(t.EnsureModules("en", {"admin_audit"}).ok());
  EXPECT_EQ(t.Translate("en", "shared"), "from audit");  // later call wins
}

TEST_F(StoreTest, MissingModuleIsRememberedUntilReload) {
  I18n s(d.root(), "en", {"en"});
  // A module without a file is no error. Its absence is recorded, so the file written next is not
  // picked up by the second call.
  ASSERT_TRUE(s.EnsureModules("en", {"public_docs"}).ok());
  d.write("en/public/docs.json", R"({"docs_heading":"Docs"})");
  ASSERT_TRUE(s.EnsureModules("en", {"public_docs"}).ok());
  EXPECT_EQ(s.Translate("en", "docs_heading"), "docs_heading");
  d.write("en/common.json", R"({"title":"New title"})");
  // Loaded modules are never read again: a changed file waits for ReloadAll.
  ASSERT_TRUE(s.EnsureModules("en", {"public_docs"}).ok());
  EXPECT_EQ(s.Translate("en", "title"), "Title");
  // Reads the recorded modules again, the absent one included, and builds new tables. "reset" is
  // gone from the new common.json, so its old text must vanish too.
  ASSERT_TRUE(s.ReloadAll().ok());
  EXPECT_EQ(s.Translate("en", "docs_heading"), "Docs");
  EXPECT_EQ(s.Translate("en", "title"), "New title");
  EXPECT_EQ(s.Translate("en", "reset"), "reset");  // old table dropped
}

// A broken file, unlike an absent one, is an error and is not recorded as loaded, so the next call
// reads it again.
TEST_F(StoreTest, BrokenModuleFailsAndIsRetried) {
  d.write("en/admin/groups.json", R"({"groups.title":5})");
  I18n s(d.root(), "en", {"en"});
  Error e = s.EnsureModules("en", {"admin_users", "admin_groups"});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("i18n: json " + d.path("en/admin/groups.json") + ": ", 0), 0u) << e.message();
  // Modules before the broken one (byte order: admin_groups < admin_users)
  // stay loaded; the broken one and those after it do not.
  EXPECT_EQ(s.Translate("en", "title"), "Title");
  EXPECT_EQ(s.Translate("en", "users.heading"), "users.heading");
  d.write("en/admin/groups.json", R"({"groups.title":"Groups"})");
  // The same call now succeeds and also brings in admin_users, which the first attempt never
  // reached.
  ASSERT_TRUE(s.EnsureModules("en", {"admin_users", "admin_groups"}).ok());
  EXPECT_EQ(s.Translate("en", "groups.title"), "Groups");
  EXPECT_EQ(s.Translate("en", "users.heading"), "Users");
}

// secret.json lies directly above the en folder, where "../secret" would lead. Names of this kind
// are skipped without an error, so the result of EnsureModules does not reveal them; only the
// lookup shows that nothing was loaded.
TEST_F(StoreTest, CodesAndModuleNamesNeverLeaveThePack) {
  d.write("secret.json", R"({"secret":"leaked"})");
  // With this folder in place "x/../../secret" is a path that really resolves, so it must be
  // turned down by its form.
  d.mkdir("en/x");
  I18n s(d.root(), "en", {"en"});
  ASSERT_TRUE(s.EnsureModules("en", {"../secret", "x/../../secret", "/etc/passwd"}).ok());
  EXPECT_EQ(s.Translate("en", "secret"), "secret");
  // A code that is not plain loads nothing and creates no table.
  ASSERT_TRUE(s.EnsureModules("..", {"secret"}).ok());
  ASSERT_TRUE(s.EnsureModules("en/admin", {}).ok());
  EXPECT_EQ(s.GetModuleStrings("en/admin", {}).count("title"), 1u);  // served from the default
  EXPECT_EQ(s.Translate("..", "secret"), "secret");
}

// The query comes first, then the cookie, then the Accept-Language entries from left to right, and
// last the default. In the third row "fr" is not available, the cookie is empty and "zh-tw" is not
// listed, so "zh" matches as "zh-cn". Quality values are cut off and not compared.
TEST_F(StoreTest, ResolveLanguage) {
  I18n s(d.root(), "en", {"en", "zh-cn"});
  struct Case {
    const char* query;
    const char* cookie;
    const char* accept;
    const char* want;
  } cases[] = {
      {"ZH_CN", "", "", "zh-cn"},
      {"fr", "zh", "", "zh-cn"},                       // query not available: cookie
      {"fr", "", "zh-TW,zh;q=0.9,en;q=0.8", "zh-cn"},  // first entry not available
      {"", "", "en;q=0.1, zh-CN;q=0.9", "en"},         // order decides, not quality
      {"", "fr", " , ;q=1, de , zh-hans", "zh-cn"},
      {"", "", "fr,de", "en"},
      {"", "", "", "en"},
      {"../zh-cn", "", "", "en"},
  };
  // Switching is off after construction, and without it none of these inputs would count.
  ASSERT_TRUE(s.UpdateLanguageConfig("en", {"en", "zh-cn"}, true).ok());
  for (const auto& c : cases)
    EXPECT_EQ(s.ResolveLanguage(c.query, c.cookie, c.accept), c.want) << c.query << "|" << c.cookie << "|" << c.accept;
  ASSERT_TRUE(s.UpdateLanguageConfig("en", {"en", "zh-cn"}, false).ok());
  // With switching off the default is returned, even when all three inputs ask for an available
  // language.
  EXPECT_EQ(s.ResolveLanguage("zh-cn", "zh-cn", "zh-cn"), "en");
}

TEST_F(StoreTest, UpdateLanguageConfig) {
  I18n s(d.root(), "en", {"en"});
  // An empty default means "zh-cn" here, whereas the constructor takes "en". The empty list then
  // holds just that default.
  ASSERT_TRUE(s.UpdateLanguageConfig("", {}, true).ok());
  EXPECT_EQ(s.DefaultLanguage(), "zh-cn");
  EXPECT_EQ(s.GetAvailableLanguages(), std::vector<std::string>{"zh-cn"});
  EXPECT_TRUE(s.IsLanguageSwitchEnabled());
  EXPECT_EQ(s.Translate("zh-cn", "title"), "标题");  // common loaded for the new default
  // "en-GB" becomes "en", and the list becomes "zh-cn", "en", "zh-cn" with the repeat dropped. The
  // order of the list is kept; the default is not moved to the front.
  ASSERT_TRUE(s.UpdateLanguageConfig("en-GB", {"zh", "EN", "zh-cn"}, false).ok());
  EXPECT_EQ(s.DefaultLanguage(), "en");
  EXPECT_EQ(s.GetAvailableLanguages(), (std::vector<std::string>{"zh-cn", "en"}));
  // A broken common file of the default is reported.
  d.write("de/common.json", "[1]");
  EXPECT_FALSE(s.UpdateLanguageConfig("de", {"de"}, false).ok());
}

// Labels come from the table of the current language under "lang_name_" plus the code with its
// dash as an underscore, so "zh-cn" uses "lang_name_zh_cn". The options keep the order of the
// available languages.
TEST_F(StoreTest, LanguageOptionsAndCookieValue) {
  I18n s(d.root(), "en", {"en", "zh-cn"});
  ASSERT_TRUE(s.EnsureModules("zh-cn").ok());
  ASSERT_TRUE(s.EnsureModules("en").ok());
  EXPECT_EQ(s.GetLanguageOptions("zh_cn"),
            (std::vector<LanguageOption>{{"en", "英语", false}, {"zh-cn", "简体中文", true}}));
  EXPECT_EQ(s.GetLanguageOptions("en"),
            (std::vector<LanguageOption>{{"en", "English", true}, {"zh-cn", "Chinese", false}}));
  // Only an available language gives a cookie value, in its normalised form; anything else gives
  // an empty string.
  EXPECT_EQ(s.LangCookieValue(" ZH "), "zh-cn");
  EXPECT_EQ(s.LangCookieValue("fr"), "");
  EXPECT_EQ(s.LangCookieValue(""), "");
}

// Every occurrence of a placeholder is replaced, and one without a parameter stays as written.
// When the key is not found, the key itself is the template, so "missing {x}" still has its
// parameter filled in.
TEST_F(StoreTest, TranslateWithParams) {
  d.write("en/custom.json", R"({"greet":"Hi {name}, {name}! {n} new","plain":"none"})");
  I18n s(d.root(), "en", {"en"});
  ASSERT_TRUE(s.EnsureModules("en", {"custom"}).ok());
  EXPECT_EQ(s.TranslateWithParams("en", "greet", {{"name", "Ann"}, {"n", "3"}}), "Hi Ann, Ann! 3 new");
  EXPECT_EQ(s.TranslateWithParams("en", "greet", {}), "Hi {name}, {name}! {n} new");
  EXPECT_EQ(s.TranslateWithParams("en", "missing {x}", {{"x", "1"}}), "missing 1");
}

// Eight threads load the same modules for two languages at once. Once a thread's own EnsureModules
// has returned, its next lookup must find the text, even if another thread did the loading.
TEST_F(StoreTest, ConcurrentFirstLoadsAndLookups) {
  I18n s(d.root(), "en", {"en", "zh-cn"});
  // Mismatches are counted and checked after the join, which keeps the loop free of test
  // assertions.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const char* lang = i % 2 ? "zh-cn" : "en";
      for (int k = 0; k < 200; ++k) {
        (void)s.EnsureModules(lang, {"admin_users", "public_header", "api"});
        if (s.Translate(lang, "users.heading") != "Users") ++wrong;
        if (s.Translate(lang, "nav.home") != "Home") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A module whose file is slow to read holds up neither lookups nor loads of
// other modules: the pipe in place of the file keeps the first load inside
// its read until the others are done.
TEST_F(StoreTest, ASlowModuleFileHoldsUpNoLookup) {
  I18n s(d.root(), "en", {"en"});
  ASSERT_TRUE(s.EnsureModules("en").ok());
  const std::string fifo = d.path("en/slow.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Error slowErr;
  // Opening a pipe for reading blocks until a writer opens it, and reading it ends only when the
  // writer closes. This holds the load in the middle of its file for as long as the test wants.
  std::thread slow([&] { slowErr = s.EnsureModules("en", {"slow"}); });
  // Opening the pipe for writing returns once the load has it open.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // Runs on its own thread so that a store that blocks here shows up as a timeout, while this
  // thread stays free to feed the pipe and let the load finish.
  auto others = std::async(std::launch::async, [&] {
    std::string custom = s.EnsureModules("en", {"custom"}).ok() ? s.Translate("en", "custom.key") : "failed";
    return s.Translate("en", "title") + "|" + custom;
  });
  // Only noted at this point. The pipe must be closed and the slow thread joined before any check,
  // or a blocked load would keep the test from ending.
  bool inTime = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const std::string body = R"({"slow.key":"Slow"})";
  EXPECT_EQ(::write(fd, body.data(), body.size()), ssize_t(body.size()));
  ::close(fd);
  // slowErr is written by that thread, so it may be read only after the join.
  slow.join();
  EXPECT_TRUE(inTime);
  EXPECT_EQ(others.get(), "Title|Custom");
  EXPECT_TRUE(slowErr.ok()) << slowErr.message();
  // Both loads landed: neither publication dropped the other's module.
  EXPECT_EQ(s.Translate("en", "slow.key"), "Slow");
  EXPECT_EQ(s.Translate("en", "custom.key"), "Custom");
}

// The free functions work on one store for the whole process. It is cleared before each test and
// again after it, so neither the order of the tests nor a failed one affects the next.
class GlobalStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ResetI18nForTesting();
  }
  void TearDown() override { ResetI18nForTesting(); }
};

// Before InitI18n the free functions give usable answers: keys stand for texts, parameters are
// still filled in, and "en" is the only language. Updating and reloading succeed without doing
// anything visible, but EnsureModules reports an error because there is no table to load into.
TEST_F(GlobalStoreTest, WithoutStore) {
  EXPECT_EQ(GetI18n(), nullptr);
  EXPECT_FALSE(IsAvailableLanguage("en"));
  EXPECT_FALSE(IsLanguageSwitchEnabled());
  EXPECT_EQ(GetAvailableLanguages(), std::vector<std::string>{"en"});
  EXPECT_TRUE(UpdateLanguageConfig("en", {"en"}, true).ok());
  Error e = EnsureModules("en", {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "i18n not initialized");
  EXPECT_EQ(Translate("en", "a.b"), "a.b");
  EXPECT_EQ(T("en", "a.b", {"admin_users"}), "a.b");
  EXPECT_EQ(Tf("en", "{n} items", {{"n", "2"}}), "2 items");
  EXPECT_TRUE(GetModuleStrings("en", {}).empty());
  // The label is the lookup key itself, since there is no text for it.
  EXPECT_EQ(GetLanguageOptions("en"), (std::vector<LanguageOption>{{"en", "lang_name_en", true}}));
  EXPECT_EQ(ResolveLanguage("zh-cn", "", ""), "en");
  EXPECT_EQ(LangCookieValue("en"), "");
  EXPECT_TRUE(ReloadAll().ok());
}

TEST_F(GlobalStoreTest, InitOnceLoadsCommonForEveryLanguage) {
  // The empty default becomes "en", and "zh" repeats "zh-cn", so two languages remain.
  I18n* s = InitI18n(d.root(), "", {"zh-cn", "en", "zh"});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->DefaultLanguage(), "en");
  EXPECT_EQ(GetAvailableLanguages(), (std::vector<std::string>{"zh-cn", "en"}));
  // common is already in place for both languages, without any further load.
  EXPECT_EQ(T("zh-cn", "title"), "标题");
  EXPECT_EQ(T("en", "reset"), "Reset");
  // Only the first call creates the store. A later one returns the same pointer and ignores its
  // folder, default and list, as the next checks confirm.
  EXPECT_EQ(InitI18n("/elsewhere", "zh-cn", {"fr"}), s);
  EXPECT_EQ(s->LangDir(), d.root());
  EXPECT_EQ(s->DefaultLanguage(), "en");
  // T loads the modules it is given before the lookup, so no separate EnsureModules call is
  // needed. The text is English because zh-cn has no such file.
  EXPECT_EQ(T("zh-cn", "users.heading", {"admin_users"}), "Users");
  EXPECT_TRUE(IsAvailableLanguage("ZH"));
  EXPECT_FALSE(IsAvailableLanguage("fr"));
}

}  // namespace
}  // namespace tv::i18n
