// The writing road in the test's own process: a fresh test MariaDB with one
// public directory "guide" (User Guide) and its site project, the real
// start-up and route table on it, writers a test signs in, and requests
// handed to the handler on this thread as the server does it, each with the
// statements it cost. No cache file a request queued is written once the
// site has gone (they are written in its folder).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "author/cache_sync.h"
#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace tvtest {

class InProcessWriterSite : public ::testing::Test {
 protected:
  // A request's parsed reply and the statements it cost.
  struct Answer {
    tv::Value reply;
    uint64_t statements = 0;
  };

  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("writerinprocess");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    dir_ =
        run("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
            "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ =
        run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
            "('Guide', 'guide', 0, ?, 1)",
            {dir_});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, dir_});
    seed();
    site_ = std::make_unique<InProcessSite>(mysql_->config());
  }

  void TearDown() override {
    if (!site_) return;
    // The thread that writes cache files after a reply takes nothing more,
    // and the document it is writing is written, before the site goes.
    held_.emplace();
    EXPECT_TRUE(tv::author::awaitLaterHTMLCaches(std::chrono::seconds(60)));
  }

  // Rows a suite adds before the site starts.
  virtual void seed() {}

  int64_t run(const std::string& sql, const tv::db::Args& args = {}) { return insertRow(*mysql_->db(), sql, args); }

  // A signed-in user of the group (4: registered writers, 1: the
  // administrators); the Cookie header of the session. ids_ holds the id.
  std::string writer(const std::string& name, int gid = 4) {
    ids_[name] =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "(?, ?, 'x', ?, ?, 1, 1714552200)",
            {name, name, name + "@example.com", gid});
    return sessionCookie(*mysql_->db(), ids_[name], name);
  }

  Answer send(const std::string& target, const std::string& cookie, const std::string& contentType, std::string body) {
    tv::http::Request r = tv::pages::testing::makeRequest(
        "POST", target,
        {{"Host", "docs.test"}, {"Content-Type", contentType}, {"Accept-Language", "en"}, {"Cookie", cookie}});
    r.body = std::move(body);
    Exchange e = site_->serve(std::move(r));
    Answer a;
    a.statements = e.statements;
    EXPECT_TRUE(tv::json::parse(e.reply.body(), a.reply)) << e.reply.body().substr(0, 300);
    return a;
  }

  // The files under the site's rendered-HTML cache.
  size_t cacheFiles() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(site_->dir() + "/cache/doc_html", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file();
    return n;
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::optional<tv::author::LaterHTMLCachesHeld> held_;  // let go after the site
  std::unique_ptr<InProcessSite> site_;
  int64_t dir_ = 0, project_ = 0;
  std::map<std::string, int64_t> ids_;
};

}  // namespace tvtest
