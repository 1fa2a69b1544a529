// The database statements an import costs, counted in the test's own
// process: the real start-up and route table on the test MariaDB, the
// multipart request handed to the handler on this thread the way the server
// does it. Many files of one name cost a few statements each, however many
// numbered paths are taken already.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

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
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
  }

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) {
    return tvtest::insertRow(*mysql_->db(), sql, args);
  }

  void seed() {
    int64_t dir =
        run("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
            "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ =
        run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
            "('Guide', 'guide', 0, ?, 1)",
            {dir});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, dir});
    int64_t admin =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "('siteadmin', 'Site Admin', 'x', 'admin@example.com', 1, 1, 1714552200)");
    cookie_ = tvtest::sessionCookie(*mysql_->db(), admin, "siteadmin");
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

    tv::http::Request r =
        tv::pages::testing::makeRequest("POST", "/user/document_upload",
                                        {{"Host", "docs.test"},
                                         {"Content-Type", "multipart/form-data; boundary=" + boundary},
                                         {"Accept-Language", "en"},
                                         {"Cookie", cookie_}});
    r.body = std::move(body);
    tvtest::Exchange e = site_->serve(std::move(r));
    Upload u;
    u.statements = e.statements;
    EXPECT_TRUE(tv::json::parse(e.reply.body(), u.reply)) << e.reply.body().substr(0, 300);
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
  std::unique_ptr<tvtest::InProcessSite> site_;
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
