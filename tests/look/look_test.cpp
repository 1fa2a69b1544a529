// The template tree and the language packs shipped in the repository: every
// translation key used by the sources and templates exists in both packs,
// the packs agree with each other, every page set parses, and the pages
// render in both languages with each of their texts found in the modules
// that page loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "i18n/i18n.h"
#include "i18n/request.h"
#include "pages/lookup_tables.h"
#include "pages/template_data.h"
#include "view/funcs.h"
#include "view/templates.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The tests that walk the packs take them from this list, so a new language has to be added here
// to be covered by them.
const char* const kPacks[] = {"en", "zh-cn"};
// Both folders are relative paths, so the tests must be started from the repository root.
const std::string kLangDir = "language";
const std::string kTemplateDir = "template/default";

// A failed read is recorded, but the caller still gets whatever was read and goes on.
std::string readAll(const fs::path& p) {
  std::string s;
  EXPECT_TRUE(tv::fs::readFile(p.string(), s).ok()) << p;
  return s;
}

// Module files of a pack, relative to the pack folder ("common.json",
// "public/header.json"); install.json is the install bundle, not a module.
std::vector<std::string> moduleFiles(const std::string& pack) {
  std::vector<std::string> out;
  fs::path dir = fs::path(kLangDir) / pack;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    // The generic form uses "/" on each platform, so names can be compared with literals such as
    // "public/header.json".
    std::string rel = fs::relative(e.path(), dir).generic_string();
    if (rel != "install.json") out.push_back(rel);
  }
  // Directory iteration has no fixed order; sorting makes the lists of two packs comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// On a failed load the error is recorded and the map is returned as it is, so checks that follow
// may fail as well; look at the first failure.
i18n::StringMap loadMap(const std::string& path) {
  i18n::StringMap m;
  Error err = i18n::LoadJSONMap(path, m);
  EXPECT_TRUE(err.ok()) << path << ": " << err.message();
  return m;
}

// Every key of every module of a pack.
std::set<std::string> packKeys(const std::string& pack) {
  // The modules are merged into one set, so this tells that a key exists somewhere in the pack but
  // not in which module. The Render tests check the modules of each page.
  std::set<std::string> keys;
  for (const auto& rel : moduleFiles(pack))
    for (const auto& [k, v] : loadMap((fs::path(kLangDir) / pack / rel).string())) keys.insert(k);
  return keys;
}

// Placeholders a text must keep in every language: {name}, %d, %s, %v.
std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{[A-Za-z0-9_]+\}|%[dsv])");
  // A multiset, because the number of times a placeholder occurs matters while word order may
  // differ between languages: "%d of %d" must not match a text with a single %d.
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// Keys of T "key" / Tf "key" calls inside the actions of a template text.
std::set<std::string> templateKeys(const std::string& text) {
  // Takes the shortest run up to the next "}}" so that two actions are not read as one; [\s\S]
  // also matches line breaks, which "." would not.
  static const std::regex action(R"(\{\{([\s\S]*?)\}\})");
  // T or Tf must stand at the start or after a blank, "(" or "|". That leaves out fields such as
  // .T and longer names ending in T. Keys passed as variables are not seen.
  static const std::regex call(R"((?:^|[\s(|])Tf?\s+"([^"\\]+)\")");
  std::set<std::string> keys;
  for (auto a = std::sregex_iterator(text.begin(), text.end(), action); a != std::sregex_iterator(); ++a) {
    // Kept in a named string because the inner iterator points into it; a temporary would be gone
    // before the loop ends.
    std::string body = (*a)[1].str();
    if (body.rfind("/*", 0) == 0 || body.rfind("- /*", 0) == 0) continue;  // comments
    for (auto c = std::sregex_iterator(body.begin(), body.end(), call); c != std::sregex_iterator(); ++c)
      keys.insert((*c)[1].str());
  }
  return keys;
}

// Keys of translation calls with a literal key in C++ sources: T(r, "key"),
// Tf(r, "key", ...), Translate(lang, "key"), TranslateWithParams(lang, "key", ...).
std::set<std::string> sourceKeys(const std::string& text) {
  // The first argument must be a simple expression without commas, such as r or lang, followed by
  // a literal key. A key built at run time is not found here, which is why
  // InstallBundlesFlagsAndComputedKeys checks those by hand.
  static const std::regex call(
      R"(\b(?:T|Tf|Translate|TranslateWithParams)\(\s*[A-Za-z_][\w.:>\-()]*\s*,\s*"([^"\\]+)\")");
  std::set<std::string> keys;
  for (auto c = std::sregex_iterator(text.begin(), text.end(), call); c != std::sregex_iterator(); ++c)
    keys.insert((*c)[1].str());
  return keys;
}

// Scans files whose extension, dot included, is in exts, with the template or the source scanner.
// The files using a key are kept so that a failure can name one of them.
std::map<std::string, std::set<std::string>> keysOfTree(const fs::path& dir, const std::set<std::string>& exts,
                                                        bool templates) {
  std::map<std::string, std::set<std::string>> out;  // key -> files using it
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || !exts.count(e.path().extension().string())) continue;
    std::string text = readAll(e.path());
    for (const auto& k : templates ? templateKeys(text) : sourceKeys(text)) out[k].insert(e.path().string());
  }
  return out;
}

// Tests the scanners on known text first: a pattern that finds too little would make the key
// checks below pass without checking much.
TEST(KeyScanners, FindTheCallForms) {
  EXPECT_EQ(templateKeys(R"(<a>{{T "nav.home"}}</a>{{Tf "home.doc_count" .}}{{if x}}{{(T "a.b")}}{{end}})"),
            (std::set<std::string>{"nav.home", "home.doc_count", "a.b"}));
  // Three things that look like calls but are not: one in a template comment, one in plain text
  // outside the braces, and the field .T.
  EXPECT_EQ(templateKeys(R"({{/* T "not.a.key" */}}<p>T "plain text"</p>{{.T}})"), std::set<std::string>{});
  EXPECT_EQ(sourceKeys(R"(jsonResponse(w, false, T(r, "invalid_request")); Tf(req, "x.y", p);
                         i18n::Translate(lang, "lang_name_en"); T(r, variable);)"),
            (std::set<std::string>{"invalid_request", "x.y", "lang_name_en"}));
}

TEST(LanguagePacks, BothPacksAreListed) {
  auto packs = i18n::ListLanguagePacks(kLangDir);
  for (const char* p : kPacks) EXPECT_NE(std::find(packs.begin(), packs.end(), p), packs.end()) << p;
}

TEST(LanguagePacks, SameModulesSameKeysRealTexts) {
  // Stops here if the file lists differ, because the loop below opens each English module name in
  // the zh-cn folder too.
  ASSERT_EQ(moduleFiles("en"), moduleFiles("zh-cn"));
  for (const auto& rel : moduleFiles("en")) {
    auto en = loadMap((fs::path(kLangDir) / "en" / rel).string());
    auto zh = loadMap((fs::path(kLangDir) / "zh-cn" / rel).string());
    for (const auto& [k, v] : en) {
      // ASSERT, since zh.at(k) on the next line would throw for a missing key.
      ASSERT_TRUE(zh.count(k)) << rel << ": " << k << " missing in zh-cn";
      // A placeholder lost or renamed in translation would leave a value out of the text or show
      // the raw mark to the reader.
      EXPECT_EQ(placeholders(v), placeholders(zh.at(k))) << rel << ": " << k;
    }
    // The loop above finds keys missing in zh-cn; this one finds those that exist there alone.
    for (const auto& [k, v] : zh) EXPECT_TRUE(en.count(k)) << rel << ": " << k << " missing in en";
    for (const auto* m : {&en, &zh}) {
      for (const auto& [k, v] : *m) {
        EXPECT_FALSE(v.empty()) << rel << ": " << k;
        // A text equal to its key looks just like a missing translation, and RecordingTranslator
        // would report it as one.
        EXPECT_NE(v, k) << rel << ": " << k << " is left as its own text";
      }
    }
  }
}

TEST(LanguagePacks, ChineseTextsAreChinese) {
  // Every zh-cn text that differs from its English text holds CJK characters
  // (proper names such as "GDPR" may stay alike).
  for (const auto& rel : moduleFiles("zh-cn")) {
    auto en = loadMap((fs::path(kLangDir) / "en" / rel).string());
    for (const auto& [k, v] : loadMap((fs::path(kLangDir) / "zh-cn" / rel).string())) {
      bool cjk = false;
      // Written as i + 2 < size because size() - 2 would wrap round to a huge number for texts
      // shorter than two bytes.
      for (size_t i = 0; i + 2 < v.size(); ++i) {
        // Plain char may be signed, in which case bytes such as 0xE4 would be negative and never
        // fall in the range. For example, 中 is E4 B8 AD in UTF-8.
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c >= 0xE4 && c <= 0xE9) cjk = true;  // U+4000..U+9FFF
      }
      EXPECT_TRUE(cjk) << rel << ": " << k << " = " << v;
      // en[k] adds an empty entry for a key that English lacks, so this check passes then;
      // SameModulesSameKeysRealTexts reports such a gap.
      EXPECT_NE(v, en[k]) << rel << ": " << k << " is the English text";
    }
  }
}

TEST(LanguagePacks, InstallBundlesFlagsAndComputedKeys) {
  // moduleFiles leaves install.json out, so the module checks above do not see the bundle and its
  // keys are tested here.
  const char* installKeys[] = {"lang.label", "home.restart_title", "home.restart_body", "home.restart_btn"};
  std::map<std::string, std::string> labels;
  for (const char* pack : kPacks) {
    auto bundle = loadMap((fs::path(kLangDir) / pack / "install.json").string());
    for (const char* k : installKeys) {
      ASSERT_TRUE(bundle.count(k)) << pack << ": " << k;
      // Fails for an empty text as well as for one made of blanks, as both leave no visible
      // character to find.
      EXPECT_FALSE(bundle.at(k).find_first_not_of(" \t\r\n") == std::string::npos) << pack << ": " << k;
    }
    labels[pack] = bundle.at("lang.label");

    std::string flag = readAll(fs::path(kLangDir) / pack / "flag.svg");
    EXPECT_NE(flag.find("<svg"), std::string::npos) << pack;
    // The language picker shows these files as images; they should hold a drawing and no script.
    EXPECT_EQ(flag.find("<script"), std::string::npos) << pack;

    // Keys that code builds at run time: the picker labels of every pack and
    // the report reasons.
    auto common = loadMap((fs::path(kLangDir) / pack / "common.json").string());
    // Each pack has to name all languages, its own included, since the picker lists them all in
    // the language of the page.
    for (const char* other : kPacks) {
      std::string key = "lang_name_" + std::string(other);
      // Key names use underscores where language codes have hyphens: "zh-cn" becomes
      // "lang_name_zh_cn".
      std::replace(key.begin(), key.end(), '-', '_');
      EXPECT_TRUE(common.count(key)) << pack << ": " << key;
    }
    for (const char* reason : {"spam", "illegal", "abuse", "copyright", "misinfo", "other"}) {
      std::string key(pages::reportReasonKey(reason));
      // An empty result means the reason is not in the table; looking up an empty key would hide
      // that.
      ASSERT_FALSE(key.empty()) << reason;
      EXPECT_TRUE(common.count(key)) << pack << ": " << key;
    }
  }
  // Equal labels would suggest that one bundle was copied from the other without being translated.
  EXPECT_NE(labels["en"], labels["zh-cn"]);
}

TEST(LanguagePacks, EveryUsedKeyExistsInBothPacks) {
  auto used = keysOfTree(kTemplateDir, {".html"}, true);
  // nav.home is known to be used, so an empty scan fails here instead of passing with nothing to
  // check.
  ASSERT_TRUE(used.count("nav.home")) << "template scan found nothing";
  auto fromSources = keysOfTree("src", {".cpp", ".h"}, false);
  ASSERT_TRUE(fromSources.count("invalid_request")) << "source scan found nothing";
  // Adds the files to those already noted for the key, so a key used by both templates and sources
  // keeps both.
  for (auto& [k, files] : fromSources) used[k].insert(files.begin(), files.end());

  for (const char* pack : kPacks) {
    // Looks in the pack as a whole; a key may sit in a module that the page using it does not
    // load, and that is caught when Render draws the pages.
    std::set<std::string> keys = packKeys(pack);
    for (const auto& [k, files] : used)
      EXPECT_TRUE(keys.count(k)) << pack << " lacks \"" << k << "\" used in " << *files.begin();
  }
}

// ---- template sets ----------------------------------------------------------

bool isSetMember(const std::string& rel) {
  // Layouts and partials are parsed as parts of a page's set, not as pages, so the page loop has
  // to pass over them. index.html and 404.html are left out of this list on purpose of being pages
  // themselves.
  static const std::set<std::string> frames = {
      "docs_layout.html",      "public/docs_i18n.html",      "admin/layout.html",
      "admin/i18n.html",       "admin/admin_page_hero.html", "admin/docs_pager.html",
      "dashboard/layout.html", "user/layout.html",           "user/account_bodies.html"};
  const auto& partials = view::SharedPartials();
  return frames.count(rel) || std::find(partials.begin(), partials.end(), rel) != partials.end();
}

TEST(TemplateSets, EveryFileOfTheSetsExists) {
  for (const auto& rel : view::SharedPartials()) EXPECT_TRUE(fs::is_regular_file(fs::path(kTemplateDir) / rel)) << rel;
  for (const char* frame :
       {"docs_layout.html", "public/docs_i18n.html", "index.html", "404.html", "admin/layout.html", "admin/i18n.html",
        "admin/admin_page_hero.html", "dashboard/layout.html", "user/layout.html"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(kTemplateDir) / frame)) << frame;
}

TEST(TemplateSets, EveryPageParsesWithTheRealTree) {
  // The template folder is shared by the whole process, so it is set here and does not rely on an
  // earlier test.
  view::SetTemplateDir(kTemplateDir);
  int pagesSeen = 0;
  for (const auto& e : fs::recursive_directory_iterator(kTemplateDir)) {
    if (!e.is_regular_file() || e.path().extension() != ".html") continue;
    std::string rel = fs::relative(e.path(), kTemplateDir).generic_string();
    if (isSetMember(rel)) continue;
    ++pagesSeen;
    // Each page is loaded with the layer flag off and on, since a page may parse in one form and
    // fail in the other.
    for (bool layer : {false, true}) {
      view::LoadedSet set;
      Error err = view::LoadTemplateWithLayer(rel, layer, &set);
      EXPECT_TRUE(err.ok()) << rel << " layer=" << layer << ": " << err.message();
      // The set is looked into only after a successful load. A set can parse and still lack the
      // root template that rendering starts from, hence the second check.
      if (err.ok()) {
        EXPECT_TRUE(set.set->has(set.root)) << rel;
      }
    }
  }
  // Guards against a wrong folder or filter, with which the loop would find no pages and pass.
  EXPECT_GE(pagesSeen, 2);  // index.html and 404.html at least
}

// ---- rendering in both languages ----------------------------------------------

// Translates through one store per language whose default is that language,
// so that a missing text is never hidden by another language; records every
// key that has no text.
class RecordingTranslator : public view::Translator {
 public:
  // Creates the store for a language on first use and returns the same one afterwards. Rendering
  // needs this call first, because Translate does not create stores.
  i18n::I18n& store(const std::string& lang) {
    std::lock_guard lk(mu_);
    auto& s = stores_[lang];
    // The language is both the default and the sole entry of the list, so the store has no other
    // language to fall back on.
    if (!s) s = std::make_unique<i18n::I18n>(kLangDir, lang, std::vector<std::string>{lang});
    return *s;
  }
  std::string Translate(const std::string& lang, const std::string& key) const override {
    std::lock_guard lk(mu_);
    auto it = stores_.find(lang);
    // A language without a store returns the key itself, the same sign that a store gives for a
    // missing text, so both cases are recorded below.
    std::string text = it == stores_.end() ? key : it->second->Translate(lang, key);
    if (text == key) missing_.insert(lang + ": " + key);
    return text;
  }
  // Empties the record while reading it, so each render reports just its own gaps.
  std::set<std::string> takeMissing() {
    std::lock_guard lk(mu_);
    return std::exchange(missing_, {});
  }

 private:
  // Guards both maps. It is mutable, like missing_, because Translate is const but has to lock and
  // to record.
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<i18n::I18n>> stores_;
  mutable std::set<std::string> missing_;
};

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real tree plus probe pages for the three page frames.
    dir_ = fs::temp_directory_path() / ("look_tree_" + std::to_string(::getpid()));
    // Clears what a crashed run with the same process number may have left behind.
    fs::remove_all(dir_);
    // Works on a copy, as the probe pages must not end up in the repository's template folder.
    fs::copy(kTemplateDir, dir_, fs::copy_options::recursive);
    // A probe defines nothing but "content", so whatever else appears in the output comes from the
    // frame around it.
    for (const char* probe : {"admin/probe.html", "user/probe.html", "dashboard/probe.html"})
      ASSERT_TRUE(
          tv::fs::writeFileAtomic((dir_ / probe).string(), "{{define \"content\"}}<p id=\"probe\">probe</p>{{end}}")
              .ok());
    // Template folder and translator are shared by the process; TearDown has to put both back or
    // later tests would use a deleted folder.
    view::SetTemplateDir(dir_.string());
    tr_ = std::make_shared<RecordingTranslator>();
    view::SetTranslator(tr_);
  }
  void TearDown() override {
    // Removes the translator before the folder goes, and points the templates back at the real
    // tree.
    view::SetTranslator(nullptr);
    view::SetTemplateDir(kTemplateDir);
    fs::remove_all(dir_);
  }

  // Gives a page as a visitor sees it: no user, text logo, no language switch. Tests change single
  // fields after that, so each one shows what it depends on.
  static pages::TemplateData base(const std::string& pageKey, const std::string& lang) {
    pages::TemplateData d;
    d.CurrentPage = pageKey;
    // The code picks the texts and the tag goes into the html element; both derive from the same
    // language so that they cannot disagree.
    d.LangCode = lang;
    d.LangTag = i18n::LangToHTMLTag(lang);
    d.Year = 2026;
    d.Version = "3.55.4";
    d.SiteName = "Tolvex Docs";
    d.HomeTitle = "Tolvex Docs";
    d.HomeSubtitle = "Everything in one place";
    d.LogoType = d.UserLogoType = "text";
    d.LogoText = d.UserLogoText = "Tolvex";
    d.LogoIcon = d.UserLogoIcon = "bx-book";
    d.LogoIconColor = d.UserLogoIconColor = "#2563eb";
    d.LogoIconShape = d.UserLogoIconShape = "square";
    d.LogoIconSize = d.UserLogoIconSize = 28;
    d.LogoFontSize = d.UserLogoFontSize = 16;
    d.BrandName = "Tolvex";
    d.ProductName = "Tolvex";
    d.BrandURL = "https://tolvex.example/?utm_source=tolvex";
    d.FooterShowDevVersion = true;
    // Data starts as an empty map, not as a null value, so a test can add entries to it in place.
    d.Data = tv::Value(tv::Map{});
    return d;
  }

  // Group 1 is the administrators' group, any other number a plain member. Gid and GID are both
  // filled, as the template data carries the two spellings.
  static pages::UserInfoPtr user(int gid) {
    auto u = std::make_shared<pages::UserInfo>();
    u->UserID = 7;
    u->Username = "alice";
    u->DisplayName = "Alice";
    u->Gid = u->GID = gid;
    u->GroupName = gid == 1 ? "Administrators" : "Members";
    return u;
  }

  // Renders with the modules of the page key loaded; fails on an error or on
  // a text that the page's modules do not hold.
  std::string render(const std::string& page, const pages::TemplateData& d, const std::string& path) {
    i18n::I18n& s = tr_->store(d.LangCode);
    // Loads the modules that belong to this page key and path, which must happen before rendering.
    // A key that sits in some other module stays without a text and is reported below, although
    // the pack as a whole holds it.
    EXPECT_TRUE(s.EnsureModules(d.LangCode, i18n::ModulesForPage(d.CurrentPage, path)).ok());
    std::string out;
    Error err = view::RenderTemplate(out, page, d.toValue());
    EXPECT_TRUE(err.ok()) << page << " (" << d.LangCode << "): " << err.message();
    // Read after rendering, when all keys of the page have been asked for. Gaps are failures even
    // if the page itself rendered without an error.
    for (const auto& m : tr_->takeMissing())
      ADD_FAILURE() << page << " as " << d.CurrentPage << " has no text for " << m;
    return out;
  }

  // A plain substring search, so the expected parts must match the template's quotes, blanks and
  // attribute order exactly.
  static bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

  fs::path dir_;
  std::shared_ptr<RecordingTranslator> tr_;
};

// Each row is rendered in both languages, first as the frame sees a visitor, then with signed-in
// users of different groups, so the texts of each state get translated at least once.
TEST_F(Render, EveryFrameInBothLanguagesAndStates) {
  struct Case {
    const char* page;
    const char* key;
    const char* path;
    int gid;  // signed-in user's group, 0 for a visitor
  } cases[] = {
      {"index.html", "docs", "/", 0},
      {"index.html", "docs", "/", 1},
      {"404.html", "404", "/no/such/page", 0},
      {"404.html", "404", "/no/such/page", 4},
      {"admin/probe.html", "admin-users", "/admin/users", 1},
      {"user/probe.html", "user-profile", "/user/profile", 4},
      {"user/probe.html", "user-password", "/user/password", 4},
      {"dashboard/probe.html", "manage", "/dashboard", 4},
  };
  for (const char* lang : kPacks) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.page) + " " + c.key + " " + lang);
      pages::TemplateData d = base(c.key, lang);
      if (c.gid) d.User = user(c.gid);
      // The optional blocks are switched on, because a block that is not drawn would not ask for
      // its texts and their gaps would go unseen.
      d.LangSwitchEnabled = true;
      d.LanguageOptions = {{"en", "English", std::string(lang) == "en"},
                           {"zh-cn", "简体中文", std::string(lang) == "zh-cn"}};
      d.ShowFooterCompliance = d.ShowCookieConsent = true;
      d.ComplianceGDPRLink = "Data rights";
      d.CookieConsentTitle = "Cookies";
      d.FooterNavLinks = {{"help", "Help", "/help", false}};
      // The token and the counters belong to the admin frame, so they are set for admin page keys
      // alone.
      if (std::string(c.key).rfind("admin-", 0) == 0) {
        d.AdminCSRFToken = "0123abcd";
        d.AuditPendingCount = 2;
        d.NotifyTotalCount = 2;
      }
      std::string out = render(c.page, d, c.path);
      EXPECT_TRUE(has(out, "<html lang=\"" + i18n::LangToHTMLTag(lang) + "\"")) << out.substr(0, 200);
      EXPECT_TRUE(has(out, "/static/css/tolvex.css?v=")) << c.page;
      EXPECT_TRUE(has(out, "/static/js/tolvex.js?v=")) << c.page;
      EXPECT_TRUE(has(out, "/static/vendor/boxicons/css/boxicons.min.css?v=")) << c.page;
      EXPECT_TRUE(has(out, "id=\"tv-main\"")) << c.page;
      // Shows that the frame really includes the page's content and does not just render itself.
      if (std::string(c.page).find("probe") != std::string::npos) {
        EXPECT_TRUE(has(out, "<p id=\"probe\">probe</p>"));
      }
      // Compares with ==, so the check works in both directions: the link must be there for group
      // 1 and must be absent for members and visitors.
      EXPECT_EQ(has(out, "href=\"/admin\""), c.gid == 1) << c.page;
      if (c.gid) {
        EXPECT_TRUE(has(out, "href=\"/logout\"")) << c.page;
      }
    }
  }
}

TEST_F(Render, HomePageModesAndRestartNotice) {
  pages::TemplateData d = base("docs", "en");
  tv::Map data;
  data["HomePortal"] = true;
  // One directory has documents and a description, the other has neither, so the cards are drawn
  // with and without the optional parts.
  data["Directories"] = tv::Value::list({
      tv::Value::object({{"name", "Guide"},
                         {"url", "/guide"},
                         {"icon", "bx bx-folder"},
                         {"description", "Start here"},
                         {"doc_count", 3}}),
      tv::Value::object({{"name", "API"}, {"url", "/api-ref"}, {"icon", "bx bx-code"}, {"doc_count", 0}}),
  });
  data["NeedRestart"] = true;
  // The token is a text so that all its digits reach the attribute unchanged.
  data["NeedRestartToken"] = "1760000000000000000";
  data["NeedRestartTitle"] = "Restart <b>now</b>";
  data["NeedRestartBody"] = "Line one\n\nLine two";
  data["NeedRestartBtn"] = "Got it";
  d.Data = tv::Value(data);
  std::string out = render("index.html", d, "/");
  EXPECT_TRUE(has(out, "href=\"/guide\""));
  // The count is put into the translated text, here "{n} documents" with the 3 from doc_count.
  EXPECT_TRUE(has(out, "3 documents"));
  EXPECT_TRUE(has(out, "Start here"));
  EXPECT_TRUE(has(out, "data-tv-restart=\"1760000000000000000\""));
  // Title markup is shown as text; the line breaks of the body below stay as they are.
  EXPECT_TRUE(has(out, "Restart &lt;b&gt;now&lt;/b&gt;"));
  EXPECT_TRUE(has(out, "Line one\n\nLine two"));

  // Portal without directories, no notice.
  data.erase("Directories");
  // Changes to data reach the page only when d.Data is assigned again, as done on the next line.
  data["NeedRestart"] = false;
  d.Data = tv::Value(data);
  out = render("index.html", d, "/");
  EXPECT_FALSE(has(out, "data-tv-restart"));
  EXPECT_TRUE(has(out, "No documentation yet"));

  // Redirect mode without a document: the hint to the default directory.
  d = base("docs", "zh-cn");
  // The handler gives the browse link only for a known directory.
  d.Data = tv::Value::object({{"HomePortal", false},
                              {"ShowNavHint", true},
                              {"Directory", "doc"},
                              {"DefaultDirectory", "doc"},
                              {"BrowseURL", "/doc"}});
  out = render("index.html", d, "/");
  EXPECT_TRUE(has(out, "href=\"/doc\""));
  EXPECT_TRUE(has(out, "打开文档"));
  // Redirect mode draws the hint in place of the portal, so no directory card may be left.
  EXPECT_FALSE(has(out, "tv-dircard"));
}

TEST_F(Render, OutsideValuesAreEscaped) {
  pages::TemplateData d = base("404", "en");
  // In an attribute the quote and ">" would end the tag and let the script element start; in plain
  // text the "<" would do it. The name is used in both kinds of place.
  d.SiteName = "\"><script>alert(1)</script>";
  d.Data = tv::Value::object({{"ErrorPath", "/no/<b>such</b>"}});
  // The colour goes into a style, where escaping "<" is no help: a semicolon would be enough to
  // add another property.
  d.NavPublicAnnouncements = {{5, "Maintenance <i>tonight</i>", "red;background:url(javascript:x)"}};
  d.FooterNavLinks = {{"x", "Bad", "javascript:alert(1)", true}};
  d.ShowFooterCompliance = true;
  std::string out = render("404.html", d, "/no/such");
  // The absence of the raw text alone would also pass if the name were not drawn at all, so the
  // next check asks for the escaped form.
  EXPECT_FALSE(has(out, "<script>alert(1)"));
  EXPECT_TRUE(has(out, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(has(out, "<code>/no/&lt;b&gt;such&lt;/b&gt;</code>"));
  EXPECT_TRUE(has(out, "href=\"/announcements?id=5\""));
  EXPECT_TRUE(has(out, "Maintenance &lt;i&gt;tonight&lt;/i&gt;"));
  EXPECT_FALSE(has(out, "url(javascript"));
  EXPECT_FALSE(has(out, "href=\"javascript:"));
  // This is the filler that Go's html/template puts in place of a refused value; the renderer
  // follows that behaviour, so a refused link stays visible as a dead one.
  EXPECT_TRUE(has(out, "#ZgotmplZ"));

  d = base("docs", "en");
  d.Data = tv::Value::object(
      {{"TopNavLinks", tv::Value::list({tv::Value::object(
                           {{"Text", "Blog"}, {"URL", "https://blog.example/"}, {"Target", "_blank"}})})}});
  d.LogoIconColor = "#abcdef";
  out = render("index.html", d, "/");
  // Links that open a new window carry rel so that the opened page gets neither a handle to this
  // one nor its address.
  EXPECT_TRUE(has(out, "href=\"https://blog.example/\" target=\"_blank\" rel=\"noopener noreferrer\""));
  // A proper colour has to pass, which shows that the filter tested above does not simply drop all
  // colours.
  EXPECT_TRUE(has(out, "background-color: #abcdef"));

  // HideTopNavLinks hides the site links (the 404 page sets it).
  d.Data.asMap()["HideTopNavLinks"] = true;
  // Repeats the same page with just the one flag changed, so the missing link can have no other
  // cause.
  EXPECT_FALSE(has(render("index.html", d, "/"), "blog.example"));
}

TEST_F(Render, AdminFrameCarriesTheSecurityToken) {
  pages::TemplateData d = base("admin-users", "en");
  d.User = user(1);
  d.AdminCSRFToken = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  d.ReportPendingCount = 3;
  d.NotifyTotalCount = 3;
  d.Title = "Users";
  d.Data = tv::Value::object({{"Flash", "Saved <ok>"}, {"FlashType", "success"}});
  std::string out = render("admin/probe.html", d, "/admin/users");
  EXPECT_TRUE(has(out, "<meta name=\"csrf-token\" content=\"" + d.AdminCSRFToken + "\">"));
  // The current menu entry follows from the page key, "admin-users", and not from the title or the
  // path in the data.
  EXPECT_TRUE(has(out, "href=\"/admin/users\" aria-current=\"page\""));
  // The badge shows the total count, set to the same 3 as the pending reports.
  EXPECT_TRUE(has(out, "<span class=\"tv-badge tv-badge--alert\">3</span>"));
  // FlashType picks the class of the box, and the message is escaped like other values.
  EXPECT_TRUE(has(out, "tv-alert--success\" role=\"status\">Saved &lt;ok&gt;"));
  EXPECT_TRUE(has(out, "<h1 class=\"tv-pagehead__title\">Users</h1>"));
}

TEST_F(Render, LanguageSwitchLinks) {
  pages::TemplateData d = base("docs", "zh-cn");
  // The value is already escaped once and stands for /docs/a?x=1, the form in which the page
  // receives it.
  d.RequestPath = "%2Fdocs%2Fa%3Fx%3D1";
  std::string out = render("index.html", d, "/");
  // Off by default in base(), so the picker and its links must not be drawn at all.
  EXPECT_FALSE(has(out, "/locale/"));  // switching off: no picker

  d.LangSwitchEnabled = true;
  // The last field marks the current language, which is checked through aria-current below.
  d.LanguageOptions = {{"en", "英语", false}, {"zh-cn", "简体中文", true}};
  out = render("index.html", d, "/");
  // The path arrives escaped once and is escaped again inside the query, as
  // the switch route unescapes it a second time.
  EXPECT_TRUE(has(out, "href=\"/locale/en?redirect=%252Fdocs%252Fa%253Fx%253D1\""));
  EXPECT_TRUE(has(out, "src=\"/language/zh-cn/flag.svg\""));
  EXPECT_TRUE(has(out, "aria-current=\"true\""));
}

TEST_F(Render, UserAreaLogoOnUserPages) {
  pages::TemplateData d = base("user-dashboard", "en");
  d.User = user(4);
  // User pages have their own logo fields. The public logo gets a text found nowhere else, so its
  // absence proves that the frame did not take the public set.
  d.UserLogoType = "image";
  d.UserLogoURL = "/cache/logo/user_logo.png";
  d.UserLogoText = "Tolvex";
  d.LogoText = "PublicSiteLogo";
  std::string out = render("user/probe.html", d, "/user");
  EXPECT_TRUE(has(out, "src=\"/cache/logo/user_logo.png\""));
  EXPECT_FALSE(has(out, "PublicSiteLogo"));
  // The key "user-dashboard" marks the /user entry as current.
  EXPECT_TRUE(has(out, "href=\"/user\" aria-current=\"page\""));
}

}  // namespace
}  // namespace tv
