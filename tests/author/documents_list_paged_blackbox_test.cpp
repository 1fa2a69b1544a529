// The writer's documents list on a site of ten thousand documents: each
// page is one window of 50 rows, small, built with the same few statements
// wherever it lies in the list; the counts by state cover every document
// and agree with the rows each tab lists; the pager's links keep the
// filters and the sort.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/in_process_site.h"
#include "support/large_site_fixture.h"

namespace {

using tvtest::HttpResponse;
using tvtest::LargeSite;

constexpr size_t kPageRows = 50;
constexpr size_t kMaxPageBytes = 1 << 20;

size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The ids of the rows, in page order.
std::vector<int64_t> rowIDs(const std::string& html) {
  std::vector<int64_t> ids;
  const std::string marker = "<tr data-id=\"";
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1))
    ids.push_back(std::stoll(html.substr(at + marker.size(), 20)));
  return ids;
}

// n as the page writes every count: digits in groups of three ("10,380").
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// The badge of a status tab: the number after the tab's link, written as
// the pager writes its counts (-1 when it is not).
int64_t tabCount(const std::string& html, const std::string& statusQuery) {
  std::string href =
      statusQuery.empty() ? "href=\"/user/documents\"" : "href=\"/user/documents?status=" + statusQuery + "\"";
  size_t at = html.find(href, html.find("tv-udocs__tabs"));
  if (at == std::string::npos) return -1;
  size_t badge = html.find("tv-badge\">", at);
  if (badge == std::string::npos) return -1;
  std::string text = html.substr(badge + 10, html.find('<', badge) - badge - 10);
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int64_t n = std::stoll(digits);
  return text == grouped(n) ? n : -1;
}

// A link of the page by its rel ("prev", "next"), "" when there is none.
std::string relLink(const std::string& html, const std::string& rel) {
  size_t at = html.find("\" rel=\"" + rel + "\"");
  if (at == std::string::npos) return "";
  size_t start = html.rfind("href=\"", at);
  return start == std::string::npos ? "" : html.substr(start + 6, at - start - 6);
}

std::string unescaped(std::string s) {
  for (size_t at = s.find("&amp;"); at != std::string::npos; at = s.find("&amp;", at + 1)) s.replace(at, 5, "&");
  return s;
}

class LargeWriterList : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    site_ = LargeSite::get();
    ASSERT_TRUE(site_) << tv::testsupport::lastFixtureError();
    writer_ = std::make_unique<tvtest::Browser>(site_->server());
    writer_->signInAs(site_->writer());
  }
  HttpResponse list(const std::string& query = "") {
    return writer_->get("/user/documents" + query, {{"Accept-Language", "en"}});
  }

  LargeSite* site_ = nullptr;
  std::unique_ptr<tvtest::Browser> writer_;
};

// The first, a middle and the last page hold 50 rows each, in the order of
// last change, far below a megabyte; the page after the last says so.
TEST_F(LargeWriterList, EveryPageIsOneSmallWindow) {
  // By last change: descending id, the recycle bin left out.
  std::vector<int64_t> order;
  auto [recycledFirst, recycledLast] = site_->workRange("recycled");
  auto [firstID, lastWriterID] = site_->workRange("rejected");
  (void)firstID;
  for (int64_t id = lastWriterID; id >= 1; --id)
    if (id < recycledFirst || id > recycledLast) order.push_back(id);
  ASSERT_EQ(static_cast<int64_t>(order.size()), LargeSite::kWriterAll);

  struct Case {
    int64_t page;
    std::string pageLabel;
  } cases[] = {{1, "Page 1 of 200"}, {100, "Page 100 of 200"}, {200, "Page 200 of 200"}};
  for (const auto& c : cases) {
    HttpResponse h = list(c.page == 1 ? "" : "?page=" + std::to_string(c.page));
    ASSERT_EQ(h.status, 200) << c.page;
    EXPECT_LT(h.body.size(), kMaxPageBytes) << c.page;
    std::vector<int64_t> ids = rowIDs(h.body);
    ASSERT_EQ(ids.size(), kPageRows) << c.page;
    std::vector<int64_t> expected(order.begin() + (c.page - 1) * kPageRows, order.begin() + c.page * kPageRows);
    EXPECT_EQ(ids, expected) << c.page;
    EXPECT_NE(h.body.find(c.pageLabel), std::string::npos) << c.page;
    // Counts cover every document, whatever the page.
    EXPECT_EQ(tabCount(h.body, ""), LargeSite::kWriterAll) << c.page;
    EXPECT_EQ(relLink(h.body, "prev").empty(), c.page == 1) << c.page;
    EXPECT_EQ(relLink(h.body, "next").empty(), c.page == 200) << c.page;
  }
  HttpResponse past = list("?page=201");
  ASSERT_EQ(past.status, 200);
  EXPECT_TRUE(rowIDs(past.body).empty());
  EXPECT_NE(past.body.find("past the end of the list"), std::string::npos);
  EXPECT_NE(past.body.find("href=\"/user/documents?page=200\""), std::string::npos);
  // A page number no offset can hold is the page after the last.
  EXPECT_EQ(list("?page=99999999999999999999").status, 200);
}

// Every document is counted under the tab whose state its row shows, and
// each tab lists exactly its count.
TEST_F(LargeWriterList, CountsAgreeWithTheRowsOfEachTab) {
  HttpResponse all = list();
  ASSERT_EQ(all.status, 200);
  struct Case {
    std::string status;
    int64_t count;
    std::string pill;  // the state pill every row of the tab shows
    int64_t pages;
  } cases[] = {
      {"", LargeSite::kWriterAll, "", 200},
      {"published", LargeSite::kWriterPublished, "tv-udocs__pill tv-udocs__pill--ok\">Published<", 195},
      {"review", LargeSite::kWriterInReview, "tv-udocs__pill tv-udocs__pill--wait\">In review<", 2},
      {"rejected", LargeSite::kWriterRejected, "tv-udocs__pill tv-udocs__pill--bad\">Rejected<", 1},
      {"draft", LargeSite::kWriterDrafts, "<span class=\"tv-udocs__pill\">Draft<", 3},
  };
  int64_t sum = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(tabCount(all.body, c.status), c.count) << c.status;
    if (!c.status.empty()) sum += c.count;
    // The tab's last page holds the rest of its count.
    std::string query = c.status.empty() ? "?page=" : "?status=" + c.status + "&page=";
    HttpResponse last = list(query + std::to_string(c.pages));
    ASSERT_EQ(last.status, 200) << c.status;
    size_t rows = rowIDs(last.body).size();
    EXPECT_EQ(static_cast<int64_t>((c.pages - 1) * kPageRows + rows), c.count) << c.status;
    EXPECT_TRUE(relLink(last.body, "next").empty()) << c.status;
    if (!c.pill.empty()) {
      EXPECT_EQ(occurrences(last.body, c.pill), rows) << c.status;
    }
    // A rejected row shows the reviewer's reason as text, not as a hover
    // title; a published row or one in review shows none.
    size_t reasons = occurrences(last.body, "Reason for rejection:</span> Needs sources.</span>");
    if (c.status == "rejected") {
      EXPECT_EQ(reasons, rows);
    } else if (c.status == "published" || c.status == "review") {
      EXPECT_EQ(reasons, 0u) << c.status;
    }
    // The counts stay those of every document under any tab.
    EXPECT_EQ(tabCount(last.body, "published"), LargeSite::kWriterPublished) << c.status;
  }
  EXPECT_EQ(sum, LargeSite::kWriterAll);
  // The pager writes the same total the same way.
  EXPECT_NE(all.body.find(" of " + grouped(LargeSite::kWriterAll) + "<"), std::string::npos)
      << grouped(LargeSite::kWriterAll);
  // Documents still in review are no published ones: a row of the review
  // tab is not on the published tab.
  HttpResponse review = list("?status=review");
  ASSERT_FALSE(rowIDs(review.body).empty());
  int64_t inReview = rowIDs(review.body).front();
  auto [first, last] = site_->workRange("review");
  EXPECT_GE(inReview, first);
  EXPECT_LE(inReview, last);
  HttpResponse published = list("?status=published");
  for (int64_t id : rowIDs(published.body)) EXPECT_TRUE(id < first || id > last) << id;
}

// The pager's links keep the status, the directory, the search text, the
// sort and the order; the tabs and the sort links start at the first page.
TEST_F(LargeWriterList, PagerLinksKeepFiltersAndSort) {
  const std::string dir = std::to_string(site_->directoryID());
  HttpResponse h = list("?status=published&directory_id=" + dir + "&q=page&sort=title&order=asc&page=2");
  ASSERT_EQ(h.status, 200);
  const std::string keep = "directory_id=" + dir + "&order=asc&q=page&sort=title&status=published";
  std::string next = unescaped(relLink(h.body, "next"));
  std::string prev = unescaped(relLink(h.body, "prev"));
  // Keys in byte order, page among them.
  EXPECT_EQ(next, "/user/documents?directory_id=" + dir + "&order=asc&page=3&q=page&sort=title&status=published");
  EXPECT_EQ(prev, "/user/documents?" + keep);
  // By title ascending, the second page of the published documents starts
  // with the 51st page of the big folder.
  std::vector<int64_t> ids = rowIDs(h.body);
  ASSERT_EQ(ids.size(), kPageRows);
  EXPECT_EQ(ids.front(), site_->bigFirst().id + 50);
  // The tabs and the sort links lead to the first page.
  EXPECT_EQ(h.body.find("page=2"), std::string::npos);
  EXPECT_NE(h.body.find("href=\"/user/documents?directory_id=" + dir +
                        "&amp;order=asc&amp;q=page&amp;sort=title&amp;status=draft\""),
            std::string::npos);
  // Following next moves on by one window.
  HttpResponse third = writer_->get(next);
  ASSERT_EQ(third.status, 200);
  ASSERT_FALSE(rowIDs(third.body).empty());
  EXPECT_EQ(rowIDs(third.body).front(), site_->bigFirst().id + 100);
}

// The admin log's JSON names its character set.
TEST_F(LargeWriterList, AdminLogJSONNamesItsCharset) {
  tvtest::Browser admin(site_->server());
  admin.signInAs(site_->admin(), true);
  HttpResponse h = admin.get("/admin/admin-log?format=json");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "application/json; charset=utf-8");
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(h.body, v)) << h.body.substr(0, 200);
}

std::string listed(const std::vector<std::string>& sql) {
  std::string out;
  for (const auto& s : sql) out += "\n  " + s.substr(0, 160);
  return out;
}

// The statements of one page, counted in this process: the real start-up
// and routes on the same database, the request handed to the handler on
// this thread as the server does it. A page costs the same few statements
// wherever it lies: none is sent per row.
class LargeWriterListStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    site_ = LargeSite::get();
    ASSERT_TRUE(site_) << tv::testsupport::lastFixtureError();
    tvtest::InProcessSite::Options options;
    options.record = true;
    app_ = std::make_unique<tvtest::InProcessSite>(site_->dbConfig(), options);
  }
  struct View {
    int status = 0;
    size_t bytes = 0, rows = 0;
    uint64_t statements = 0;
    std::vector<std::string> sql;
  };
  View view(const std::string& target) {
    tv::http::Request r = tv::pages::testing::makeRequest("GET", target, {{"Host", "docs.test"}});
    r.header.add("Cookie", site_->writer().header());
    tvtest::Exchange e = app_->serve(std::move(r));
    View v;
    v.statements = e.statements;
    v.status = e.reply.status();
    v.bytes = e.reply.body().size();
    v.rows = rowIDs(e.reply.body()).size();
    v.sql = std::move(e.sql);
    return v;
  }

  LargeSite* site_ = nullptr;
  std::unique_ptr<tvtest::InProcessSite> app_;
};

// The page frame's kept parts (the menus, the announcements, the settings)
// are read again when their time is up, on whichever view comes then: the
// page's own statements are the others.
uint64_t frameStatements(const std::vector<std::string>& sql) {
  uint64_t n = 0;
  for (const auto& s : sql)
    for (const char* table : {"tv_announcements", "tv_top_nav_links", "tv_config"})
      if (s.find(table) != std::string::npos) {
        ++n;
        break;
      }
  return n;
}

TEST_F(LargeWriterListStatements, SameFewStatementsOnEveryPage) {
  view("/user/documents");  // the session and the settings read once
  const char* targets[] = {"/user/documents", "/user/documents?page=100", "/user/documents?page=200",
                           "/user/documents?status=draft&page=3", "/user/documents?sort=title&order=asc&page=77"};
  uint64_t first = 0;
  for (const char* t : targets) {
    View v = view(t);
    ASSERT_EQ(v.status, 200) << t;
    EXPECT_GT(v.rows, 0u) << t;
    EXPECT_LT(v.bytes, kMaxPageBytes) << t;
    uint64_t own = v.statements - frameStatements(v.sql);
    EXPECT_LE(own, 20u) << t << listed(v.sql);
    if (first == 0) first = own;
    EXPECT_EQ(own, first) << t << listed(v.sql);
  }
}

}  // namespace
