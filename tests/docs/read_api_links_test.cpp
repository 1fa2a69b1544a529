// The read API's answer for a document of thousands of unresolved links to
// other Markdown files, in the test's own process on MariaDB and SQLite:
// each read costs a bounded number of statements, the links are looked up
// once per change (not per request), and nothing is left running in the
// database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/publicid.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/server_harness.h"

namespace {

// Every one of these links has its own target, so looking them up one by one would take thousands
// of statements, far over the limit of 40 the test sets.
constexpr int kMissingLinks = 5000;

// The parameter picks the database: true runs on MariaDB, false on SQLite.
class ReadAPILinks : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tv::db::Settings settings;
    if (GetParam()) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = tv::testsupport::MySQLTestDatabase::Create("readapilinks");
      ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
      db_ = mysql_->db();
      settings = mysql_->config();
    } else {
      // Only the directory of this TestServer is used here, as a place for the SQLite file.
      file_ = std::make_unique<tvtest::TestServer>();
      const std::string path = file_->dir() + "/site.db";
      db_ = tv::testsupport::OpenSQLiteTestDatabase(path);
      ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
      settings.type = "sqlite";
      settings.database = path;
      settings.prefix = "tv_";
    }
    // The rows are written through db_ before the site exists, and the site then opens the same
    // database from settings, not from db_.
    seed();
    site_ = std::make_unique<tvtest::InProcessSite>(settings);
  }
  void TearDown() override {
    // The site goes first, then the test's own connection; mysql_ and file_, which hold the
    // database itself, last until the fixture is destroyed.
    site_.reset();
    db_.reset();
  }

  // Inserts a published document whose slug is also its title. It needs project_, so seed() calls
  // it only after the project row exists.
  int64_t doc(const std::string& slug, const std::string& md) {
    return tvtest::insertRow(*db_,
                             "INSERT INTO tv_documents (project_id, title, slug, content, content_md, file_hash, "
                             "status, audit_status, published_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                             "?, 1, 1, 1714552200, 1714552200, 1714552200)",
                             {project_, slug, slug, md, md, "h-" + slug});
  }
  // Directory and project name each other, so the directory goes in without a project and is
  // updated once the project has an ID.
  void seed() {
    int64_t dir = tvtest::insertRow(
        *db_,
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ = tvtest::insertRow(*db_,
                                 "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
                                 "('Guide', 'guide', 0, ?, 1)",
                                 {dir});
    ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, dir}).ok());
    target_ = doc("guide/setup/target", "# Target\n");
    // (within the first thousand distinct targets, which a rewrite resolves)
    std::string md = "# Many links\n\n[t](target.md)\n[later](later.md)\n";
    // The names run from missing-0 to missing-4999, all distinct, so that remembering repeated
    // targets cannot hide the cost. No document has any of these paths.
    for (int i = 0; i < kMissingLinks; i++) md += "[m](deep/missing-" + std::to_string(i) + ".md)\n";
    big_ = doc("guide/setup/big", md);
  }

  struct Read {
    uint64_t statements = 0;
    std::string content;
    std::vector<std::string> sql;
  };
  // Called from several threads at once: it changes no member of the fixture and keeps its results
  // in locals.
  Read read() {
    tv::http::Request r =
        tv::pages::testing::makeRequest("GET", "/api/documents/" + tv::docs::EncodeID(big_), {{"Host", "docs.test"}});
    tvtest::Exchange e = site_->serve(std::move(r));
    Read out;
    out.statements = e.statements;
    std::string body = e.reply.body();
    // A long body may come as a source instead of a string; it is drawn in steps of up to 1 MiB
    // until the full length is there, since half a reply would not parse.
    if (auto source = e.reply.takeSource()) {
      while (body.size() < source->length()) source->fill(body, 1 << 20);
    }
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(body, v)) << body.substr(0, 200);
    EXPECT_EQ(v.get("success"), tv::Value(true)) << body.substr(0, 300);
    out.content = v.get("data").get("content").text();
    return out;
  }
  std::string url(const std::string& name, int64_t id) { return "/guide/setup/" + tv::docs::EncodeID(id) + "/" + name; }
  // SQLite has no server to ask, so the count is 0 there and the check at the test's end bears
  // only on MariaDB.
  int64_t stillRunning() { return mysql_ ? mysql_->statementsRunning() : 0; }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::TestServer> file_;
  tv::db::DatabasePtr db_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t project_ = 0, target_ = 0, big_ = 0;
};

TEST_P(ReadAPILinks, ThousandsOfUnresolvedLinksAreLookedUpOncePerChange) {
  const Read first = read();
  RecordProperty("first_read_statements", std::to_string(first.statements));
  EXPECT_LT(first.statements, 40u);
  EXPECT_NE(first.content.find("[t](" + url("target", target_) + ")"), std::string::npos);
  EXPECT_NE(first.content.find("[m](deep/missing-0.md)"), std::string::npos);
  EXPECT_NE(first.content.find("[later](later.md)"), std::string::npos);

  // Many readers at once: the text rewritten for the first is theirs too,
  // so each read costs fewer statements than the rewrite alone.
  constexpr int kReaders = 8, kReadsEach = 4;
  // Sized before the threads start: each reader appends only to its own slot, so no lock is
  // needed, and the slots are read after the joins.
  std::vector<std::vector<Read>> got(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; i++)
    readers.emplace_back([&, i] {
      for (int k = 0; k < kReadsEach; k++) got[i].push_back(read());
    });
  for (auto& t : readers) t.join();
  uint64_t most = 0;
  for (const auto& each : got)
    for (const Read& r : each) {
      most = std::max(most, r.statements);
      EXPECT_EQ(r.content, first.content);
    }
  RecordProperty("repeat_read_statements_at_most", std::to_string(most));
  // With a first read of 30 statements, a repeat may cost at most 22. Adding to the left side
  // avoids an unsigned subtraction that could wrap below zero.
  EXPECT_LE(most + 8, first.statements) << "a repeat read looks no link up";

  // A change: the document a link names is published. The next read
  // rewrites once more and finds it.
  const int64_t later = doc("guide/setup/later", "# Later\n");
  // The row was inserted straight through db_, past the site, so the test has to announce the
  // change itself.
  tv::docs::invalidateDocumentTrees();
  const Read after = read();
  EXPECT_LT(after.statements, 40u);
  EXPECT_NE(after.content.find("[later](" + url("later", later) + ")"), std::string::npos);
  // The text rewritten after the change is kept in turn, so the read that follows is cheap again.
  EXPECT_LE(read().statements + 8, after.statements);
  EXPECT_EQ(stillRunning(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, ReadAPILinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MariaDB" : "SQLite"; });

}  // namespace
