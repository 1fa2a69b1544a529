// The read API and the navigation route while the database refuses every
// statement, in the test's own process: each read that fails is answered
// busy (503 with Retry-After, never "not found") at its first attempt, so a
// reader waits for one statement's time-out, not one per lookup the road
// would have tried. Attempts are counted, not timed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/strings.h"
#include "docs/publicid.h"
#include "http/request.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/server_harness.h"

// Named, not anonymous: the folder's sources are compiled together.
namespace read_api_outage_test {

class ReadAPIOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::make_unique<tvtest::TestServer>();
    const std::string path = file_->dir() + "/site.db";
    db_ = tv::testsupport::OpenSQLiteTestDatabase(path);
    ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
    int64_t dir = tvtest::insertRow(
        *db_,
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    int64_t project = tvtest::insertRow(*db_,
                                        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) "
                                        "VALUES ('Guide', 'guide', 0, ?, 1)",
                                        {dir});
    ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir}).ok());
    for (const char* slug : {"guide/folder/page", "guide/folder/next"}) {
      last_ = tvtest::insertRow(*db_,
                                "INSERT INTO tv_documents (project_id, title, slug, content, content_md, file_hash, "
                                "status, audit_status, published_at, created_at, updated_at) VALUES (?, ?, ?, "
                                "'# Text', '# Text', ?, 1, 1, 1714552200, 1714552200, 1714552200)",
                                {project, slug, slug, std::string("h-") + slug});
      if (!first_) first_ = last_;
    }
    tv::db::Settings settings;
    settings.type = "sqlite";
    settings.database = path;
    settings.prefix = "tv_";
    tvtest::InProcessSite::Options options;
    options.record = true;
    site_ = std::make_unique<tvtest::InProcessSite>(settings, options);
  }
  void TearDown() override {
    site_.reset();
    db_.reset();
  }

  struct Answer {
    int status = 0;
    std::string body, retryAfter, cacheControl;
    size_t attempts = 0;  // statements this request tried
  };
  // A busy exception is what the server answers 503 with Retry-After.
  Answer get(const std::string& target) {
    site_->recorder()->take();
    Answer a;
    try {
      tvtest::Exchange e = site_->serve(tv::pages::testing::makeRequest("GET", target, {{"Host", "docs.test"}}));
      a.status = e.reply.status();
      a.body = e.reply.body();
      a.retryAfter = e.reply.header().get("Retry-After");
      a.cacheControl = e.reply.header().get("Cache-Control");
      a.attempts = e.sql.size();
    } catch (const tv::ServerBusy& busy) {
      a.status = 503;
      a.body = busy.what();
      a.retryAfter = a.cacheControl = "(the server's busy answer)";
      a.attempts = site_->recorder()->take().size();
    }
    return a;
  }

  std::unique_ptr<tvtest::TestServer> file_;
  tv::db::DatabasePtr db_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t first_ = 0, last_ = 0;
};

TEST_F(ReadAPIOutage, AFailedReadIsAnsweredBusyAtItsFirstAttempt) {
  const std::string id = tv::docs::EncodeID(first_);
  struct Case {
    const char* what;
    std::string target, sign;  // what the answer holds while the database answers
  };
  const std::vector<Case> cases = {
      {"by ID", "/api/documents/" + id, "\"success\":true"},
      {"by the query's ID", "/api/documents/x?doc_id=" + id, "\"success\":true"},
      {"by path", "/api/documents/directory/guide/folder/page", "\"success\":true"},
      {"the navigation", "/api/documents/" + id + "/navigation", tv::docs::EncodeID(last_)},
      {"the navigation of a directory", "/api/documents/" + id + "/navigation?directory=guide",
       tv::docs::EncodeID(last_)},
  };
  for (const Case& c : cases) {
    Answer up = get(c.target);
    EXPECT_EQ(up.status, 200) << c.what << ": " << up.body.substr(0, 300);
    EXPECT_TRUE(tv::str::contains(up.body, c.sign)) << c.what << ": " << up.body.substr(0, 300);
  }
  site_->recorder()->refuse(true);
  for (const Case& c : cases) {
    Answer down = get(c.target);
    SCOPED_TRACE(std::string(c.what) + ": " + down.body.substr(0, 300));
    EXPECT_EQ(down.status, 503);
    EXPECT_FALSE(down.retryAfter.empty());
    EXPECT_FALSE(down.cacheControl.empty());
    EXPECT_FALSE(tv::str::contains(tv::str::toLower(down.body), "not found"));
    // Every further lookup would wait on the same database as long again.
    EXPECT_EQ(down.attempts, 1u);
  }
  site_->recorder()->refuse(false);
  for (const Case& c : cases) EXPECT_EQ(get(c.target).status, 200) << c.what;
}

}  // namespace read_api_outage_test
