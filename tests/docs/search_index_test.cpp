// The document search over its index, in the test's own process (the real
// start-up and route table on the test MariaDB, each request handed to the
// handler on this thread): what a reader's words find on a small site of
// English and Chinese pages, documents that leave and enter the index after
// an announced change (the builder awaited as an event), a failed build
// answered as a failure, and the work a search and a change cost on a
// larger site, counted in statements and documents read.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/url.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/search_index.h"
#include "docs/search_site.h"
#include "pages/pages_fixture.h"
#include "site/reader_visibility.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/wait_for.h"

namespace searchindex {
namespace {

using tvtest::insertRow;

class SearchIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("search");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    seed(*mysql_->db());
  }
  void TearDown() override {
    site_.reset();
    mysql_.reset();
  }

  void seed(tv::db::Database& d) {
    int64_t shown = insertRow(d,
                              "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, "
                              "is_default, status) VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1, 1)");
    int64_t hidden = insertRow(d,
                               "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, "
                               "is_default, status) VALUES (0, 'vault', 'vault', 'Vault', 2, 0, 0, 1)");
    guide_ = insertRow(d,
                       "INSERT INTO tv_projects (name, slug, category_type, directory_id, status, audit_status) "
                       "VALUES ('Guide', 'guide', 0, ?, 1, 1)",
                       {shown});
    vault_ = insertRow(d,
                       "INSERT INTO tv_projects (name, slug, category_type, directory_id, status, audit_status) "
                       "VALUES ('Vault', 'vault', 0, ?, 1, 1)",
                       {hidden});
    closed_ =
        insertRow(d, "INSERT INTO tv_projects (name, slug, category_type, status) VALUES ('Closed', 'closed', 0, 0)");
    insertRow(d, "UPDATE tv_directories SET project_id = ? WHERE id = ?", {guide_, shown});
    insertRow(d, "UPDATE tv_directories SET project_id = ? WHERE id = ?", {vault_, hidden});
    insertRow(d, "INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '1')");
  }
  int64_t doc(int64_t project, const std::string& title, const std::string& slug, const std::string& md, int status = 1,
              int audit = 1) {
    return insertRow(*mysql_->db(),
                     "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, "
                     "published_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1714552200, 1714552200, "
                     "1714552200)",
                     {project, title, slug, md, status, audit});
  }
  void start() {
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
    // The first build; its time only bounds a hang on a loaded machine.
    ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(5)));
  }
  struct Answer {
    bool success = false;
    std::string message;
    std::set<std::string> slugs;
    size_t hits = 0;
    bool more = false;
    uint64_t statements = 0;
  };
  Answer search(const std::string& words, int limit = 100) {
    tvtest::search::Answer got = tvtest::search::searchOn(*site_, words, limit);
    return {got.success,      got.message, std::set<std::string>(got.slugs.begin(), got.slugs.end()),
            got.slugs.size(), got.more,    got.statements};
  }
  // Writes through the database, then announces it as the server's writes do.
  void write(const std::string& sql, const tv::db::Args& args, tv::docs::DocumentState before,
             tv::docs::DocumentState now) {
    insertRow(*mysql_->db(), sql, args);
    tv::docs::announceDocumentWrite(&before, now);
    ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(1)));
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t guide_ = 0, vault_ = 0, closed_ = 0;
};

TEST_F(SearchIndex, AReadersWordsFindEveryPageThatShowsThemInEitherLanguage) {
  doc(guide_, "Install guide", "guide/install",
      "Read the install guide before you start. The server needs a database.");
  doc(guide_, "Upgrading", "guide/upgrade", "How to upgrade the server safely, step by step.");
  doc(guide_, "Disk usage", "guide/disk", "Keep usage below 80% of the disk, with +- 5% to spare.");
  doc(guide_, "集群概览", "guide/cluster", "每个节点运行一个代理。集群中的节点由控制平面管理。");
  doc(guide_, "服务发现", "guide/service", "服务通过标签选择一组容器。本节介绍调度，点击下一页继续。");
  doc(guide_, "部署", "guide/deploy", "使用Docker容器部署应用。");
  // The English original kept in a comment is not what a reader sees.
  doc(guide_, "翻译页面", "guide/translated",
      "这是翻译后的页面。\n<!--\nInstall guide: read the install guide. English original.\n-->\n");
  doc(guide_, "Markup", "guide/markup",
      "<div class=\"zebrafish\">Shown words</div>\n\n```\n<!-- kept in code -->\n```\n");
  // Never found: a hidden directory, a draft, one in review, a closed project.
  doc(vault_, "Install secrets", "vault/install", "The install guide of the vault.");
  doc(guide_, "Install draft", "guide/draft", "The install guide, a draft.", 0, 1);
  doc(guide_, "Install review", "guide/review", "The install guide, in review.", 1, 0);
  doc(closed_, "Install closed", "closed/install", "The install guide, closed.");
  start();

  using Slugs = std::set<std::string>;
  struct Case {
    const char* words;
    Slugs found;
  } cases[] = {
      {"install", {"guide/install"}},
      {"the install guide", {"guide/install"}},  // a stop word is a word like any other
      {"INSTALL Guide", {"guide/install"}},
      {"inst", {"guide/install"}},  // every word a prefix
      {"\"install guide\"", {"guide/install"}},
      {"install -guide", {"guide/install"}},
      {"server", {"guide/install", "guide/upgrade"}},
      {"节点", {"guide/cluster"}},  // inside sentences, two characters
      {"节", {"guide/cluster", "guide/service"}},
      {"控制平面", {"guide/cluster"}},
      {"节点 代理", {"guide/cluster"}},
      {"容器", {"guide/service", "guide/deploy"}},
      {"Docker容器", {"guide/deploy"}},
      {"docker", {"guide/deploy"}},
      {"80%", {"guide/disk"}},
      {"kept in code", {"guide/markup"}},
      {"shown", {"guide/markup"}},
      // Nothing any reader sees holds these.
      {"english original", {}},
      {"zebrafish", {}},
      {"data-base", {}},
      // Punctuation and the index's own syntax are plain text.
      {"%", {}},
      {"+-", {}},
      {"\"", {}},
      {"title:install", {}},
      {"NEAR(install guide)", {}},
      {"install*", {"guide/install"}},
      {"(install) OR nothing", {}},
  };
  for (const Case& c : cases) {
    Answer a = search(c.words);
    EXPECT_TRUE(a.success) << c.words << ": " << a.message;
    EXPECT_EQ(a.slugs, c.found) << c.words;
  }
  // A title weighs more than a mention.
  tvtest::Exchange e = site_->serve(tv::pages::testing::makeRequest("GET", "/api/search?q=upgrade+server", {}));
  tv::Value v;
  ASSERT_TRUE(tv::json::parse(e.reply.body(), v));
  EXPECT_EQ(v.get("data").get("results").at(0).get("slug").text(), "guide/upgrade");
  // A text past the bound is refused, not cut.
  EXPECT_EQ(search(std::string(600, 'a')).message, "Search query is too long");
}

TEST_F(SearchIndex, ADocumentLeavesAndEntersTheIndexAfterItsAnnouncedChange) {
  int64_t page = doc(guide_, "Upgrading", "guide/upgrade", "How to upgrade the server.");
  start();
  ASSERT_EQ(search("quokka").slugs, std::set<std::string>{});
  const int64_t now = tv::clock::nowUnix();
  const tv::docs::DocumentState published{1, 1};

  // Its new words are found, its old ones no longer.
  write("UPDATE tv_documents SET content_md = 'Quokka habits.', updated_at = ? WHERE id = ?", {now, page}, published,
        published);
  EXPECT_EQ(search("quokka").slugs, std::set<std::string>{"guide/upgrade"});
  EXPECT_EQ(search("server").slugs, std::set<std::string>{});

  // Withdrawn, it leaves the index itself (not only the answer).
  write("UPDATE tv_documents SET status = 0, updated_at = ? WHERE id = ?", {now, page}, published, {0, 1});
  auto ids = tv::docs::searchIndexMatch(tv::db::GetDB(), "quokka", tv::site::readerRule(tv::db::GetDB()), 0, 10);
  ASSERT_TRUE(ids.ok()) << ids.err.message();
  EXPECT_TRUE(ids.value.empty());

  // Published again and a new page: both found.
  write("UPDATE tv_documents SET status = 1, updated_at = ? WHERE id = ?", {now, page}, {0, 1}, published);
  int64_t fresh = doc(guide_, "Quokka care", "guide/care", "Feeding them.");
  write("UPDATE tv_documents SET updated_at = ? WHERE id = ?", {now, fresh}, {0, 0}, published);
  EXPECT_EQ(search("quokka").slugs, (std::set<std::string>{"guide/upgrade", "guide/care"}));
}

TEST_F(SearchIndex, AFailedBuildIsAFailureAndTheIndexComesBack) {
  doc(guide_, "Upgrading", "guide/upgrade", "How to upgrade the server.");
  // The documents cannot be read when the site starts.
  insertRow(*mysql_->db(), "RENAME TABLE tv_documents TO tv_documents_away");
  site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
  Answer a = search("server");
  EXPECT_FALSE(a.success) << "a search that could not run is never an empty list";
  EXPECT_EQ(a.message, "Search failed");

  insertRow(*mysql_->db(), "RENAME TABLE tv_documents_away TO tv_documents");
  // A failed search asks for another build; the next ones find the page.
  ASSERT_TRUE(tvtest::waitUntil("the index to be built", [&] { return search("server").success; }));
  EXPECT_EQ(search("server").slugs, std::set<std::string>{"guide/upgrade"});
}

// A site of a few thousand pages: a common word answers from the index
// with the statements a small site's search costs, every Chinese page that
// holds a word is found, and a change costs the builder the changed page
// alone.
TEST_F(SearchIndex, ASearchAndAChangeCostTheSameOnALargerSite) {
  int64_t one = doc(guide_, "Configuration", "guide/one", "The configuration of the server.");
  start();
  Answer small = search("configuration");
  ASSERT_TRUE(small.success) << small.message;
  ASSERT_EQ(small.hits, 1u);
  site_.reset();

  // 3,000 English pages holding the common word, 230 Chinese pages with 节点
  // inside a sentence and 60 with both characters apart.
  auto bulk = [&](int n, const std::string& prefix, const std::string& text) {
    for (int from = 0; from < n; from += 500) {
      std::string sql =
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, updated_at) VALUES ";
      tv::db::Args args;
      for (int i = from; i < std::min(n, from + 500); ++i) {
        sql += std::string(i > from ? "," : "") + "(?, ?, ?, ?, 1, 1, 1714552200)";
        args.insert(args.end(), {tv::Value(guide_), tv::Value(prefix + std::to_string(i)),
                                 tv::Value("guide/" + prefix + std::to_string(i)), tv::Value(text)});
      }
      insertRow(*mysql_->db(), sql, args);
    }
  };
  bulk(3000, "en", "Every configuration option of the server, in the install guide.");
  bulk(230, "zh", "集群中的每个节点运行一个代理。");
  bulk(60, "apart", "本节介绍调度，点击下一页。");
  start();

  Answer large = search("configuration", 20);
  ASSERT_TRUE(large.success) << large.message;
  EXPECT_EQ(large.hits, 20u);
  EXPECT_TRUE(large.more);
  EXPECT_EQ(large.statements, small.statements) << "a common word costs what a rare one does";
  auto zh = tv::docs::searchIndexMatch(tv::db::GetDB(), "节点", tv::site::readerRule(tv::db::GetDB()), 0, 1000);
  ASSERT_TRUE(zh.ok()) << zh.err.message();
  EXPECT_EQ(zh.value.size(), 230u);

  // One changed page: the builder compares stamps and reads that page alone.
  tv::docs::SearchIndexWork before = tv::docs::searchIndexWork();
  write("UPDATE tv_documents SET content_md = 'A wombat.', updated_at = ? WHERE id = ?", {tv::clock::nowUnix(), one},
        {1, 1}, {1, 1});
  tv::docs::SearchIndexWork after = tv::docs::searchIndexWork();
  EXPECT_LE(after.textsRead - before.textsRead, 1u);
  EXPECT_LE(after.statements - before.statements, 2u) << "the stamps and one read of texts";
  EXPECT_EQ(search("wombat").slugs, std::set<std::string>{"guide/one"});
}

}  // namespace
}  // namespace searchindex
