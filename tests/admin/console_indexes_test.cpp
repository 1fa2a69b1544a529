// What the console's screens, the editor and the latest documents cost on
// the large site of about 26,000 documents and on its small twin of about
// 270, each seeded once per test binary: the same statements on both, and
// rows read (MariaDB's Handler_read counters of one connection) that do
// not grow with the site where an index serves the order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/documents_search.h"
#include "data/documents.h"
#include "data/reader_rule.h"
#include "db/database.h"
#include "http/request.h"
#include "pages/pages_fixture.h"
#include "site/kept_pages.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/large_site_fixture.h"
#include "support/recording_database.h"

namespace consoleindexes {
namespace {

using tvtest::LargeSite;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string listed(const std::vector<std::string>& sql) {
  std::string out;
  for (const auto& s : sql) out += "\n  " + s.substr(0, 240);
  return out;
}

// The documents the console's list holds: approved, outside the recycle bin.
int64_t listed(const tv::db::DatabasePtr& db) {
  auto n = db->GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE audit_status = 1 AND status >= 0", {});
  return n.ok() ? tv::toInt64(n.value) : -1;
}

// A handle of one connection, so that the session's counters see every
// statement it sends.
tv::db::DatabasePtr singleConnection(const tv::db::Settings& config) {
  tv::db::Settings one = config;
  one.max_open_conns = 1;
  one.max_idle_conns = 1;
  auto opened = tv::db::OpenDatabase(one);
  EXPECT_TRUE(opened.ok()) << opened.err.message();
  return opened.ok() ? opened.value : nullptr;
}

// Rows the session's statements read so far (index entries and rows), or
// only those of one counter ("Handler_read_rnd_next": rows of table scans
// and of sorts).
int64_t rowsRead(tv::db::Database& db, const std::string& counter = "") {
  auto rows = db.GetAllPrepared("SHOW SESSION STATUS LIKE 'Handler_read%'", {});
  EXPECT_TRUE(rows.ok()) << rows.err.message();
  int64_t n = 0;
  if (rows.ok())
    for (const tv::Map& r : rows.value)
      if (counter.empty() || tv::Value(r.at("Variable_name")).text() == counter) n += tv::toInt64(r.at("Value"));
  return n;
}

// The rows a call reads, less what the counter's own statements add.
template <class F>
int64_t rowsReadBy(tv::db::Database& db, F&& call, const std::string& counter = "") {
  const int64_t first = rowsRead(db, counter);
  const int64_t before = rowsRead(db, counter);
  const int64_t own = before - first;
  call();
  return rowsRead(db, counter) - before - own;
}

class ConsoleIndexes : public ::testing::Test {
 protected:
  void open(bool small) {
    TOLVEX_REQUIRE_MYSQL();
    LargeSite::Seeded& s = LargeSite::seededDatabase("console", small);
    ASSERT_TRUE(s.ok) << tv::testsupport::lastFixtureError();
    db_ = s.db->db();
    config_ = s.db->config();
  }
  void TearDown() override {
    site_.reset();
    db_.reset();
  }

  tvtest::Exchange get(const std::string& target, const std::string& cookie) {
    tv::http::Request r = tv::pages::testing::makeRequest("GET", target, {{"Host", "docs.test"}});
    if (!cookie.empty()) r.header.add("Cookie", cookie);
    return site_->serve(std::move(r));
  }

  tv::db::DatabasePtr db_;
  tv::db::Settings config_;
  std::unique_ptr<tvtest::InProcessSite> site_;
};

// Each screen of the console, the editor and the latest documents run the
// same statements on both sizes; the list reads its texts only for the
// rows it shows, and a keyword (of three characters or more, the console's
// index of texts built) reads none.
TEST_F(ConsoleIndexes, EveryRouteCostsTheSameOnBothSizes) {
  struct Cost {
    uint64_t statements = 0;
    int status = 0;
    std::vector<std::string> sql;
    size_t bytes = 0;
  };
  auto census = [&](bool small) {
    std::map<std::string, Cost> out;
    open(small);
    if (IsSkipped() || HasFatalFailure()) return out;
    tvtest::InProcessSite::Options options;
    options.record = true;
    site_ = std::make_unique<tvtest::InProcessSite>(config_, options);
    // Its first build; the time only bounds a hang on a loaded machine.
    EXPECT_TRUE(tv::admin::consoleSearchIndex().await(tv::db::GetDB(), std::chrono::minutes(5)));
    EXPECT_TRUE(tv::admin::consoleShortKeywordIndex().await(tv::db::GetDB(), std::chrono::minutes(5)));
    const int64_t pages = (listed(db_) + 19) / 20;
    const int64_t written = tv::toInt64(
        db_->GetOnePrepared("SELECT MIN(id) FROM tv_documents WHERE author_id = 2 AND status = 0", {}).value);
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"dashboard", "/admin"},
        {"list, first page", "/admin/documents"},
        {"list, middle page", "/admin/documents?page=" + std::to_string(pages / 2)},
        {"list, last page", "/admin/documents?page=" + std::to_string(pages)},
        {"list by title, last page", "/admin/documents?sort=title&order=asc&page=" + std::to_string(pages)},
        {"list by views, middle page", "/admin/documents?sort=view_count&page=" + std::to_string(pages / 2)},
        {"list of a folder", "/admin/documents?directory_id=1&subdir=vast&page=3"},
        {"list of drafts", "/admin/documents?status=0"},
        {"keyword", "/admin/documents?keyword=configuration"},
        {"keyword, last page", "/admin/documents?keyword=page&page=" + std::to_string(pages)},
        {"keyword of two characters", "/admin/documents?keyword=io"},
        {"keyword of one character", "/admin/documents?keyword=q"},
        {"directory tree", "/admin/directory-tree"},
        {"directory tree, a level", "/admin/directory-tree?path=guide"},
        {"directory tree, a deeper level", "/admin/directory-tree?path=guide/nest"},
        {"editor, new document", "/user/document_edit"},
        {"editor, a document", "/user/document_edit?id=" + std::to_string(written)},
        {"latest", "/api/documents/latest"},
    };
    const std::string admin = LargeSite::sessionOf(true).adminHeader();
    // Each target twice: the first fills what a site fills once
    // (templates, settings, the session, the editor's folders), the
    // second is counted.
    for (const auto& [name, target] : targets) {
      get(target, admin);
      tv::site::dropKeptPages();
      tvtest::Exchange e = get(target, admin);
      // A statement the time limit ended on a loaded machine is answered
      // as a failure; what is counted here is a finished answer's cost.
      for (int again = 0; again < 3 && has(e.reply.body(), "\"success\":false"); again++) {
        tv::site::dropKeptPages();
        e = get(target, admin);
      }
      out[name] = {e.statements, e.reply.status(), std::move(e.sql), e.reply.body().size()};
    }
    site_.reset();
    return out;
  };
  std::map<std::string, Cost> small = census(true);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  std::map<std::string, Cost> large = census(false);
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& [name, cost] : large) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cost.status, 200);
    EXPECT_EQ(cost.statements, small[name].statements)
        << "large:" << listed(cost.sql) << "\nsmall:" << listed(small[name].sql);
    int textScans = 0;
    for (const std::string& s : cost.sql) {
      // The length of the text only for the listed ids.
      if (has(s, "CHAR_LENGTH(")) {
        EXPECT_TRUE(has(s, "d.id IN (")) << s;
      }
      // No reader's path sorted to find the editor's folders.
      EXPECT_FALSE(has(s, "DISTINCT d.slug")) << s;
      if (has(s, "d.content LIKE ?")) ++textScans;
    }
    EXPECT_EQ(textScans, 0) << listed(cost.sql);
    // The same folders on both sizes: the same answer, whatever the
    // documents in them.
    if (has(name, "directory tree")) {
      EXPECT_EQ(cost.bytes, small[name].bytes);
    }
  }
}

// The ids of a page come from the index of the sort column: no sort of the
// list and no read of whole rows, whatever the page; the page's rows are
// then read by id, as many on the last page as on the first. The dashboard
// and the latest documents read what they show (the counters one pass over
// one index), not every row several times.
TEST_F(ConsoleIndexes, ListPagesReadTheirRowsOnlyAndIndexesServeTheOrder) {
  open(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  tv::db::DatabasePtr single = singleConnection(config_);
  ASSERT_TRUE(single);
  const int64_t total = listed(db_);
  ASSERT_GT(total, 20000);
  namespace docs = tv::data::documents;
  const docs::ConsoleListFilter all;

  const std::pair<const char*, bool> sorts[] = {{"created_at", false}, {"updated_at", false}, {"id", false},
                                                {"id", true},          {"view_count", false}, {"title", false},
                                                {"title", true}};
  for (const auto& [column, ascending] : sorts) {
    for (int64_t offset : {int64_t{0}, total / 2, total - 50}) {
      SCOPED_TRACE(std::string(column) + (ascending ? " ascending" : "") + " at " + std::to_string(offset));
      auto recorder = std::make_shared<tvtest::RecordingDatabase>(single);
      tv::Result<std::vector<int64_t>> ids;
      // No table scan and no sort: the index gives the ids in order.
      const int64_t scanned = rowsReadBy(
          *single,
          [&] {
            ids = docs::consoleListIDs(*recorder, all, column, ascending, docs::ConsoleWindow{50, offset});
          },
          "Handler_read_rnd_next");
      ASSERT_TRUE(ids.ok()) << ids.err.message();
      ASSERT_EQ(ids.value.size(), 50u);
      std::vector<std::string> sql = recorder->take();
      ASSERT_EQ(sql.size(), 1u);
      EXPECT_EQ(scanned, 0) << sql[0];
      std::string literal = sql[0].substr(0, sql[0].rfind(" LIMIT ?")) + " LIMIT 50 OFFSET " + std::to_string(offset);
      auto plan = single->GetAllPrepared("EXPLAIN " + literal, {});
      ASSERT_TRUE(plan.ok()) << plan.err.message();
      ASSERT_EQ(plan.value.size(), 1u);
      const std::string extra = tv::Value(plan.value[0].at("Extra")).text();
      EXPECT_TRUE(has(extra, "Using index")) << extra << "\n" << literal;
      EXPECT_FALSE(has(extra, "filesort")) << extra << "\n" << literal;

      tv::Result<std::vector<docs::ConsoleListRow>> rows;
      const int64_t read = rowsReadBy(*single, [&] { rows = docs::consoleListEntries(*single, ids.value); });
      ASSERT_TRUE(rows.ok()) << rows.err.message();
      ASSERT_EQ(rows.value.size(), 50u);
      // In the order of the ids.
      for (size_t i = 0; i < 50; ++i) EXPECT_EQ(rows.value[i].id, ids.value[i]);
      EXPECT_LE(read, 4 * 50) << "the page's rows, their projects and directories";
    }
  }

  const int64_t documents = LargeSite::documentCount(false);
  tv::Result<docs::DashboardTally> tally;
  const int64_t tallyRead = rowsReadBy(*single, [&] { tally = docs::dashboardTally(*single); });
  ASSERT_TRUE(tally.ok()) << tally.err.message();
  EXPECT_EQ(tally.value.documents, documents);
  // Here every document outside the recycle bin is published, pending,
  // rejected or a draft.
  EXPECT_EQ(tally.value.published + tally.value.pending + tally.value.rejected + tally.value.drafts,
            documents - LargeSite::kWriterRecycled);
  EXPECT_EQ(tally.value.drafts, LargeSite::kWriterDrafts);
  EXPECT_LE(tallyRead, documents + 10) << "one pass";

  // The latest documents readers may see: ten, read in the order of the
  // index of the last change.
  tv::data::ReaderRule rule;
  rule.hidden = std::make_shared<const tv::data::HiddenDirectories>();
  tv::Result<std::vector<docs::ListedDocument>> latest;
  const int64_t latestRead = rowsReadBy(*single, [&] { latest = docs::visibleLatest(*single, rule, 10); });
  ASSERT_TRUE(latest.ok()) << latest.err.message();
  EXPECT_EQ(latest.value.size(), 10u);
  EXPECT_LE(latestRead, 100);

  tv::Result<std::vector<docs::RecentChange>> recent;
  EXPECT_LE(rowsReadBy(*single, [&] { recent = docs::recentChanges(*single, 4); }), 20);
  ASSERT_TRUE(recent.ok() && recent.value.size() == 4u);
}

// A schema whose migration of the list's indexes is still pending lists
// the same page, without the index.
TEST_F(ConsoleIndexes, AListWithoutItsIndexStillPages) {
  open(true);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  namespace docs = tv::data::documents;
  auto page = [&] { return docs::consoleListIDs(*db_, {}, "created_at", false, docs::ConsoleWindow{20, 20}); };
  auto indexed = page();
  ASSERT_TRUE(indexed.ok()) << indexed.err.message();
  ASSERT_EQ(indexed.value.size(), 20u);
  ASSERT_TRUE(db_->GetDB()->Exec("DROP INDEX idx_documents_console_created ON tv_documents").ok());
  auto unindexed = page();
  ASSERT_TRUE(unindexed.ok()) << unindexed.err.message();
  EXPECT_EQ(unindexed.value, indexed.value);
}

}  // namespace
}  // namespace consoleindexes
