// Document search against the running server and the test MariaDB: the
// query and limit rules, the hits' fields, the documents readers may not
// see, and the answer on a SQLite database.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/url.h"
#include "docs/reactions_seed.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

class Search : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    both_ = doc(guide_, "Tuning", "guide/tuning", 1, 1, "How databases use an index when they plan a query.");
    exec("UPDATE tv_documents SET description = 'Planner notes' WHERE id = ?", {both_});
    oneWord_ = doc(guide_, "Storage", "guide/storage", 1, 1, "Where the database keeps its pages.");
    hidden_ = doc(vault_, "Vault index", "vault/index-notes", 1, 1, "Secret database index notes.");
    draft_ = doc(guide_, "Draft index", "guide/draft", 0, 1, "Draft database index notes.");
    pending_ = doc(guide_, "Pending index", "guide/pending", 1, 0, "Pending database index notes.");
    int64_t closed =
        insert("INSERT INTO tv_projects (name, slug, category_type, status) VALUES ('Closed', 'closed', 0, 0)");
    closed_ = doc(closed, "Closed index", "closed/notes", 1, 1, "Closed database index notes.");
    restart();
  }
  Reply search(const std::string& query) {
    Browser b(srv());
    return tvtest::parseReply(b.get("/api/search?" + query));
  }
  static std::set<int64_t> ids(const Reply& r) {
    std::set<int64_t> out;
    for (const auto& hit : r.json.get("data").get("results").asList()) out.insert(tv::toInt64(hit.get("id")));
    return out;
  }
  void seedMany(int n) {
    std::string sql = "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status) VALUES ";
    for (int i = 0; i < n; ++i)
      sql += std::string(i ? "," : "") + "(" + std::to_string(guide_) + ", 'Bulk " + std::to_string(i) +
             "', 'guide/bulk-" + std::to_string(i) + "', 'zephyr common words', 1, 1)";
    exec(sql);
  }

  int64_t both_ = 0, oneWord_ = 0, hidden_ = 0, draft_ = 0, pending_ = 0, closed_ = 0;
};

TEST_F(Search, ABlankQueryIsRefused) {
  for (const std::string q : {"", "q=", "q=%20%20%20", "q=%E3%80%80"}) {
    Reply r = search(q);
    EXPECT_EQ(r.http.status, 200) << q;
    EXPECT_FALSE(r.success()) << q;
    EXPECT_EQ(r.message(), "Search query cannot be empty") << q;
  }
}

TEST_F(Search, EveryWordIsARequiredPrefixAndTheQueryIsTrimmed) {
  Reply r = search("q=" + tv::url::queryEscape("   database    index  "));
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& data = r.json.get("data");
  EXPECT_EQ(data.get("query"), tv::Value("database    index"));
  EXPECT_EQ(ids(r), std::set<int64_t>{both_}) << r.http.body;
  EXPECT_EQ(data.get("total"), tv::Value(1));

  const tv::Value& hit = data.get("results").at(0);
  EXPECT_EQ(hit.get("title"), tv::Value("Tuning"));
  EXPECT_EQ(hit.get("short_id"), tv::Value(pid(both_)));
  EXPECT_EQ(hit.get("slug"), tv::Value("guide/tuning"));
  EXPECT_EQ(hit.get("description"), tv::Value("Planner notes"));
  EXPECT_EQ(hit.get("project_slug"), tv::Value("guide"));
  EXPECT_EQ(hit.get("url"), tv::Value("/guide/" + pid(both_) + "/tuning"));
  for (const char* absent : {"content", "content_md", "relevance", "status"})
    EXPECT_FALSE(hit.contains(absent)) << absent;

  // One word matches both published documents; a missing description is "".
  Reply one = search("q=datab");
  EXPECT_EQ(ids(one), (std::set<int64_t>{both_, oneWord_})) << one.http.body;
  for (const auto& h : one.json.get("data").get("results").asList()) {
    if (tv::toInt64(h.get("id")) == oneWord_) {
      EXPECT_EQ(h.get("description"), tv::Value(""));
    }
  }

  // Operator characters inside a word split it; a word of operators only is
  // passed on and matches nothing.
  EXPECT_EQ(ids(search("q=" + tv::url::queryEscape("data-base"))), std::set<int64_t>{});
  Reply ops = search("q=" + tv::url::queryEscape("\"()\""));
  EXPECT_EQ(ops.http.status, 200);
}

TEST_F(Search, DocumentsReadersMayNotSeeAreNeverFound) {
  Reply r = search("q=index");
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(ids(r), std::set<int64_t>{both_}) << "hidden directory, draft, pending and closed project left out";

  // Unpublished after it was found, it is not found again, not even for
  // the same words right away.
  exec("UPDATE tv_documents SET status = 0 WHERE id = ?", {both_});
  EXPECT_EQ(ids(search("q=index")), std::set<int64_t>{});
  exec("UPDATE tv_documents SET status = 1 WHERE id = ?", {both_});
  exec("UPDATE tv_projects SET status = 0 WHERE id = ?", {guide_});
  EXPECT_EQ(ids(search("q=index")), std::set<int64_t>{});
  exec("UPDATE tv_projects SET status = 1 WHERE id = ?", {guide_});

  // With content audit off the pending document is found; the others never.
  setConfig("enable_content_audit", "0");
  restart();
  EXPECT_EQ(ids(search("q=index")), (std::set<int64_t>{both_, pending_}));
}

TEST_F(Search, ADirectoryHiddenLaterHidesItsDocuments) {
  // No directory hidden at first: the vault is shown, a folder of the guide too.
  exec("UPDATE tv_directories SET visible = 1 WHERE path_prefix = 'vault'");
  int64_t guideDir = count("SELECT id FROM tv_directories WHERE path_prefix = 'guide' AND parent_id = 0");
  int64_t sub = insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, status) "
      "VALUES (?, 'guide', 'deep', 'Deep', 1, 1)",
      {guideDir});
  int64_t deep = doc(guide_, "Deep", "guide/deep/page", 1, 1, "Quokka habits.");
  restart();
  EXPECT_EQ(ids(search("q=quokka")), std::set<int64_t>{deep});
  EXPECT_EQ(ids(search("q=secret")), std::set<int64_t>{hidden_});

  // Hidden in the table (no restart), the folder's document is gone at once.
  exec("UPDATE tv_directories SET visible = 0 WHERE id = ?", {sub});
  EXPECT_EQ(ids(search("q=quokka")), std::set<int64_t>{});
  EXPECT_EQ(ids(search("q=secret")), std::set<int64_t>{hidden_});
  exec("UPDATE tv_directories SET visible = 1 WHERE id = ?", {sub});
  EXPECT_EQ(ids(search("q=quokka")), std::set<int64_t>{deep});
}

TEST_F(Search, TheLimitIsCappedAndDefaulted) {
  seedMany(130);
  // Three readable documents of one word, and one readers may not see.
  exec("INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status) VALUES (" +
       std::to_string(guide_) + ", 'Q1', 'guide/q1', 'quasar', 1, 1), (" + std::to_string(guide_) +
       ", 'Q2', 'guide/q2', 'quasar', 1, 1), (" + std::to_string(guide_) + ", 'Q3', 'guide/q3', 'quasar', 1, 1), (" +
       std::to_string(guide_) + ", 'Q4', 'guide/q4', 'quasar', 0, 1)");
  // Written behind the server's back: the index catches up at the start.
  restart();
  struct Case {
    std::string query;
    size_t hits;
    bool more;  // more documents match than the answer holds
  } cases[] = {{"q=zephyr", 20, true},
               {"q=zephyr&limit=0", 20, true},
               {"q=zephyr&limit=-4", 20, true},
               {"q=zephyr&limit=abc", 20, true},
               {"q=zephyr&limit=50", 50, true},
               {"q=zephyr&limit=500", 100, true},
               {"q=zephyr&limit=100", 100, true},
               {"q=zephyr&limit=7", 7, true},
               {"q=quasar&limit=2", 2, true},
               {"q=quasar&limit=3", 3, false},
               {"q=quasar&limit=4", 3, false},
               {"q=quasar", 3, false}};
  for (const auto& c : cases) {
    Reply r = search(c.query);
    ASSERT_TRUE(r.success()) << c.query << r.http.body.substr(0, 200);
    EXPECT_EQ(r.json.get("data").get("results").size(), c.hits) << c.query;
    EXPECT_EQ(r.json.get("data").get("total"), tv::Value(static_cast<int64_t>(c.hits))) << c.query;
    EXPECT_EQ(r.json.get("data").get("more"), tv::Value(c.more)) << c.query;
  }
}

TEST(SearchOnSQLite, EverySearchFailsWithAPlainMessageAndTheErrorInTheLog) {
  tvtest::TestServer s;
  s.writeConfig("\"database\": {\"type\": \"sqlite\", \"database\": \"./data/test.db\"}");
  s.markInstalled();
  ASSERT_TRUE(s.start()) << s.log();
  Reply r = tvtest::parseReply(s.get("/api/search?q=anything"));
  // The documents cannot be read: the server's failure, never "no hits".
  EXPECT_EQ(r.http.status, 503);
  EXPECT_FALSE(r.http.header("Retry-After").empty());
  EXPECT_FALSE(r.success());
  // The reader gets a plain message; the database's words go to the log.
  EXPECT_EQ(r.message(), "Search failed");
  const std::string line = "[APISearchHandler] Search failed: ";
  ASSERT_TRUE(s.waitForLog(line)) << s.log();
  std::string log = s.log();
  size_t at = log.find(line) + line.size();
  EXPECT_NE(log.substr(at, log.find('\n', at) - at), "") << "the database's error follows";
}

}  // namespace
