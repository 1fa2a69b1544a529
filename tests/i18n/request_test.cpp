/*
 * Checks how a page name and a request path become a list of text modules, which redirect targets
 * are accepted, and how the shared language store is set up and used for a request. The module and
 * redirect tests are tables over plain function calls. The ConfigSetupTest cases write language
 * packs to a temporary root, initialise the store from settings, and then query it directly or
 * through the free functions. The store is process-wide and absent until an Init call creates it,
 * while a Refresh call only updates an existing one, so the fixture resets it around each test.
 */
#include "i18n/request.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "pack_fixture.h"

namespace tv::i18n {
namespace {

using testing::PackDir;
using Mods = std::vector<std::string>;

TEST(ModulesForPage, TableAndPathFallbacks) {
  const Mods pub{"public_header", "public_footer"};
  const Mods user{"user_common", "user_comments", "user_reports", "public_footer"};
  struct Case {
    const char* page;
    const char* path;
    Mods want;
  } cases[] = {
      {"", "/user/profile", user},
      {"", "/", pub},
      {"", "/docs/a", pub},
      {"unknown", "/api/x", {"api"}},
      {"", "/administrator", AdminModules()},  // plain prefix test
      {"", "/users", user},
      {"docs", "/admin", {"public_header", "public_footer", "public_home", "public_docs", "user_common"}},
      {"login", "/", {"public_header", "public_auth"}},
      {"register", "/", {"public_header", "public_auth"}},
      {"privacy", "/", {"public_header", "public_footer", "public_docs"}},
      {"announcements", "/", {"public_header", "public_footer", "public_announcements", "public_docs"}},
      {"403", "/", {"public_header", "public_footer", "public_error", "public_docs"}},
      {"user-documents", "/", {"user_common", "public_footer"}},
      {"user-password", "/", {"user_common", "public_footer", "handlers/oauth"}},
      {"user-reports", "/", {"user_common", "user_reports", "public_footer"}},
      {"admin-login", "/admin", {"admin_common", "public_auth"}},
      {"admin-users", "/", AdminModules()},
      {"admin-log", "/", AdminModules()},
  };
  // A known page name beats the path: docs keeps its own list even under /admin. The path counts
  // only when the page is empty or unknown, and there /users matches the prefix /user. Names
  // starting with admin- get the full admin list, but admin-login has a short one; admin-log shows
  // that this exception needs the whole name.
  for (const auto& c : cases) EXPECT_EQ(ModulesForPage(c.page, c.path), c.want) << c.page << " " << c.path;

  const Mods& admin = AdminModules();
  // Must stop the test on failure, because the index below would run past a shorter list.
  ASSERT_EQ(admin.size(), 22u);
  EXPECT_EQ(admin.front(), "admin_common");
  EXPECT_EQ(admin[15], "admin_compliance");
  EXPECT_EQ(admin.back(), "handlers/oauth");
}

TEST(HandlerModules, PathListThenUserApiCommon) {
  // The path gives api, the user scope adds user_common, and api and common are then appended in
  // any case. Duplicates are kept, so api appears twice.
  EXPECT_EQ(HandlerModules("/api/documents", "user"), (Mods{"api", "user_common", "api", "common"}));
  EXPECT_EQ(HandlerModules("/api/documents", "docs"), (Mods{"api", "api", "common"}));
  EXPECT_EQ(HandlerModules("/", ""), (Mods{"public_header", "public_footer", "api", "common"}));
  // The 22 admin modules plus api and common.
  EXPECT_EQ(HandlerModules("/admin/x", "").size(), 24u);
}

TEST(LocaleStringsModules, EmptyPageAddsCommon) {
  EXPECT_EQ(LocaleStringsModules("", "/api/locale/strings"), (Mods{"api", "common"}));
  EXPECT_EQ(LocaleStringsModules("login", "/api/locale/strings"), (Mods{"public_header", "public_auth"}));
  // The path alone gives api. An unknown page stays at that, while an empty page also gets common
  // and a known page replaces the list.
  EXPECT_EQ(LocaleStringsModules("nope", "/api/locale/strings"), (Mods{"api"}));
}

TEST(IsSafeRedirect, OnlySiteRelativePaths) {
  // The last sample passes because percent escapes are not decoded before the check; it is still a
  // path on this site.
  for (const char* ok : {"/", "/docs/page?x=1", "/a//b", "/%2F%2Fevil"}) EXPECT_TRUE(IsSafeRedirect(ok)) << ok;
  // Browsers read two leading slashes, or a slash and a backslash, as the start of another host.
  // Control characters are refused anywhere in the value, since a line break could otherwise split
  // a response header.
  for (const char* bad : {"", "//evil.example", "/\\evil.example", "https://evil.example/", "docs/a",
                          "javascript:alert(1)", "/a\r\nSet-Cookie: x", "/a\tb", "/a\x7f"})
    EXPECT_FALSE(IsSafeRedirect(bad)) << bad;
}

class ConfigSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetI18nForTesting();
    SetLanguageRoot(d.root());
    OverrideBuildLocaleForTesting("en", false);
  }
  void TearDown() override {
    ResetI18nForTesting();
    SetLanguageRoot("");
    OverrideBuildLocaleForTesting(std::nullopt, std::nullopt);
  }
  // Makes two packs, en and zh-cn. The common.json is what turns a folder into a pack; the other
  // files hold the texts of single modules, such as public/header.json for public_header.
  void writePacks() {
    d.write("en/common.json", R"({"invalid_request":"Invalid request","lang_name_en":"English"})");
    d.write("zh-cn/common.json", R"({"invalid_request":"无效请求"})");
    d.write("en/handlers/api.json", R"({"api.saved":"Saved"})");
    d.write("zh-cn/user/common.json", R"({"user.menu":"菜单"})");
    d.write("en/public/header.json", R"({"nav.home":"Home"})");
  }
  PackDir d;
};

TEST_F(ConfigSetupTest, DefaultFallsToFirstPackAndAvailableIsThePacks) {
  writePacks();
  d.write("zz/install.json", "{}");  // not a pack
  core::LanguageConfig lang;
  lang.default_lang = "fr";
  lang.available = {"fr", "de"};  // ignored: the packs on disk decide
  lang.enable_switch = true;
  InitI18nFromSettings(&lang);
  I18n* s = GetI18n();
  ASSERT_NE(s, nullptr);
  // There is no fr pack, so en is taken; here it is both the first pack and the build default.
  EXPECT_EQ(s->DefaultLanguage(), "en");
  EXPECT_EQ(s->GetAvailableLanguages(), (Mods{"en", "zh-cn"}));
  EXPECT_TRUE(s->IsLanguageSwitchEnabled());
  EXPECT_TRUE(IsLangSwitchEnabled());
  // The fallback lives in the store only; the caller's settings are not rewritten.
  EXPECT_EQ(lang.default_lang, "fr");

  lang.default_lang = "ZH";
  lang.enable_switch = false;
  // Refresh updates the existing store in place, so the pointer s fetched earlier shows the new
  // values.
  RefreshI18nFromSettings(&lang);
  EXPECT_EQ(s->DefaultLanguage(), "zh-cn");
  EXPECT_FALSE(IsLangSwitchEnabled());

  // A new pack becomes choosable at the next refresh.
  d.write("de/common.json", "{}");
  RefreshI18nFromSettings(&lang);
  EXPECT_EQ(s->GetAvailableLanguages(), (Mods{"de", "en", "zh-cn"}));
}

TEST_F(ConfigSetupTest, FromConfigWithoutLoadedConfiguration) {
  // Relies on nothing in this process having loaded a configuration before.
  ASSERT_EQ(core::GetConfig(), nullptr);
  EXPECT_FALSE(IsLangSwitchEnabled());
  RefreshI18nFromConfig();  // no store yet: nothing happens
  EXPECT_EQ(GetI18n(), nullptr);
  writePacks();
  InitI18nFromConfig();
  ASSERT_NE(GetI18n(), nullptr);
  EXPECT_EQ(DefaultLanguage(), "en");  // the build default, a pack
  EXPECT_EQ(GetAvailableLanguages(), (Mods{"en", "zh-cn"}));
  EXPECT_FALSE(IsLangSwitchEnabled());
}

TEST_F(ConfigSetupTest, NoPacksMeansChineseOnly) {
  InitI18nFromSettings(nullptr);
  ASSERT_NE(GetI18n(), nullptr);
  // Without packs zh-cn is the one language, even though the fixture pins the build default to en.
  EXPECT_EQ(GetAvailableLanguages(), Mods{"zh-cn"});
  EXPECT_EQ(DefaultLanguage(), "zh-cn");
  EXPECT_FALSE(IsLanguageSwitchEnabled());
  EXPECT_EQ(ChooseLanguages("en").defaultLang, "zh-cn");
}

TEST_F(ConfigSetupTest, RequestLanguage) {
  // No store exists yet, so the zh-cn in the first field has no effect and the result is en, the
  // pinned build default.
  EXPECT_EQ(ResolveRequestLanguage({"zh-cn", "", ""}, "", "/"), "en");
  writePacks();
  core::LanguageConfig lang;
  lang.default_lang = "en";
  lang.enable_switch = true;
  InitI18nFromSettings(&lang);

  EXPECT_EQ(GetRequestLanguage({"", "zh", ""}), "zh-cn");

  EXPECT_EQ(ResolveRequestLanguage({"", "", ""}, "404", "/x"), "en");
  EXPECT_EQ(Translate("en", "nav.home"), "Home");  // the page's modules were loaded
}

TEST_F(ConfigSetupTest, PageLanguageFields) {
  // Without a store there is no page data at all, rather than a default set.
  EXPECT_FALSE(BuildPageLanguage({}, "", "/").has_value());
  writePacks();
  // Replaces the file from writePacks so that the zh-cn pack can name both languages.
  d.write("zh-cn/common.json", R"({"lang_name_en":"英语","lang_name_zh_cn":"简体中文"})");
  core::LanguageConfig lang;
  lang.default_lang = "en";
  lang.enable_switch = true;
  InitI18nFromSettings(&lang);
  auto p = BuildPageLanguage({"zh", "", ""}, "login", "/login");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->langCode, "zh-cn");
  EXPECT_EQ(p->langTag, "zh-CN");
  EXPECT_EQ(p->available, (Mods{"en", "zh-cn"}));
  EXPECT_TRUE(p->switchEnabled);
  // Names come from the page language's own pack, under lang_name_ plus the code with the hyphen
  // as an underscore: zh-cn reads lang_name_zh_cn. So en shows its Chinese name although the en
  // pack has one too. The flag marks the current language.
  EXPECT_EQ(p->options, (std::vector<LanguageOption>{{"en", "英语", false}, {"zh-cn", "简体中文", true}}));

  lang.enable_switch = false;
  RefreshI18nFromSettings(&lang);
  // With switching off, all three fields ask for zh and the configured default still wins.
  p = BuildPageLanguage({"zh", "zh", "zh"}, "", "/");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->langCode, "en");
  EXPECT_FALSE(p->switchEnabled);
  EXPECT_TRUE(p->options.empty());
  EXPECT_EQ(Translate("en", "nav.home"), "Home");  // public_header loaded for "/"
}

}  // namespace
}  // namespace tv::i18n
