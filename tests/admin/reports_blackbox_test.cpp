// Reader reports in the console against the running server and the test
// MariaDB: the list by state and search, and the bulk handling with its
// note, handler and flash.
#include <gtest/gtest.h>

#include "documents_fixture.h"

using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

// Reports are seeded by direct SQL, so a test can choose the state and the creation time. Results
// are read back two ways: from the page the admin sees, through flashAfter and listed, and from
// the stored row, through report.
class ReportsServer : public tvtest::DocsAdminServer {
 protected:
  int64_t addReport(int64_t documentID, int64_t userID, const std::string& reason, const std::string& detail,
                    int status = 0, int64_t created = 1000) {
    auto r = db().InsertPrepared("INSERT INTO " + table("document_reports") +
                                     " (document_id, user_id, reason, detail, status, created_at, updated_at)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?)",
                                 {documentID, userID, reason, detail, status, created, created});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // Reads the row afresh on each call. An empty map means that no row has this id, which is how
  // the delete check sees that a report is gone.
  tv::Map report(int64_t id) {
    auto r = db().GetRowPrepared("SELECT * FROM " + table("document_reports") + " WHERE id = ?", {id});
    EXPECT_TRUE(r.ok());
    return r.value ? *r.value : tv::Map{};
  }
  // Checks the redirect, then loads the list page and cuts the message out of its first alert. The
  // text is raw HTML up to the next tag; a page without an alert gives an empty string.
  std::string flashAfter(const HttpResponse& redirect) {
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("Location"), "/admin/reports");
    HttpResponse page = admin().get("/admin/reports");
    size_t at = page.body.find("class=\"tv-alert tv-alert--");
    if (at == std::string::npos) return "";
    // The search starts inside the class attribute, so the first closing bracket ends the alert's
    // own opening tag, and the added 1 steps past it.
    size_t open = page.body.find('>', at) + 1;
    return page.body.substr(open, page.body.find('<', open) - open);
  }
  std::vector<int64_t> listed(const std::string& q) {
    return rowIDs(admin().get("/admin/reports" + q).body, "name=\"ids\" value=\"");
  }
};

TEST_F(ReportsServer, ListFiltersByStateAndSearch) {
  int64_t p = addProject("kb");
  int64_t d = addDoc({"Rocket guide", "kb/rocket", 1, 1, p});
  int64_t reader = addUser("reader", "reader@example.com", bcrypt("Reader#Pass1"));
  // Creation times fall from 3000 to 1000 while the reports are inserted, so the expected order is
  // newest creation first and not latest insert first.
  int64_t spam = addReport(d, reader, "spam", "buy now", 0, 3000);
  // No document 9999 exists here and user 0 is no reader, yet the report must still be listed.
  int64_t orphan = addReport(9999, 0, "other", "lost", 0, 2000);
  int64_t dismissed = addReport(d, reader, "abuse", "", 2, 1000);
  struct Case {
    std::string query;
    std::vector<int64_t> rows;
  } cases[] = {
      {"", {spam, orphan}},
      {"?status=2", {dismissed}},
      {"?status=-1", {spam, orphan, dismissed}},
      {"?status=-1&q=rocket", {spam, dismissed}},
      {"?status=-1&q=reader", {spam, dismissed}},
      {"?status=-1&q=lost", {orphan}},
      {"?status=-1&q=abuse", {dismissed}},
  };
  // Without a status only state 0 is listed, and -1 lifts that filter. The searches hit a
  // different field each time: rocket the document, reader the user name, lost the detail and
  // abuse the reason. The vectors are compared by position, so order counts.
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.rows) << c.query;
  HttpResponse h = admin().get("/admin/reports");
  EXPECT_TRUE(has(h.body, "Spam or advertising")) << "the reason's label";
  EXPECT_TRUE(has(h.body, "Deleted document #9999"));
}

TEST_F(ReportsServer, HandleCutsTheNoteAndRecordsTheAdmin) {
  int64_t p = addProject("kb");
  int64_t d = addDoc({"Doc", "kb/doc", 1, 1, p});
  int64_t a = addReport(d, 0, "spam", "x");
  int64_t b = addReport(d, 0, "other", "y", 2);
  // The stored note must be exactly 500 letters. Cutting before trimming would keep the two
  // leading spaces and leave only 498.
  std::string note(600, 'n');
  // The ids field is repeated once for each chosen report. Report b starts in state 2, so this
  // also moves a dismissed report to handled.
  HttpResponse h = postForm("/admin/reports", {{"action", "handle"},
                                               {"ids", std::to_string(a)},
                                               {"ids", std::to_string(b)},
                                               {"admin_note", "  " + note + "  "}});
  EXPECT_EQ(flashAfter(h), "2 reports updated.");
  for (int64_t id : {a, b}) {
    tv::Map row = report(id);
    EXPECT_EQ(num(row, "status"), 1) << id;
    EXPECT_EQ(text(row, "admin_note"), std::string(500, 'n')) << id;
    EXPECT_EQ(num(row, "handled_by"), adminID()) << id;
    EXPECT_GT(num(row, "handled_at"), 0) << id;
  }
  EXPECT_EQ(num(doc(d), "status"), 1) << "the document is not touched";

  // Id 999 matches no report and counts as the one failure, while report a is still updated and
  // its long note replaced.
  HttpResponse dismiss = postForm(
      "/admin/reports", {{"action", "dismiss"}, {"ids", std::to_string(a)}, {"ids", "999"}, {"admin_note", "dup"}});
  EXPECT_EQ(flashAfter(dismiss), "1 report updated, 1 failed.");
  EXPECT_EQ(num(report(a), "status"), 2);
  EXPECT_EQ(text(report(a), "admin_note"), "dup");

  HttpResponse del = postForm("/admin/reports", {{"action", "delete"}, {"ids", std::to_string(b)}});
  EXPECT_EQ(flashAfter(del), "1 report updated.");
  EXPECT_TRUE(report(b).empty());
}

TEST_F(ReportsServer, EmptySelectionAndUnknownActionsChangeNothing) {
  int64_t p = addProject("kb");
  int64_t d = addDoc({"Doc", "kb/doc", 1, 1, p});
  int64_t a = addReport(d, 0, "spam", "x");
  EXPECT_EQ(flashAfter(postForm("/admin/reports", {{"action", "handle"}, {"admin_note", "n"}})),
            "Select reports first.");
  // The id is valid here, so the action name alone causes the refusal.
  EXPECT_EQ(flashAfter(postForm("/admin/reports", {{"action", "close"}, {"ids", std::to_string(a)}})),
            "Unknown action. Nothing was changed.");
  EXPECT_EQ(flashAfter(postForm("/admin/reports", {{"action", "handle"}, {"ids", "abc"}})), "No report was changed.");
  tv::Map row = report(a);
  EXPECT_EQ(num(row, "status"), 0);
  EXPECT_EQ(text(row, "admin_note"), "");
  // Without the token the post is refused before anything runs.
  HttpResponse h = admin().request("POST", "/admin/reports", {{"Content-Type", "application/x-www-form-urlencoded"}},
                                   tvtest::encodeForm({{"action", "delete"}, {"ids", std::to_string(a)}}));
  // An accepted post answers with a 302, as flashAfter expects, so another status means refusal,
  // and the row below confirms it.
  EXPECT_NE(h.status, 302);
  EXPECT_FALSE(report(a).empty());
}

}  // namespace
