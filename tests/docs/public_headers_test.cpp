// What the public answers tell crawlers and shared caches, through the real
// start-up and route table in the test's own process on the test MariaDB:
// robots.txt read by the longest-match rule crawlers apply, the noindex of
// an address with nothing to read, and the Vary header of a page whose
// language was negotiated (with the language switch on and off, first
// answers and kept repeats alike).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docs/publicid.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace {

bool holds(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A robots.txt group's rules as a crawler that follows RFC 9309 applies
// them: the rule whose path matches with the most octets decides, Allow on
// a tie; "*" matches any run and a final "$" the end; no match allows.
class RobotsRules {
 public:
  explicit RobotsRules(const std::string& text) {
    bool ours = false;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == "user-agent") ours = value == "*";
      else if (ours && (key == "allow" || key == "disallow") && !value.empty())
        rules_.push_back({key == "allow", value});
    }
  }

  bool allows(std::string_view target) const {
    int best = -1;
    bool allow = true;
    for (const Rule& r : rules_) {
      if (!matches(r.pattern, target)) continue;
      const int length = static_cast<int>(r.pattern.size());
      if (length > best || (length == best && r.allow)) {
        best = length;
        allow = r.allow;
      }
    }
    return allow;
  }
  size_t size() const { return rules_.size(); }

 private:
  struct Rule {
    bool allow;
    std::string pattern;
  };
  static bool matches(std::string_view pattern, std::string_view target) {
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    std::function<bool(size_t, size_t)> from = [&](size_t i, size_t j) -> bool {
      if (i == pattern.size()) return !anchored || j == target.size();
      if (pattern[i] == '*') {
        for (size_t k = j; k <= target.size(); ++k)
          if (from(i + 1, k)) return true;
        return false;
      }
      return j < target.size() && pattern[i] == target[j] && from(i + 1, j + 1);
    };
    return from(0, 0);
  }
  std::vector<Rule> rules_;
};

TEST(RobotsRulesInTheTest, FollowLongestMatch) {
  RobotsRules rules(
      "User-agent: other\nDisallow: /\n\nUser-agent: *\nAllow: /\nDisallow: /a$\nDisallow: /a/\n"
      "Disallow: /p*q\nAllow: /a/open\n");
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {{"/", true},       {"/a", false},    {"/ab", true},    {"/a/", false}, {"/a/x", false},
               {"/a/open", true}, {"/pxxq", false}, {"/pq/z", false}, {"/px", true},  {"/a?x", true}};
  for (const Case& c : cases) EXPECT_EQ(rules.allows(c.target), c.allowed) << c.target;
}

class PublicHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("publicheaders");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    guide_ = directory("guide", "User Guide");
    intro_ = doc(guide_, "Intro", "guide/intro", 1);
    draft_ = doc(guide_, "Later", "guide/later", 0);
    recycled_ = doc(guide_, "Gone", "guide/gone", -1);
    doc(guide_, "Step one", "guide/setup/step-one", 1);
  }

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) {
    return tvtest::insertRow(*mysql_->db(), sql, args);
  }
  // A root directory with its site project; the project's id.
  int64_t directory(const std::string& prefix, const std::string& name) {
    int64_t dir =
        run("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, "
            "is_default, status) VALUES (0, ?, ?, ?, 1, 1, 0, 1)",
            {prefix, prefix, name});
    int64_t project =
        run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
            "(?, ?, 0, ?, 1)",
            {name, prefix, dir});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    return project;
  }
  int64_t doc(int64_t project, const std::string& title, const std::string& slug, int status) {
    return run(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, 1714552200, 1714552200, 1714552200)",
        {project, title, slug, "# " + title + "\n\nText.\n", status});
  }

  void start(bool languageSwitch) {
    site_.reset();
    tvtest::InProcessSite::Options options;
    options.files = {{"cache/site_settings.json",
                      std::string(R"({"language": {"default": "en", "available": ["en", "zh-cn"], "enable_switch": )") +
                          (languageSwitch ? "true" : "false") + "}}"}};
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config(), options);
  }

  // The answer to GET target (headers added in order), through the
  // outermost table of kept pages first as the server's road does.
  tv::http::ResponseWriter get(const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    tv::http::Request r = tv::pages::testing::makeRequest("GET", target, {{"Host", "docs.test"}});
    for (const auto& [k, v] : headers) r.header.add(k, v);
    return site_->serve(std::move(r), /*keptPagesFirst=*/true).reply;
  }

  std::string docURL(int64_t id, const std::string& name) { return "/guide/" + tv::docs::EncodeID(id) + "/" + name; }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t guide_ = 0, intro_ = 0, draft_ = 0, recycled_ = 0;
};

// Categories named like the console, user-centre and installer routes stay
// open to crawlers; the routes themselves, below them and with a query, are
// closed.
TEST_F(PublicHeaders, RobotsClosesTheRoutesAndNotCategoriesNamedLikeThem) {
  const char* categories[] = {"administration", "users", "installation", "user-guide", "admin-guide", "installing"};
  for (const char* name : categories) doc(directory(name, name), "Start", std::string(name) + "/start", 1);
  start(false);
  tv::http::ResponseWriter robots = get("/robots.txt");
  ASSERT_EQ(robots.status(), 200);
  RobotsRules rules(robots.body());
  ASSERT_GT(rules.size(), 9u) << robots.body();
  for (const char* name : categories) {
    const std::string root = std::string("/") + name;
    tv::http::ResponseWriter page = get(root);
    EXPECT_EQ(page.status(), 200) << root;
    for (const std::string& target : {root, root + "/start", root + "?lang=en"})
      EXPECT_TRUE(rules.allows(target)) << target << "\n" << robots.body();
  }
  for (const char* target : {"/admin", "/admin/", "/admin/documents", "/admin?mod=x", "/user", "/user/",
                             "/user?mod=profile", "/install", "/install/", "/install?step=2", "/api/search"})
    EXPECT_FALSE(rules.allows(target)) << target << "\n" << robots.body();
}

// An address that names a document readers cannot see answers the
// no-document page kept out of indexes; pages with something to read, a
// category's landing page and a folder's page among them, are indexable
// and carry their own name as title and top heading.
TEST_F(PublicHeaders, NothingToReadIsNotIndexed) {
  start(false);
  const std::string noindex = "<meta name=\"robots\" content=\"noindex\">";
  struct Case {
    std::string target;
    bool indexed;
    std::string title, h1;  // "" for no check
  } cases[] = {
      // (The document's own text may hold headings of any level.)
      {docURL(intro_, "intro"), true, "<title>Intro - ", ""},
      {"/guide", true, "<title>User Guide - ", "User Guide"},
      {"/guide/setup", true, "<title>setup - User Guide - ", "setup"},
      {"/", true, "", ""},
      {docURL(draft_, "later"), false, "<title>Nothing to read here yet - ", "Nothing to read here yet"},
      {docURL(recycled_, "gone"), false, "", ""},
      {docURL(987654, "never"), false, "", ""},
      {"/guide/no/such/page", false, "", ""},
  };
  for (const Case& c : cases) {
    tv::http::ResponseWriter page = get(c.target);
    EXPECT_EQ(page.status(), 200) << c.target;
    EXPECT_EQ(holds(page.body(), noindex), !c.indexed) << c.target;
    EXPECT_EQ(page.header().get("X-Robots-Tag"), c.indexed ? "" : "noindex") << c.target;
    if (!c.title.empty()) {
      EXPECT_TRUE(holds(page.body(), c.title)) << c.target;
    }
    if (!c.h1.empty()) {
      const std::string& b = page.body();
      size_t open = b.find("<h1");
      ASSERT_NE(open, std::string::npos) << c.target;
      EXPECT_EQ(b.find("<h1", open + 1), std::string::npos) << c.target << ": one h1";
      size_t start = b.find('>', open) + 1;
      EXPECT_EQ(b.substr(start, b.find("</h1>", start) - start), c.h1) << c.target;
    }
  }
}

// With the switch on a page says which request headers chose its language;
// a repeat answered from the kept pages says the same, and requests that
// reach one language by different headers are not handed each other's
// answer. With the switch off, or the language chosen by the query, a page
// varies by its cookies alone: it reads the session, and a signed-in
// reader's page is another.
TEST_F(PublicHeaders, VaryNamesWhatChoseTheLanguage) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Headers headers;
    std::string vary;  // with the switch on
    std::string lang;
  } cases[] = {
      {"", {}, "Accept-Language, Cookie", "en"},
      {"", {{"Accept-Language", "zh-CN,zh;q=0.9"}}, "Accept-Language, Cookie", "zh-CN"},
      {"", {{"Cookie", "lang=zh-cn"}}, "Cookie", "zh-CN"},
      {"", {{"Cookie", "lang=zh-cn"}, {"Accept-Language", "en"}}, "Cookie", "zh-CN"},
      {"", {{"Cookie", "lang=xx"}, {"Accept-Language", "zh-CN"}}, "Accept-Language, Cookie", "zh-CN"},
      {"lang=zh-cn", {{"Cookie", "lang=en"}}, "", "zh-CN"},
      {"lang=xx", {}, "Accept-Language, Cookie", "en"},
  };
  for (bool on : {true, false}) {
    start(on);
    for (const std::string& path : {docURL(intro_, "intro"), std::string("/search"), std::string("/guide")}) {
      // Twice each, the second from the kept pages where they keep it.
      for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
          const std::string target = path + (c.query.empty() ? "" : (holds(path, "?") ? "&" : "?") + c.query);
          tv::http::ResponseWriter page = get(target, c.headers);
          const std::string where = target + (c.headers.empty() ? "" : " " + c.headers[0].second) +
                                    (on ? " (switch on)" : " (switch off)") + " round " + std::to_string(round);
          ASSERT_EQ(page.status(), 200) << where;
          std::vector<std::string> vary = page.header().values("Vary");
          const std::string expected = on && !c.vary.empty() ? c.vary : "Cookie";
          EXPECT_EQ(vary, std::vector<std::string>{expected}) << where;
          const std::string lang = on ? c.lang : "en";
          EXPECT_TRUE(holds(page.body(), "<html lang=\"" + lang + "\"")) << where;
        }
      }
    }
  }
}

}  // namespace
