// The database statements of two writer requests, counted in the test's own
// process: the real start-up and route table on the test MariaDB, each
// request handed to the handler on this thread as the server does it. The
// cache rebuild of a writer who owns nothing in a category of many
// documents costs a handful; a save of a text with thousands of links to
// other Markdown files costs a bounded number, however many links.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "db/database.h"
#include "docs/html_cache.h"
#include "docs/publicid.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace {

struct Counted {
  tv::Value reply;
  uint64_t statements = 0;
};

class WriterStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("writerstatements");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    seed();
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
  }

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) {
    return tvtest::insertRow(*mysql_->db(), sql, args);
  }

  // A writer of the registered group with a session cookie.
  std::string writer(const std::string& name) {
    int64_t id =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "(?, ?, 'x', ?, 4, 1, 1714552200)",
            {name, name, name + "@example.com"});
    ids_[name] = id;
    return tvtest::sessionCookie(*mysql_->db(), id, name);
  }

  void seed() {
    dir_ =
        run("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
            "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ =
        run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
            "('Guide', 'guide', 0, ?, 1)",
            {dir_});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, dir_});
  }

  Counted send(const std::string& target, const std::string& cookie, const std::string& contentType, std::string body) {
    tv::http::Request r = tv::pages::testing::makeRequest(
        "POST", target,
        {{"Host", "docs.test"}, {"Content-Type", contentType}, {"Accept-Language", "en"}, {"Cookie", cookie}});
    r.body = std::move(body);
    tvtest::Exchange e = site_->serve(std::move(r));
    Counted c;
    c.statements = e.statements;
    EXPECT_TRUE(tv::json::parse(e.reply.body(), c.reply)) << e.reply.body().substr(0, 300);
    return c;
  }

  size_t cacheFiles() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(site_->dir() + "/cache/doc_html", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file();
    return n;
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t dir_ = 0, project_ = 0;
  std::map<std::string, int64_t> ids_;
};

// 600 documents of other writers in the category: the rebuild of one who
// owns none of them converts nothing and costs a few statements.
TEST_F(WriterStatements, ARebuildByAWriterWhoOwnsNothingCostsAFewStatements) {
  const std::string ann = writer("ann");
  const std::string cara = writer("cara");
  for (int i = 0; i < 600; ++i)
    run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id) "
        "VALUES (?, 't', ?, '# Doc', 'h', ?, 1, ?)",
        {project_, "guide/d" + std::to_string(i), i % 2, ids_["ann"]});
  (void)ann;
  Counted c = send("/user/document_upload_cache_sync", cara, "application/x-www-form-urlencoded",
                   "project_id=" + std::to_string(project_));
  ASSERT_EQ(c.reply.get("success"), tv::Value(true)) << tv::json::encode(c.reply);
  EXPECT_EQ(c.reply.get("data").get("synced_count"), tv::Value(0));
  RecordProperty("statements", std::to_string(c.statements));
  EXPECT_LE(c.statements, 15u);
  EXPECT_EQ(cacheFiles(), 0u);
}

// A save of 5,000 links to distinct Markdown files (70 KB) costs a bounded
// number of statements, and the links that name published documents are
// rewritten on its page.
TEST_F(WriterStatements, ASaveWithThousandsOfLinksCostsABoundedNumberOfStatements) {
  const std::string ann = writer("ann");
  const int64_t seven =
      run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id) "
          "VALUES (?, 'n7', 'guide/n7', '# Seven', 'h', 1, 1, ?)",
          {project_, ids_["ann"]});
  std::string md = "# Links\n\n";
  for (int i = 0; i < 5000; i++) md += "[a](n" + std::to_string(i) + ".md)\n";
  RecordProperty("bytes", std::to_string(md.size()));
  tv::Value body = tv::Value::object({{"project_id", project_},
                                      {"directory_id", dir_},
                                      {"title", "Links"},
                                      {"content", md},
                                      {"file_path", "links.md"},
                                      {"action", "publish"}});
  Counted c = send("/user/document_save", ann, "application/json", tv::json::encode(body));
  ASSERT_EQ(c.reply.get("success"), tv::Value(true)) << tv::json::encode(c.reply).substr(0, 300);
  RecordProperty("statements", std::to_string(c.statements));
  EXPECT_LE(c.statements, 50u);
  // The cache the save wrote holds the rewritten link.
  auto id = mysql_->db()->GetOnePrepared("SELECT id FROM tv_documents WHERE slug = 'guide/links'");
  ASSERT_TRUE(id.ok()) << id.err.message();
  std::string html;
  ASSERT_TRUE(tv::fs::readFile(tv::docs::docHTMLCacheHTMLPath(tv::toInt64(id.value)), html).ok());
  EXPECT_NE(html.find("href=\"/guide/" + tv::docs::EncodeID(seven) + "/n7\""), std::string::npos);
  EXPECT_NE(html.find("href=\"n8.md\""), std::string::npos);
}

}  // namespace
