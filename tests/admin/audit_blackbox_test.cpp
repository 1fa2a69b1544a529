// The review queue against the running server and the test MariaDB: the
// list by state, decisions from the detail page, the JSON endpoint and the
// bulk form, and who is recorded as the deciding administrator.
#include <gtest/gtest.h>

#include "documents_fixture.h"

using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

// Exercises the document review queue on a running server and checks each decision in the
// redirect, the message shown to the administrator and the stored row. Form decisions answer with
// a redirect whose message followFlash() reads from the next page, while decide() and callRaw()
// get JSON replies. A document can be decided only while its audit_status is 0, so the order of
// calls matters: tests decide a document once and then expect a repeat to fail.
class AuditServer : public tvtest::DocsAdminServer {
 protected:
  // The text shown on the queue page after a redirect (the flash).
  std::string followFlash(const HttpResponse& redirect) {
    // A wrong status is reported but does not stop the helper, which still follows Location with
    // the admin browser so that the flash cookie goes along.
    EXPECT_EQ(redirect.status, 302);
    HttpResponse page = admin().get(redirect.header("Location"));
    size_t at = page.body.find("class=\"tv-alert tv-alert--");
    if (at == std::string::npos) return "";
    // Takes the text between the end of the alert's opening tag and the next '<', so anything
    // after a nested tag would be cut off.
    size_t open = page.body.find('>', at) + 1;
    return page.body.substr(open, page.body.find('<', open) - open);
  }
  Reply decide(int64_t id, const std::string& action, const std::string& reason = "") {
    return call("audit-api", tv::Value::object({{"id", id}, {"action", action}, {"reason", reason}}));
  }
};

TEST_F(AuditServer, QueueListsByStateWithoutTheRecycleBin) {
  int64_t p = addProject("kb");
  // The two numbers after the path are status and audit_status. Both the waiting and the binned
  // document have audit_status 0, so only the status of -1 keeps the latter out of the list.
  int64_t pending = addDoc({"Waiting", "kb/w", 0, 0, p, 0, 3000});
  int64_t approved = addDoc({"Done", "kb/d", 1, 1, p, 0, 2000});
  int64_t rejected = addDoc({"No", "kb/n", 0, 2, p, 0, 1000});
  int64_t binned = addDoc({"Binned", "kb/b", -1, 0, p});
  auto listed = [&](const std::string& q) {
    return rowIDs(admin().get("/admin/audit" + q).body, "name=\"ids\" value=\"");
  };
  // As in the first case, abc reads as 0 and lists pending documents. -1 lists all three states
  // but still not the recycle bin, and "on" matches only the title Done.
  struct Case {
    std::string query;
    std::vector<int64_t> rows;
  } cases[] = {
      {"", {pending}},
      {"?status=abc", {pending}},
      {"?status=2", {rejected}},
      {"?status=-1", {pending, approved, rejected}},
      {"?status=-1&q=on", {approved}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.rows) << c.query;
  // The page's pending count includes the recycle bin, the menu badge not.
  HttpResponse h = admin().get("/admin/audit");
  // 2 is Waiting plus Binned; the badge on the next line counts only Waiting.
  EXPECT_TRUE(has(h.body, "<span class=\"tv-badge tv-badge--alert\">2</span>")) << "page count";
  EXPECT_TRUE(has(h.body, "tv-badge tv-badge--alert\">1</span></a></li>")) << "menu badge";
  EXPECT_FALSE(has(h.body, "value=\"" + std::to_string(binned) + "\""));
  EXPECT_EQ(admin().get("/admin/audit?type=projects").header("Location"), "/admin/audit");
}

TEST_F(AuditServer, DetailApprovalPublishesOnceAndRecordsTheAdminSession) {
  int64_t p = addProject("kb");
  int64_t author = addUser("writer", "writer@example.com", bcrypt("Writer#Pass1"));
  int64_t id = addDoc({"Waiting", "kb/waiting", 0, 0, p, author});
  // The user-session cookies name another user; the admin session decides.
  admin();
  // The seeded session belongs to the document's author, so audited_by equal to adminID() shows
  // that these cookies had no part in the decision, and the author is still the one notified.
  tvtest::Session other = seedSession(author, "writer");
  admin().setCookie("qm_token", other.token);
  admin().setCookie("qm_uid", other.uid);

  // One approval changes both fields: audit_status and status go from 0 to 1, and published_at
  // gets a time.
  HttpResponse first = postForm("/admin/audit-detail?id=" + std::to_string(id), {{"action", "approve"}});
  EXPECT_EQ(first.header("Location"), "/admin/audit");
  EXPECT_EQ(followFlash(first), "The document is approved and published.");
  tv::Map row = doc(id);
  EXPECT_EQ(num(row, "audit_status"), 1);
  EXPECT_EQ(num(row, "status"), 1);
  EXPECT_GT(num(row, "published_at"), 0);
  EXPECT_EQ(num(row, "audited_by"), adminID());
  EXPECT_TRUE(has(srv().log(), "notify user=" + std::to_string(author) + " type=audit_approved"));

  // The document is no longer pending, so the same request now fails and returns to the detail
  // page instead of the queue.
  HttpResponse second = postForm("/admin/audit-detail?id=" + std::to_string(id), {{"action", "approve"}});
  EXPECT_EQ(second.header("Location"), "/admin/audit-detail?id=" + std::to_string(id));
  EXPECT_EQ(followFlash(second), "Review failed. Please try again.");

  // A reason of two spaces counts as empty. The document is already approved, so this message also
  // shows that the reason is checked before the state.
  HttpResponse noReason =
      postForm("/admin/audit-detail?id=" + std::to_string(id), {{"action", "reject"}, {"reject_reason", "  "}});
  EXPECT_EQ(followFlash(noReason), "Give a reason for the rejection.");
  EXPECT_EQ(admin().get("/admin/audit-detail?id=999").header("Location"), "/admin/audit");
  EXPECT_EQ(admin().get("/admin/audit-detail").header("Location"), "/admin/audit");
}

TEST_F(AuditServer, JSONDecisions) {
  int64_t p = addProject("kb");
  int64_t id = addDoc({"Waiting", "kb/waiting", 0, 0, p});
  int64_t binned = addDoc({"Binned", "kb/binned", -1, 0, p});
  // The id must be a JSON number: the same id in quotes is refused as invalid, like broken JSON.
  // An empty reason for a rejection gets the general failure message here, unlike the detail form.
  struct Case {
    std::string body, message;
  } refusals[] = {
      {"{\"id\":" + std::to_string(id) + ",\"action\":\"publish\",\"reason\":\"\"}", "Unknown action."},
      {"{\"id\":\"" + std::to_string(id) + "\",\"action\":\"approve\",\"reason\":\"\"}", "Invalid parameters."},
      {"{", "Invalid parameters."},
      {"{\"id\":" + std::to_string(id) + ",\"action\":\"reject\",\"reason\":\"\"}", "Operation failed."},
      // A pending document in the recycle bin is not revived.
      {"{\"id\":" + std::to_string(binned) + ",\"action\":\"approve\",\"reason\":\"\"}", "Operation failed."},
  };
  for (const auto& c : refusals) {
    Reply r = callRaw("audit-api", c.body);
    EXPECT_FALSE(r.success()) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  // None of the refused requests may have written anything; the first document must still be
  // pending for the rejection below.
  EXPECT_EQ(num(doc(binned), "status"), -1);
  EXPECT_EQ(num(doc(binned), "audit_status"), 0);
  EXPECT_EQ(num(doc(id), "audit_status"), 0);
  EXPECT_EQ(get("/admin/audit-api").message(), "Invalid method.");

  // The spaces around the reason are deliberate: this endpoint stores them, while the bulk form
  // below trims its reason.
  Reply rejected = decide(id, "reject", " Needs sources ");
  EXPECT_TRUE(rejected.success()) << rejected.message();
  EXPECT_EQ(rejected.message(), "Success.");
  EXPECT_EQ(text(doc(id), "reject_reason"), " Needs sources ") << "the JSON reason is kept as sent";
  EXPECT_EQ(num(doc(id), "status"), 0) << "rejection keeps the status";
  // A rejection is final for this endpoint, so a later approval is refused just as a second
  // approval would be.
  Reply again = decide(id, "approve");
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "Operation failed.");
}

TEST_F(AuditServer, BulkRejectByForm) {
  int64_t p = addProject("kb");
  int64_t a = addDoc({"A", "kb/a", 0, 0, p});
  int64_t b = addDoc({"B", "kb/b", 1, 0, p});
  int64_t done = addDoc({"C", "kb/c", 1, 1, p});
  // Of the four ids only a can be decided: 0 matches no document, x is no number and done is
  // already approved, hence 1 reviewed and 3 failed. An empty reason is allowed in bulk and
  // replaced by a standard text.
  HttpResponse h = postForm("/admin/audit", {{"action", "bulk_reject"},
                                             {"ids", std::to_string(a)},
                                             {"ids", "0"},
                                             {"ids", "x"},
                                             {"ids", std::to_string(done)},
                                             {"reject_reason", ""}});
  EXPECT_EQ(h.header("Location"), "/admin/audit");
  // The message travels in a cookie set by the redirect itself, so it must be there before the
  // next page is loaded.
  EXPECT_FALSE(tvtest::cookieValue(h, "tv_admin_flash").empty());
  EXPECT_EQ(followFlash(h), "1 document reviewed, 3 failed.");
  EXPECT_EQ(num(doc(a), "audit_status"), 2);
  EXPECT_EQ(text(doc(a), "reject_reason"), "Content does not meet guidelines.");
  EXPECT_EQ(num(doc(done), "audit_status"), 1);

  // b was published (status 1) while still pending; rejecting it changes audit_status but leaves
  // it published.
  HttpResponse reasoned = postForm(
      "/admin/audit", {{"action", "bulk_reject"}, {"ids", std::to_string(b)}, {"reject_reason", "  Off topic "}});
  EXPECT_EQ(followFlash(reasoned), "1 document reviewed.");
  EXPECT_EQ(text(doc(b), "reject_reason"), "Off topic");
  EXPECT_EQ(num(doc(b), "status"), 1);

  EXPECT_EQ(followFlash(postForm("/admin/audit", {{"action", "bulk_approve"}})), "Select documents first.");
  // An unknown bulk action gets no message of its own; the id is counted as failed, and with no
  // success the text leaves out the reviewed count.
  HttpResponse unknown = postForm("/admin/audit", {{"action", "bulk_publish"}, {"ids", std::to_string(a)}});
  EXPECT_EQ(followFlash(unknown), "Review failed for 1 document.");
}

}  // namespace
