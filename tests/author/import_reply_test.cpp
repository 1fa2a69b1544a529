// What an import's reply waits for, in the test's own process: the real
// start-up and route table on the test MariaDB, each request handed to the
// handler on this thread as the server does it. The reply comes before any
// cache file is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "author/cache_sync.h"
#include "base/json.h"
#include "db/database.h"
#include "docs/html_cache.h"
#include "http/request.h"
#include "http/response.h"
#include "import_form.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace {

class ImportReply : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("importreply");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    seed();
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
  }
  void TearDown() override {
    // The cache files queued are written in the site's folder, before it goes.
    if (site_) {
      EXPECT_TRUE(tv::author::awaitLaterHTMLCaches(std::chrono::seconds(60)));
    }
  }

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) {
    return tvtest::insertRow(*mysql_->db(), sql, args);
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
    writer_ =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "('ann', 'Ann', 'x', 'ann@example.com', 4, 1, 1714552200)");
    cookie_ = tvtest::sessionCookie(*mysql_->db(), writer_, "ann");
  }

  tv::Value send(const std::string& target, const std::string& contentType, std::string body) {
    tv::http::Request r = tv::pages::testing::makeRequest(
        "POST", target,
        {{"Host", "docs.test"}, {"Content-Type", contentType}, {"Accept-Language", "en"}, {"Cookie", cookie_}});
    r.body = std::move(body);
    tvtest::Exchange e = site_->serve(std::move(r));
    tv::Value reply;
    EXPECT_TRUE(tv::json::parse(e.reply.body(), reply)) << e.reply.body().substr(0, 300);
    return reply;
  }

  // One import request of the files (path, text) as drafts, in the batch
  // when one is given.
  tv::Value import(const std::vector<std::pair<std::string, std::string>>& files, const std::string& batch = "") {
    std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(project_)}, {"action", "", "draft"}};
    if (!batch.empty()) parts.push_back({"batch", "", batch});
    for (const auto& [path, text] : files) {
      parts.push_back({"paths", "", path});
      parts.push_back({"files", std::filesystem::path(path).filename().string(), text});
    }
    const std::string boundary = "----tvimportreplyQ3n8";
    return send("/user/document_upload", "multipart/form-data; boundary=" + boundary,
                tvtest::multipartBody(parts, boundary));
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
  int64_t dir_ = 0, project_ = 0, writer_ = 0;
  std::string cookie_;
};

// With the thread that writes the cache files held, the import of 40 files
// answers with all 40 stored and not one cache file written: the reply
// waits for the commit alone. Let go, the thread writes every file's entry.
TEST_F(ImportReply, TheReplyIsWrittenBeforeAnyCacheFile) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) files.emplace_back("f" + std::to_string(i) + ".md", "# Page " + std::to_string(i));
  tv::Value reply;
  {
    tv::author::LaterHTMLCachesHeld held;
    reply = import(files);
    ASSERT_EQ(reply.get("data").get("success_count"), tv::Value(40)) << tv::json::encode(reply).substr(0, 300);
    EXPECT_EQ(cacheFiles(), 0u) << "no cache file before the reply";
    EXPECT_EQ(tv::author::laterHTMLCachesQueued(), 40u);
  }
  ASSERT_TRUE(tv::author::awaitLaterHTMLCaches(std::chrono::seconds(60)));
  auto stored = mysql_->db()->GetAllPrepared("SELECT id, file_hash FROM tv_documents WHERE project_id = ?", {project_});
  ASSERT_TRUE(stored.ok()) << stored.err.message();
  ASSERT_EQ(stored.value.size(), 40u);
  for (const auto& row : stored.value) {
    EXPECT_TRUE(tv::docs::documentHTMLCacheCurrent(tv::toInt64(row.at("id")), row.at("file_hash").text(),
                                                   site_->dir() + "/cache/doc_html"))
        << row.at("id").text();
  }
}

}  // namespace
