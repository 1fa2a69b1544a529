/*
 * Checks how the install wizard's texts are found under a language root on disk: which folders
 * count as languages, which one a query value and a cookie lead to, when a text falls back, and
 * which agreement file is picked. Each test writes small files into a temporary directory and then
 * calls the lookup functions on it. The language root, the build locale and the bundle cache are
 * process-wide, so the fixture sets them before each test and puts them back afterwards. Within a
 * test the order of writes matters, because a bundle that was read once is not read again until
 * the cache is reset.
 */
#include "i18n/install.h"

#include <gtest/gtest.h>

#include "pack_fixture.h"

namespace tv::i18n {
namespace {

using testing::PackDir;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLanguageRoot(d.root());
    OverrideBuildLocaleForTesting("en", false);
    ResetInstallBundlesForTesting();
  }
  // Runs before d is destroyed, so the root is cleared while its directory still exists.
  void TearDown() override {
    SetLanguageRoot("");
    OverrideBuildLocaleForTesting(std::nullopt, std::nullopt);
    ResetInstallBundlesForTesting();
  }
  PackDir d;
};

TEST_F(InstallTest, ListsFoldersWithInstallJson) {
  d.write("zh-cn/install.json", "{}");  // no common.json needed
  d.write("EN/install.json", "{}");     // listed as en, but looked up as en/: missing
  d.write("en-us/install.json", "{}");  // maps to en, tested as en/
  d.write("fr/common.json", "{}");
  d.write("zh_tw/install.json", "{}");
  EXPECT_EQ(ListInstallLanguages(), (std::vector<std::string>{"zh-cn", "zh_tw"}));
  d.write("en/install.json", "{}");
  // EN, en-us and en all map to the same code, yet en is listed once. The result is in name order,
  // not in the order of writing.
  EXPECT_EQ(ListInstallLanguages(), (std::vector<std::string>{"en", "zh-cn", "zh_tw"}));
}

TEST_F(InstallTest, ResolveInstallLangOrder) {
  // Query, cookie and build default all say en here, so zh-cn is the fixed answer when nothing is
  // installed.
  EXPECT_EQ(ResolveInstallLang("en", "en"), "zh-cn");  // no folders at all
  d.write("en/install.json", "{}");
  d.write("zh-cn/install.json", "{}");
  d.write("de/install.json", "{}");
  struct Case {
    const char* query;
    const char* cookie;
    const char* want;
  } cases[] = {
      {"en-US", "", "en"},    {"ZH", "en", "zh-cn"}, {"fr", "zh", "zh-cn"},
      {"../en", "x/y", "en"}, {"", "", "en"},        {"DE", "", "de"},
  };
  // The query is tried first, then the cookie, then the build default. For fr with cookie zh, fr
  // has no folder, so zh is used and becomes zh-cn; a value with a slash is skipped like an
  // unknown one.
  for (const auto& c : cases) EXPECT_EQ(ResolveInstallLang(c.query, c.cookie), c.want) << c.query << "|" << c.cookie;
  // The build default has no bundle: the first folder wins.
  OverrideBuildLocaleForTesting("pt", false);
  EXPECT_EQ(ResolveInstallLang(), "de");
  EXPECT_EQ(InstallLangCookieValue("zh_cn"), "zh-cn");
  EXPECT_EQ(InstallLangCookieValue("pt"), "");
  EXPECT_EQ(InstallLangCookieValue("../en"), "");
}

TEST_F(InstallTest, BundlesFallBackAndAreCachedForever) {
  std::shared_ptr<const InstallBundle> b;
  Error e = LoadInstallBundle("en", b);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "file does not exist");
  // The load error is not passed on; the caller's text comes back instead. The miss is not cached
  // either, since the en file written next is found without a reset.
  EXPECT_EQ(InstallTr("en", "lang.label", "Fallback"), "Fallback");

  // The escape is the ideographic space, so trimming has to cover more than ASCII blanks.
  d.write("en/install.json", R"({"lang.label":" English ","blank":"  \u3000 ","home.restart_title":"Restart"})");
  d.write("zh-cn/install.json", R"({"lang.label":"中文"})");
  struct Case {
    const char* code;
    const char* key;
    const char* want;
  } cases[] = {
      {"en", "lang.label", "English"},  // trimmed
      {"en", "blank", "FB"},            // only blanks: fallback
      {"en", "absent", "FB"},
      {"zh", "lang.label", "中文"},
      {"fr", "lang.label", "English"},  // no bundle: first folder (en)
      {"../zh-cn", "lang.label", "English"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallTr(c.code, c.key, "FB"), c.want) << c.code << " " << c.key;

  d.write("en/install.json", R"({"lang.label":"Changed"})");
  EXPECT_EQ(InstallTr("en", "lang.label", "FB"), "English");  // read once per process

  d.write("zh-cn/install.json", "not json");
  // Without this reset the bundle cached above would hide the broken file.
  ResetInstallBundlesForTesting();
  e = LoadInstallBundle("zh-cn", b);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("i18n: json ", 0), 0u) << e.message();
  // A bundle that exists but cannot be parsed gives the caller's text; unlike the missing fr, it
  // does not borrow from en.
  EXPECT_EQ(InstallTr("zh-cn", "lang.label", "FB"), "FB");
}

TEST_F(InstallTest, AgreementPath) {
  PackDir inst;
  const std::string dir = inst.root();
  auto path = [&](const char* code, bool pelko) { return InstallAgreementPathIn(dir, code, pelko); };
  // No files at all: the plain agreement, whether or not it exists.
  EXPECT_EQ(path("en", false), dir + "/product_agreement.md");
  EXPECT_EQ(path("en", true), dir + "/product_agreement.md");
  inst.write("product_agreement_en.md", "x");
  inst.write("product_agreement.md", "x");
  EXPECT_EQ(path("en-US", false), dir + "/product_agreement_en.md");
  EXPECT_EQ(path("zh-cn", false), dir + "/product_agreement.md");
  EXPECT_EQ(path("en", true), dir + "/product_agreement_en.md");  // no second-brand files
  inst.write("product_agreement_pelko.md", "x");
  // With the flag set, the brand outranks the language: the order is pelko with _en, plain pelko,
  // _en, then the plain file.
  EXPECT_EQ(path("en", true), dir + "/product_agreement_pelko.md");
  EXPECT_EQ(path("zh", true), dir + "/product_agreement_pelko.md");
  inst.write("product_agreement_pelko_en.md", "x");
  EXPECT_EQ(path("en", true), dir + "/product_agreement_pelko_en.md");
  EXPECT_EQ(path("zh", true), dir + "/product_agreement_pelko.md");
  EXPECT_EQ(path("en", false), dir + "/product_agreement_en.md");
  EXPECT_EQ(InstallAgreementPath("zh-cn"), "./install/product_agreement.md");
}

}  // namespace
}  // namespace tv::i18n
