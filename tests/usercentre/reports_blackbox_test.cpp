// The user centre's reports page and actions against the running server and
// the test MariaDB: the two lists with their filter and pages, withdrawing
// one's own pending reports, handling or dismissing those on one's
// documents, and batches that count what they changed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"
#include "docs/reactions_seed.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

// Drives the reports page and its actions over HTTP as two signed-in users, each the author of one
// document, then checks both the reply and the rows left in the database. Reports are inserted
// straight into the table, so a test can choose their status and time. The reporter may withdraw a
// pending report, while the document's author or an administrator may handle or dismiss it. Many
// tests run a table of requests in sequence on the same rows, so the order of the cases matters.
class UserReports : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the seeding would go on with nothing set up.
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    ann_ = addUser("ann", "ann@example.com", bcrypt("Pass#word1"));
    bob_ = addUser("bob", "bob@example.com", bcrypt("Pass#word1"));
    annDoc_ = doc(guide_, "Ann's page", "guide/ann", 1, 1, "text", ann_);
    bobDoc_ = doc(guide_, "Bob's page", "guide/bob", 1, 1, "text", bob_);
    restart();
    // The browsers are made after the restart, from the address of the server that is running now.
    ann = std::make_unique<Browser>(srv());
    ann->signInAs(seedSession(ann_, "ann"));
    bob = std::make_unique<Browser>(srv());
    bob->signInAs(seedSession(bob_, "bob"));
  }
  // A report row; the newest has the largest created_at.
  int64_t report(int64_t document, int64_t reporter, int status = 0, int64_t created = 1714552200) {
    // One time fills both created_at and updated_at. Reports made with the default time tie, so a
    // test that depends on order must pass its own values.
    return insert(
        "INSERT INTO tv_document_reports (document_id, user_id, reason, detail, status, created_at, "
        "updated_at) VALUES (?, ?, 'spam', 'detail', ?, ?, ?)",
        {document, reporter, status, created, created});
  }
  Reply list(Browser& b, const std::string& query) { return tvtest::parseReply(b.get("/user/reports-data?" + query)); }
  static std::vector<int64_t> ids(const Reply& r) {
    std::vector<int64_t> out;
    const tv::Value& rows = r.json.get("data").get("rows");
    // A page without rows carries null instead of an empty list; the result is then an empty
    // vector.
    if (rows.isList())
      for (const auto& row : rows.asList()) out.push_back(tv::toInt64(row.get("id")));
    return out;
  }
  Reply act(Browser& b, const std::string& action, const tv::Value& body) {
    return call(b, "POST", "/user/" + action, tv::json::encode(body));
  }
  int64_t statusOf(int64_t id) { return count("SELECT status FROM tv_document_reports WHERE id = ?", {id}); }
  bool exists(int64_t id) { return count("SELECT COUNT(*) FROM tv_document_reports WHERE id = ?", {id}) == 1; }

  // With the underscore these are user and document ids; ann and bob without it are the signed-in
  // browsers.
  int64_t ann_ = 0, bob_ = 0, annDoc_ = 0, bobDoc_ = 0;
  std::unique_ptr<Browser> ann, bob;
};

TEST_F(UserReports, ThePageAndTheListsNeedASignedInUser) {
  Browser visitor(srv());
  tvtest::HttpResponse page = visitor.get("/user/reports");
  EXPECT_EQ(page.status, 302);
  // rfind with position 0 matches at the start alone, so this is a prefix test; the path to return
  // to follows the equals sign.
  EXPECT_EQ(page.header("Location").rfind("/login?redirect=", 0), 0u) << page.header("Location");
  // The data address redirects a visitor in the same way as the page, instead of answering with a
  // JSON error.
  EXPECT_EQ(visitor.get("/user/reports-data").status, 302);

  tvtest::HttpResponse mine = ann->get("/user/reports");
  EXPECT_EQ(mine.status, 200);
  EXPECT_NE(mine.body.find("data-rep-tab=\"received\""), std::string::npos);
  tvtest::HttpResponse zh = ann->get("/user/reports", {{"Accept-Language", "zh-CN"}});
  EXPECT_NE(zh.body.find("收到的举报"), std::string::npos);
}

TEST_F(UserReports, TabsFilterAndPages) {
  // Ann reports Bob's page 45 times (newest last) and her own page once;
  // Bob reports Ann's page once, handled.
  std::vector<int64_t> annMade;
  // Times rise by one second, so annMade[44] is the newest. The two reports below are older than
  // all of these, which puts own last in Ann's list.
  for (int i = 0; i < 45; ++i) annMade.push_back(report(bobDoc_, ann_, 0, 1714552200 + i));
  int64_t own = report(annDoc_, ann_, 0, 1714552100);
  int64_t fromBob = report(annDoc_, bob_, 1, 1714552000);
  // report() leaves handled_at unset, and the list shows handled_at_str when there is a time to
  // format.
  exec("UPDATE tv_document_reports SET handled_at = 1714559999 WHERE id = ?", {fromBob});

  Reply first = list(*ann, "");
  ASSERT_TRUE(first.success()) << first.http.body;
  const tv::Value& d = first.json.get("data");
  EXPECT_EQ(d.get("tab"), tv::Value("mine"));
  EXPECT_EQ(d.get("total"), tv::Value(46));
  EXPECT_EQ(d.get("page"), tv::Value(1));
  // The 46 reports fill pages of 20, 20 and 6.
  ASSERT_EQ(ids(first).size(), 20u);
  EXPECT_EQ(ids(first).front(), annMade.back()) << "newest first";

  const tv::Value& row = d.get("rows").at(0);
  EXPECT_EQ(row.get("document_title"), tv::Value("Bob's page"));
  EXPECT_EQ(row.get("reporter_name"), tv::Value("ann"));
  EXPECT_EQ(row.get("reason_label"), tv::Value("Spam or advertising"));
  EXPECT_EQ(row.get("status"), tv::Value(0));
  EXPECT_EQ(row.get("short_id"), tv::Value(pid(bobDoc_)));
  EXPECT_EQ(row.get("document_url"), tv::Value("/guide/" + pid(bobDoc_) + "/bob"));
  EXPECT_TRUE(row.contains("created_at_str"));
  // This report is still pending, so the key is left out altogether rather than sent as null.
  EXPECT_FALSE(row.contains("handled_at_str"));

  // Newest first, page 3 starts at the 41st row, which is annMade[4], and ends with own. An empty
  // status or -1 means no filter, while text that is not a number reads as 0, so status=x finds
  // just the pending report. Spaces around the tab name are trimmed. Ann wrote the document own is
  // about, so that report appears under both of her tabs.
  struct Case {
    std::string query;
    std::vector<int64_t> expect;
    int64_t total;
  } cases[] = {
      {"page=3", {annMade[4], annMade[3], annMade[2], annMade[1], annMade[0], own}, 46},
      {"page=0", {}, 46},
      {"page=abc", {}, 46},
      {"status=1", {}, 0},
      {"tab=received", {own, fromBob}, 2},
      {"tab=%20received%20&status=1", {fromBob}, 1},
      {"tab=received&status=-1", {own, fromBob}, 2},
      {"tab=received&status=", {own, fromBob}, 2},
      {"tab=received&status=x", {own}, 1},
  };
  for (const auto& c : cases) {
    Reply r = list(*ann, c.query);
    ASSERT_TRUE(r.success()) << c.query;
    EXPECT_EQ(r.json.get("data").get("total"), tv::Value(c.total)) << c.query;
    // An empty expect means the rows are not compared in this loop; those queries are checked
    // after it.
    if (!c.expect.empty()) {
      EXPECT_EQ(ids(r), c.expect) << c.query;
    }
  }
  EXPECT_EQ(list(*ann, "page=0").json.get("data").get("page"), tv::Value(1));
  // A page past the last, however large, is the empty page after it.
  for (const char* past : {"page=4", "page=922337203685477582", "page=9223372036854775807"}) {
    // The two large numbers would overflow a 64-bit row offset once multiplied by the page size of
    // 20, so the page has to be limited before that. With three full or partial pages the result
    // is page 4.
    Reply r = list(*ann, past);
    ASSERT_TRUE(r.success()) << past;
    EXPECT_TRUE(r.json.get("data").get("rows").isNull()) << past;
    EXPECT_EQ(r.json.get("data").get("page"), tv::Value(4)) << past;
  }
  EXPECT_EQ(ids(list(*ann, "page=abc")), ids(first));
  EXPECT_TRUE(list(*ann, "status=1").json.get("data").get("rows").isNull()) << "no rows is null";
  Reply handled = list(*ann, "tab=received&status=1");
  EXPECT_EQ(handled.json.get("data").get("rows").at(0).get("reporter_name"), tv::Value("bob"));
  EXPECT_TRUE(handled.json.get("data").get("rows").at(0).contains("handled_at_str"));
}

TEST_F(UserReports, AReportOnADeletedDocumentShowsWithoutItAndCanOnlyBeWithdrawn) {
  int64_t gone = doc(guide_, "Gone", "guide/gone", 1, 1, "x", bob_);
  int64_t r = report(gone, ann_);
  // Just the document row is deleted. The report must stay in the list with its document fields
  // null, which a query requiring a matching document would not give.
  exec("DELETE FROM tv_documents WHERE id = ?", {gone});
  Reply l = list(*ann, "");
  const tv::Value& row = l.json.get("data").get("rows").at(0);
  for (const char* key : {"document_title", "short_id", "slug", "author_id"}) EXPECT_TRUE(row.get(key).isNull()) << key;
  // Bob wrote the document, but with its row gone nothing ties the report to him any more, so he
  // gets the same answer as for an unknown id.
  Reply handle = act(*bob, "report_handle", tv::Value::object({{"id", r}, {"action", "handle"}}));
  EXPECT_FALSE(handle.success());
  EXPECT_EQ(handle.message(), "The report was not found, or you may not act on it.");
  // Withdrawing depends on who made the report, so it still works without the document.
  EXPECT_TRUE(act(*ann, "report_cancel", tv::Value::object({{"id", r}})).success());
  EXPECT_FALSE(exists(r));
}

TEST_F(UserReports, WithdrawingOneReport) {
  int64_t pending = report(bobDoc_, ann_);
  int64_t settled = report(bobDoc_, ann_, 1);
  int64_t bobs = report(annDoc_, bob_);
  // The cases run in order on the same rows: the last one repeats the successful withdrawal and
  // must now find nothing. Another user's report gives the same message as a missing one, so the
  // reply does not reveal that it exists.
  struct Case {
    std::string method, body, message;
    bool ok;
  } cases[] = {
      {"GET", "", "Invalid request method.", false},
      {"POST", "{}", "The request is not valid.", false},
      {"POST", tv::json::encode(tv::Value::object({{"id", bobs}})),
       "The report was not found, or you may not act on it.", false},
      {"POST", tv::json::encode(tv::Value::object({{"id", settled}})), "Only a pending report can be withdrawn.",
       false},
      {"POST", tv::json::encode(tv::Value::object({{"id", pending}})), "The report has been withdrawn.", true},
      {"POST", tv::json::encode(tv::Value::object({{"id", pending}})),
       "The report was not found, or you may not act on it.", false},
  };
  for (const auto& c : cases) {
    Reply r = call(*ann, c.method, "/user/report_cancel", c.body);
    // Refusals also answer with HTTP 200; the outcome is in the success flag of the body.
    EXPECT_EQ(r.http.status, 200) << c.body;
    EXPECT_EQ(r.success(), c.ok) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  EXPECT_FALSE(exists(pending));
  EXPECT_TRUE(exists(settled));
  EXPECT_TRUE(exists(bobs));
  // The form field works as well.
  int64_t again = report(bobDoc_, ann_);
  Reply form =
      call(*ann, "POST", "/user/report_cancel", "id=" + std::to_string(again), "application/x-www-form-urlencoded");
  EXPECT_TRUE(form.success()) << form.http.body;
  EXPECT_FALSE(exists(again));
}

TEST_F(UserReports, BatchWithdrawCountsWhatItRemoved) {
  int64_t a = report(bobDoc_, ann_), b = report(bobDoc_, ann_), settled = report(bobDoc_, ann_, 2);
  int64_t bobs = report(annDoc_, bob_);
  int64_t single = report(bobDoc_, ann_);
  // A count of -1 marks replies whose count is not checked. Ids of zero or below are dropped, so
  // [0, -3] is treated as an empty selection. In the mixed batch a and b go while Bob's report and
  // the settled one are passed over, giving 2 out of 4; one ineligible id does not fail the whole
  // batch. The last case checks the singular wording.
  struct Case {
    std::string body, message;
    bool ok;
    int64_t count;
  } cases[] = {
      {"not json", "Select at least one report first.", false, -1},
      {"{\"ids\": []}", "Select at least one report first.", false, -1},
      {"{\"ids\": [0, -3]}", "Select at least one report first.", false, -1},
      {tv::json::encode(tv::Value::object({{"ids", tv::Value::list({bobs, settled, 999999})}})),
       "None of the selected reports could be withdrawn: only your own pending reports can be.", false, 0},
      {tv::json::encode(tv::Value::object({{"ids", tv::Value::list({a, b, bobs, settled})}})), "2 reports withdrawn.",
       true, 2},
      {tv::json::encode(tv::Value::object({{"ids", tv::Value::list({single})}})), "1 report withdrawn.", true, 1},
  };
  for (const auto& c : cases) {
    Reply r = call(*ann, "POST", "/user/report_batch_cancel", c.body);
    EXPECT_EQ(r.success(), c.ok) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
    if (c.count >= 0) {
      EXPECT_EQ(r.json.get("data").get("count"), tv::Value(c.count)) << c.body;
    }
  }
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
  EXPECT_TRUE(exists(settled));
  EXPECT_TRUE(exists(bobs));
}

TEST_F(UserReports, HandlingOneReportOnOnesDocument) {
  int64_t onAnn = report(annDoc_, bob_);
  int64_t onBob = report(bobDoc_, ann_);
  // The three-byte character takes bytes 499 to 501, so a cut at 500 bytes would split it; the
  // stored note must stop at 498.
  std::string longNote = std::string(498, 'n') + "\xE4\xB8\xAD" + std::string(100, 'm');  // 601 bytes
  // Order matters here: the first three requests must leave onAnn pending so that the dismissal
  // can succeed, and the last is refused because that dismissal has settled the report. The spaces
  // around the action and the note are trimmed.
  struct Case {
    tv::Value body;
    std::string message;
    bool ok;
  } cases[] = {
      {tv::Value::object({{"id", onAnn}, {"action", "delete"}}), "The request is not valid.", false},
      {tv::Value::object({{"id", 0}, {"action", "handle"}}), "The request is not valid.", false},
      {tv::Value::object({{"id", onBob}, {"action", "handle"}}), "The report was not found, or you may not act on it.",
       false},
      {tv::Value::object({{"id", onAnn}, {"action", " dismiss "}, {"note", "  " + longNote + "  "}}),
       "The report has been dismissed.", true},
      {tv::Value::object({{"id", onAnn}, {"action", "handle"}}), "Only a pending report can be handled or dismissed.",
       false},
  };
  for (const auto& c : cases) {
    Reply r = act(*ann, "report_handle", c.body);
    EXPECT_EQ(r.success(), c.ok) << tv::json::encode(c.body);
    EXPECT_EQ(r.message(), c.message) << tv::json::encode(c.body);
  }
  tv::Map row = *db().GetRowPrepared("SELECT * FROM tv_document_reports WHERE id = ?", {onAnn}).value;
  EXPECT_EQ(tv::toInt64(row["status"]), 2);
  // Trimming has to come before the cut, or the two leading spaces would use up part of the 500
  // bytes.
  EXPECT_EQ(row["admin_note"], tv::Value(std::string(498, 'n'))) << "cut to 500 bytes, the split character left out";
  EXPECT_EQ(tv::toInt64(row["handled_by"]), ann_);
  EXPECT_GT(tv::toInt64(row["handled_at"]), 0);
  // One clock reading must serve both columns.
  EXPECT_EQ(row["handled_at"], row["updated_at"]);
  // Ann's refused request changed nothing, which also leaves this report pending for the
  // administrator below.
  EXPECT_EQ(statusOf(onBob), 0);

  // The administrator may handle any report; a form body works too.
  Browser admin(srv());
  admin.signInAs(adminSession());
  Reply byAdmin = call(admin, "POST", "/user/report_handle", "id=" + std::to_string(onBob) + "&action=handle&note=ok",
                       "application/x-www-form-urlencoded");
  EXPECT_TRUE(byAdmin.success()) << byAdmin.http.body;
  EXPECT_EQ(byAdmin.message(), "The report has been marked handled.");
  EXPECT_EQ(statusOf(onBob), 1);
}

TEST_F(UserReports, BatchHandlingCountsWhatItChanged) {
  int64_t a = report(annDoc_, bob_), b = report(annDoc_, bob_), settled = report(annDoc_, bob_, 1);
  int64_t onBob = report(bobDoc_, ann_);
  // The request with the unknown action names a, and must leave it pending, or the final batch
  // would count 1 instead of 2. That batch mixes two eligible reports with one on Bob's document
  // and one already handled, and changes just the first kind.
  struct Case {
    std::string body, message;
    bool ok;
  } cases[] = {
      {"{\"ids\": [], \"action\": \"handle\"}", "Select at least one report first.", false},
      {tv::json::encode(tv::Value::object({{"ids", tv::Value::list({a})}, {"action", "nope"}})),
       "The request is not valid.", false},
      {tv::json::encode(tv::Value::object({{"ids", tv::Value::list({onBob, settled})}, {"action", "handle"}})),
       "None of the selected reports could be changed: only pending reports on your documents can be.", false},
      {tv::json::encode(tv::Value::object(
           {{"ids", tv::Value::list({a, onBob, b, settled})}, {"action", "handle"}, {"note", "done"}})),
       "2 reports marked handled.", true},
  };
  for (const auto& c : cases) {
    Reply r = call(*ann, "POST", "/user/report_batch_handle", c.body);
    EXPECT_EQ(r.success(), c.ok) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  EXPECT_EQ(statusOf(a), 1);
  EXPECT_EQ(statusOf(b), 1);
  EXPECT_EQ(statusOf(onBob), 0);
  // The note must be written to the changed rows alone; an update by id without the other
  // conditions would give 4.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_reports WHERE admin_note = 'done'"), 2);
}

}  // namespace
