// A small site for the search suites, in the test's own process on SQLite
// (a file of the test's own) and on the test MariaDB: a visible root
// "guide" with its site project, a hidden sub-directory "guide/secret", a
// hidden root "vault" with its project, a closed project, and review on.
// Documents are written in bulk (a few statements for thousands of rows);
// start() opens the site and awaits the index's first build.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "db/database.h"
#include "docs/search_index.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/server_harness.h"

namespace tvtest::search {

// One document to write: its project, title, logical path, Markdown and
// state.
struct Doc {
  int64_t project = 0;
  std::string title, slug, markdown;
  int status = 1, audit = 1;
};

// What an answer of /api/search held.
struct Answer {
  bool success = false;
  std::string message;
  std::vector<int64_t> ids;        // in the answer's order
  std::vector<std::string> slugs;  // the same
  std::vector<std::string> urls;   // the same ("" for none)
  int64_t total = -1;
  bool more = false;
  uint64_t statements = 0;
};

// A text of ordinary words that no search of the suites asks for.
inline std::string filler(int words) {
  static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
  std::string out;
  for (int i = 0; i < words; ++i) out += std::string(i ? " " : "") + kWords[i % 8];
  return out;
}

// GET /api/search for words on site, and what its answer held.
inline Answer searchOn(InProcessSite& site, const std::string& words, int limit) {
  Exchange e = site.serve(tv::pages::testing::makeRequest(
      "GET", "/api/search?limit=" + std::to_string(limit) + "&q=" + tv::url::queryEscape(words),
      {{"Host", "docs.test"}}));
  Answer a;
  a.statements = e.statements;
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(e.reply.body(), v)) << e.reply.body();
  a.success = v.get("success").isBool() && v.get("success").asBool();
  a.message = v.get("message").text();
  if (!a.success) return a;
  const tv::Value& data = v.get("data");
  for (const tv::Value& hit : data.get("results").asList()) {
    a.ids.push_back(tv::toInt64(hit.get("id")));
    a.slugs.push_back(hit.get("slug").text());
    a.urls.push_back(hit.get("url").text());
  }
  a.total = tv::toInt64(data.get("total"));
  a.more = data.get("more").isBool() && data.get("more").asBool();
  return a;
}

class SearchSite : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = tv::testsupport::MySQLTestDatabase::Create("searchsite");
      ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
      db_ = mysql_->db();
      settings_ = mysql_->config();
    } else {
      file_ = std::make_unique<TestServer>();
      const std::string path = file_->dir() + "/site.db";
      db_ = tv::testsupport::OpenSQLiteTestDatabase(path);
      ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
      settings_.type = "sqlite";
      settings_.database = path;
      settings_.prefix = "tv_";
    }
    guideDir_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1, 1)");
    insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, status) "
        "VALUES (?, 'guide', 'secret', 'Secret', 1, 0, 1)",
        {guideDir_});
    vaultDir_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'vault', 'vault', 'Vault', 2, 0, 0, 1)");
    guide_ = project("guide", 0, guideDir_);
    vault_ = project("vault", 0, vaultDir_);
    closed_ = project("closed", 0, 0, 0);
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {guide_, guideDir_});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {vault_, vaultDir_});
    exec("INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '1')");
  }
  void TearDown() override {
    site_.reset();
    db_.reset();
  }

  int64_t insert(const std::string& sql, const tv::db::Args& args = {}) { return insertRow(*db_, sql, args); }
  void exec(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(r.ok()) << sql.substr(0, 200) << ": " << r.err.message();
  }
  int64_t project(const std::string& slug, int categoryType, int64_t directory, int status = 1) {
    return insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status, audit_status, updated_at) "
        "VALUES (1, ?, ?, ?, ?, ?, 1, 1714552200)",
        {slug, slug, categoryType, directory, status});
  }

  // Writes docs, 500 rows a statement, in order (later rows get larger
  // ids); their ids.
  std::vector<int64_t> write(const std::vector<Doc>& docs) {
    std::vector<int64_t> ids;
    for (size_t from = 0; from < docs.size(); from += 500) {
      std::string sql =
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
          "created_at, updated_at) VALUES ";
      tv::db::Args args;
      const size_t to = std::min(docs.size(), from + 500);
      for (size_t i = from; i < to; ++i) {
        sql += std::string(i > from ? "," : "") + "(?, ?, ?, ?, ?, ?, 1714552200, 1714552200, 1714552200)";
        const Doc& d = docs[i];
        args.insert(args.end(), {tv::Value(d.project), tv::Value(d.title), tv::Value(d.slug), tv::Value(d.markdown),
                                 tv::Value(int64_t{d.status}), tv::Value(int64_t{d.audit})});
      }
      exec(sql, args);
      auto last = db_->GetOnePrepared("SELECT MAX(id) FROM tv_documents", {});
      EXPECT_TRUE(last.ok()) << last.err.message();
      for (int64_t id = tv::toInt64(last.value) - static_cast<int64_t>(to - from) + 1; id <= tv::toInt64(last.value);
           ++id)
        ids.push_back(id);
    }
    return ids;
  }
  int64_t write(const Doc& d) { return write(std::vector<Doc>{d}).at(0); }

  void start() {
    site_ = std::make_unique<InProcessSite>(settings_);
    // The first build; its time only bounds a hang on a loaded machine.
    ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(5)));
  }

  Answer search(const std::string& words, int limit = 20) { return searchOn(*site_, words, limit); }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<TestServer> file_;
  tv::db::DatabasePtr db_;
  tv::db::Settings settings_;
  std::unique_ptr<InProcessSite> site_;
  int64_t guideDir_ = 0, vaultDir_ = 0, guide_ = 0, vault_ = 0, closed_ = 0;
};

#define TOLVEX_SEARCH_ON_BOTH_DATABASES(Suite)          \
  INSTANTIATE_TEST_SUITE_P(                             \
      Databases, Suite, ::testing::Values(false, true), \
      [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "MariaDB" : "SQLite"); })

}  // namespace tvtest::search
