// The database statements an import costs, counted in the test's own
// process: the real start-up and route table on the test MariaDB, the
// multipart request handed to the handler on this thread the way the server
// does it. Many files of one name cost a few statements each, however many
// numbered paths are taken already.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/routes.h"
#include "app/startup.h"
#include "base/crypto.h"
#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/server_harness.h"
#include "support/site_fixture.h"

namespace {

struct Upload {
  tv::Value reply;
  uint64_t statements = 0;
};

class ImportStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("importstatements");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    seed();
    cwd_ = std::filesystem::current_path();
    work_ = std::make_unique<tvtest::TestServer>();  // only its working directory
    work_->writeConfig("\"database\": " + tv::json::encode(tvtest::databaseConfig(mysql_->config())) +
                       ", \"admin\": {\"username\": \"siteadmin\"}");
    work_->markInstalled();
    std::filesystem::current_path(work_->dir());
    tv::app::StartNormalServices();
    handler_ = tv::app::BuildHandler();
  }

  void TearDown() override {
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    tv::db::SetDB(nullptr);
  }

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = mysql_->db()->InsertPrepared(sql, args);
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
    return r.value;
  }

  void seed() {
    int64_t dir = run(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ = run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
                   "('Guide', 'guide', 0, ?, 1)",
                   {dir});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, dir});
    int64_t admin = run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
                        "('siteadmin', 'Site Admin', 'x', 'admin@example.com', 1, 1, 1714552200)");
    std::string token = tv::crypto::randomHex(22);
    auto up = mysql_->db()->UpdatePrepared("UPDATE tv_users SET login_token = ?, token_expire_at = ? WHERE userid = ?",
                                           {tv::crypto::sha256Hex(token), int64_t{4102444800}, admin});
    EXPECT_TRUE(up.ok()) << up.err.message();
    cookie_ = "qm_token=" + token + "; qm_uid=" + std::to_string(admin) + "; qm_uname=siteadmin";
  }

  // One import of count files named name.md, each its own short text.
  Upload importFiles(int count, const std::string& name) {
    const std::string boundary = "----tvstatements4sKz0Wq";
    std::string body;
    auto part = [&](const std::string& field, const std::string& filename, const std::string& content) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
      if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: text/markdown";
      body += "\r\n\r\n" + content + "\r\n";
    };
    part("project_id", "", std::to_string(project_));
    part("action", "", "draft");
    for (int i = 0; i < count; ++i) part("files", name + ".md", "# Part " + std::to_string(i) + "\n\nText.\n");
    body += "--" + boundary + "--\r\n";

    tv::http::Request r = tv::pages::testing::makeRequest(
        "POST", "/user/document_upload",
        {{"Host", "docs.test"}, {"Content-Type", "multipart/form-data; boundary=" + boundary},
         {"Accept-Language", "en"}, {"Cookie", cookie_}});
    r.remoteAddr = "127.0.0.1:40000";
    r.body = std::move(body);
    tv::http::ResponseWriter w;
    const uint64_t before = tv::db::statementsOnThisThread();
    handler_(w, r);
    Upload u;
    u.statements = tv::db::statementsOnThisThread() - before;
    EXPECT_TRUE(tv::json::parse(w.body(), u.reply)) << w.body().substr(0, 300);
    return u;
  }

  std::set<std::string> slugs() {
    std::set<std::string> out;
    auto rows = mysql_->db()->GetAllPrepared("SELECT slug FROM tv_documents WHERE project_id = ?", {project_});
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    if (rows.ok())
      for (const auto& row : rows.value) out.insert(row.at("slug").text());
    return out;
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::TestServer> work_;
  std::filesystem::path cwd_;
  tv::http::Handler handler_;
  int64_t project_ = 0;
  std::string cookie_;
};

// 998 files of one name, imported twice: the first request takes the name
// and name-2 to name-998, the second name-999, name-1000 and then paths
// with a time in them; each stored file costs at most ten statements.
TEST_F(ImportStatements, ManyFilesOfOneNameCostAFewStatementsEach) {
  constexpr int kFiles = 998;
  for (int round = 0; round < 2; ++round) {
    Upload u = importFiles(kFiles, "same");
    const tv::Value& data = u.reply.get("data");
    ASSERT_EQ(data.get("success_count"), tv::Value(kFiles)) << tv::json::encode(u.reply).substr(0, 300);
    EXPECT_TRUE(data.get("errors").isNull());
    RecordProperty("statements_" + std::to_string(round), std::to_string(u.statements));
    EXPECT_LE(u.statements, 10u * kFiles) << "round " << round;
  }
  std::set<std::string> taken = slugs();
  EXPECT_EQ(taken.size(), 2u * kFiles) << "every path differs";
  EXPECT_EQ(taken.count("guide/same"), 1u);
  for (int n = 2; n <= 1000; ++n) EXPECT_EQ(taken.count("guide/same-" + std::to_string(n)), 1u) << n;
  const std::string stem = "guide/same-";
  size_t timed = 0;
  for (const auto& s : taken)
    if (s.rfind(stem, 0) == 0 && s.size() > stem.size() + 4) ++timed;
  EXPECT_EQ(timed, static_cast<size_t>(2 * kFiles - 1000));
}

}  // namespace
