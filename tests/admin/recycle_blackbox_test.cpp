// The recycle bin against the running server and the test MariaDB: the
// list, restoring as drafts and removing for good, one at a time and in
// batches, with the rows checked after every refusal.
#include <gtest/gtest.h>

#include "documents_fixture.h"

using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

class RecycleServer : public tvtest::DocsAdminServer {};

TEST_F(RecycleServer, ListShowsOnlyTheRecycleBin) {
  int64_t p = addProject("kb");
  // Status -1 puts a document in the bin. The two binned rows differ in review state (0 and 1) and
  // in time (1000 and 2000), and the older one is added first, so a list in order of insertion
  // would fail the check below.
  int64_t older = addDoc({"Old note", "kb/a/old", -1, 0, p, 0, 1000});
  int64_t newer = addDoc({"New note", "kb/new", -1, 1, p, 0, 2000});
  int64_t live = addDoc({"Live note", "kb/live", 1, 1, p});
  HttpResponse h = admin().get("/admin/document-recycle?keyword=%20%20&page_size=7");
  ASSERT_EQ(h.status, 200);
  // Comparing the whole vector checks the order and also that no third row, such as the live one,
  // is listed.
  EXPECT_EQ(rowIDs(h.body), (std::vector<int64_t>{newer, older})) << "whatever the review state, newest first";
  EXPECT_FALSE(has(h.body, "data-doc-row=\"" + std::to_string(live) + "\""));
  EXPECT_TRUE(has(h.body, "kb/a")) << "the folder of the path";
  // A keyword of blanks is no keyword; searching the path finds one.
  EXPECT_EQ(rowIDs(admin().get("/admin/document-recycle?keyword=kb/a").body), (std::vector<int64_t>{older}));
}

TEST_F(RecycleServer, BatchRestoreCountsAndComesBackAsDrafts) {
  int64_t p = addProject("kb");
  int64_t a = addDoc({"A", "kb/a", -1, 1, p});
  int64_t b = addDoc({"B", "kb/b", -1, 2, p});
  // Id 0 matches no document and stands between two good ids, so the batch has to go on past a
  // failure: three ids give 2 restored and 1 failed, and the reply still counts as a success.
  Reply r = call("document-batch-restore", tv::Value::object({{"ids", ids({a, 0, b})}}));
  ASSERT_TRUE(r.success()) << r.message();
  EXPECT_EQ(r.message(), "2 documents restored, 1 failed.");
  EXPECT_EQ(num(r.json.get("data").asMap(), "success_count"), 2);
  EXPECT_EQ(num(r.json.get("data").asMap(), "fail_count"), 1);
  EXPECT_EQ(num(doc(a), "status"), 0);
  EXPECT_EQ(num(doc(b), "status"), 0);
  EXPECT_EQ(num(doc(b), "audit_status"), 2) << "the review state stays";

  // Nothing left in the bin: every id fails.
  Reply again = call("document-batch-restore", tv::Value::object({{"ids", ids({a, b})}}));
  // Both documents now have status 0, so neither is in the bin. With no id restored the reply
  // turns into a failure, yet its data still carries the counts.
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "The document could not be restored.");
  EXPECT_EQ(num(again.json.get("data").asMap(), "success_count"), 0);
  EXPECT_EQ(num(again.json.get("data").asMap(), "fail_count"), 2);
  // An empty list gets its own message, distinct from the one for a batch in which every id
  // failed.
  EXPECT_EQ(call("document-batch-restore", tv::Value::object({{"ids", ids({})}})).message(),
            "Select the documents to restore first.");
}

TEST_F(RecycleServer, PurgeRemovesOnlyDocumentsInTheBin) {
  int64_t p = addProject("kb");
  int64_t published = addDoc({"Live", "kb/live", 1, 1, p});
  int64_t draft = addDoc({"Draft", "kb/draft", 0, 1, p});
  int64_t gone = addDoc({"Gone", "kb/gone", -1, 1, p});
  struct Case {
    std::string act, body, message;
  } refusals[] = {
      {"document-purge", "{\"id\":" + std::to_string(published) + "}", "Document not found."},
      {"document-purge", "{\"id\":" + std::to_string(draft) + "}", "Document not found."},
      {"document-restore", "{\"id\":" + std::to_string(published) + "}", "Document not found."},
      {"document-restore", "not json", "Invalid document ID."},
      {"document-purge", "{\"id\":0}", "Invalid document ID."},
      {"document-batch-purge", "{\"ids\":[" + std::to_string(published) + "," + std::to_string(draft) + "]}",
       "The document could not be removed."},
      {"document-batch-purge", "{}", "Select the documents to remove first."},
  };
  for (const auto& c : refusals) {
    Reply r = callRaw(c.act, c.body);
    EXPECT_FALSE(r.success()) << c.act << " " << c.body;
    EXPECT_EQ(r.message(), c.message) << c.act << " " << c.body;
  }
  // The rows are read after all the refusals, so a change made by any of them shows here. A
  // restore that wrongly went through would turn the published 1 into 0; on the draft it would
  // leave 0 and go unseen, which is why only the published document is tried with it.
  EXPECT_EQ(num(doc(published), "status"), 1);
  EXPECT_EQ(num(doc(draft), "status"), 0);

  Reply purged = call("document-purge", tv::Value::object({{"id", gone}}));
  ASSERT_TRUE(purged.success()) << purged.message();
  EXPECT_EQ(purged.message(), "Removed for good.");
  // The query has no condition on status, so a document that had merely left the bin would still
  // be found.
  auto row = db().GetRowPrepared("SELECT id FROM " + table("documents") + " WHERE id = ?", {gone});
  // A failed query must stop the test here, or its missing row could pass for a removed one.
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row.value) << "the row is gone";
  // GET is refused before anything is read.
  EXPECT_EQ(get("/admin/document-restore?id=1").message(), "Invalid request.");
}

}  // namespace
