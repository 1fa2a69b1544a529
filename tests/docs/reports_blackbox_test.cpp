// Reporting a document against the running server and the test MariaDB:
// who may report what, the reason check, the cleaned and bounded detail,
// and one pending report per reader and document.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "docs/reactions_seed.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

// Seeds one published page, a draft and a binned document, all by the same author, and sends
// reports on them to the running server. A test signs in a browser, builds a payload with body,
// posts it through report or call, then checks the reply and reads tv_document_reports directly,
// so what the server says is held against what it stored. The ids stay 0 until SetUp has filled
// them.
class Reports : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    // A skip or fatal failure in the base SetUp only ends that function, so it is checked again
    // here before any seeding.
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    author_ = addUser("writer", "writer@example.com", bcrypt("Pass#word1"));
    // The two numbers are the status and the audit status. All three documents have passed the
    // audit, so only the status (1, 0 or -1) sets them apart.
    page_ = doc(guide_, "Page", "guide/page", 1, 1, "text", author_);
    draft_ = doc(guide_, "Draft", "guide/draft", 0, 1, "text", author_);
    binned_ = doc(guide_, "Binned", "guide/binned", -1, 1, "text", author_);
    restart();
  }
  std::string target(int64_t id) { return "/api/documents/" + pid(id) + "/report"; }
  static std::string body(const std::string& reason, const std::string& detail = "") {
    // The detail key is sent even when empty. Both values are strings here, so the case with a
    // numeric reason writes its JSON by hand.
    return tv::json::encode(tv::Value::object({{"reason", reason}, {"detail", detail}}));
  }
  Reply report(Browser& b, int64_t id, const std::string& json) { return call(b, "POST", target(id), json); }
  tv::Map lastReport() {
    auto r = db().GetRowPrepared("SELECT * FROM tv_document_reports ORDER BY id DESC");
    // A fatal ASSERT cannot be used in a function that returns a value. The empty map returned
    // below lets the caller's comparisons fail instead of dereferencing a missing row.
    EXPECT_TRUE(r.ok() && r.value) << r.err.message();
    return r.value ? *r.value : tv::Map{};
  }
  int64_t reports() { return count("SELECT COUNT(*) FROM tv_document_reports"); }

  int64_t author_ = 0, page_ = 0, draft_ = 0, binned_ = 0;
};

TEST_F(Reports, RefusalsComeBeforeAnythingIsStored) {
  Browser visitor(srv());
  Browser writer(srv());
  writer.signInAs(seedSession(author_, "writer"));
  Browser reader = member("reader");
  struct Case {
    Browser* who;
    std::string method, target, body, message;
  } cases[] = {
      {&visitor, "POST", target(page_), body("spam"), "Sign in to report a document."},
      {&writer, "POST", target(page_), body("spam"), "You cannot report your own document."},
      {&reader, "GET", target(page_), "", "Something went wrong. Please try again."},
      {&reader, "POST", "/api/documents/0/report", body("spam"), "This document does not exist."},
      {&reader, "POST", target(binned_), body("spam"), "This document does not exist."},
      {&reader, "POST", target(999999), body("spam"), "This document does not exist."},
      {&reader, "POST", target(page_), body("spam!"), "Please choose a reason."},
      {&reader, "POST", target(page_), body(""), "Please choose a reason."},
      {&reader, "POST", target(page_), "{\"reason\": 5}", "Please choose a reason."},
  };
  for (const auto& c : cases) {
    Reply r = call(*c.who, c.method, c.target, c.body);
    // A refusal also answers 200, so the success flag and the message are what tell it from a
    // stored report.
    EXPECT_EQ(r.http.status, 200) << c.target << " " << c.body;
    EXPECT_FALSE(r.success()) << c.target << " " << c.body;
    EXPECT_EQ(r.message(), c.message) << c.target << " " << c.body;
  }
  // Counted once after the loop: a row stored by any of the nine requests fails here.
  EXPECT_EQ(reports(), 0);
}

TEST_F(Reports, AReportIsStoredWithItsDetailCleaned) {
  int64_t reader = 0;
  Browser b = member("reader", &reader);
  // The reason is trimmed and lowercased. In the detail the b tags go but their text stays, the
  // script goes with its content, the entity is kept as typed, and the unclosed "<i" is no tag and
  // survives the final trim.
  Reply r = report(b, page_, body("  SPAM ", "  <b>first</b><script type=\"x\">alert(1)</script> second &amp; <i  "));
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Thank you. The report has been sent.");
  tv::Map row = lastReport();
  EXPECT_EQ(row["reason"], tv::Value("spam"));
  EXPECT_EQ(row["detail"], tv::Value("first second &amp; <i"));
  EXPECT_EQ(tv::toInt64(row["status"]), 0);
  EXPECT_EQ(tv::toInt64(row["user_id"]), reader);
  EXPECT_EQ(tv::toInt64(row["document_id"]), page_);
  EXPECT_GT(tv::toInt64(row["created_at"]), 0);
  EXPECT_EQ(row["created_at"], row["updated_at"]);
}

TEST_F(Reports, OnePendingReportPerReaderAndDocument) {
  Browser b = member("reader");
  ASSERT_TRUE(report(b, page_, body("abuse")).success());
  // The reason differs from the first report's, which shows that the pending check looks at reader
  // and document only.
  Reply again = report(b, page_, body("other"));
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "You have already reported this document; the report is waiting to be handled.");
  EXPECT_EQ(reports(), 1);

  // Once handled, the same reader may report it again; a draft answers as
  // a missing document.
  exec("UPDATE tv_document_reports SET status = 1");
  EXPECT_TRUE(report(b, page_, body("other")).success());
  Reply draft = report(b, draft_, body("copyright"));
  EXPECT_FALSE(draft.success());
  // Compared with the reply for an id that was never seeded, so the answer does not reveal that a
  // draft exists.
  EXPECT_EQ(draft.message(), report(b, 99999999, body("copyright")).message());
  // One handled and one pending report; the refused attempts added no row.
  EXPECT_EQ(reports(), 2);
}

TEST_F(Reports, AFormBodyWorksAndTheDetailIsCutOnACharacterBoundary) {
  Browser b = member("reader");
  struct Case {
    std::string detail;
    size_t stored;
  } cases[] = {
      {std::string(1200, 'a'), 1000},
      // 999 bytes, then a three-byte character across the 1000th byte.
      {std::string(999, 'a') + "\xE4\xB8\xAD" + "tail", 999},
      {std::string(997, 'a') + "\xE4\xB8\xAD" + "tail", 1000},
  };
  for (const auto& c : cases) {
    // Without this the report left by the previous case would still be pending and the next one
    // would be refused.
    exec("DELETE FROM tv_document_reports");
    Reply r = call(b, "POST", target(page_), tvtest::encodeForm({{"reason", "misinfo"}, {"detail", c.detail}}),
                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(r.success()) << r.http.body;
    std::string stored = lastReport()["detail"].text();
    EXPECT_EQ(stored.size(), c.stored);
    // The size alone would accept altered text; this requires the stored detail to be an exact
    // prefix. In the last case 997 + 3 bytes fill the 1000 exactly, so the character is kept and
    // only "tail" is dropped.
    EXPECT_EQ(stored, c.detail.substr(0, c.stored));
  }
}

}  // namespace
