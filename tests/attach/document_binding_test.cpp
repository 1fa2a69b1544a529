// The image-host relay and the group actions name only documents their
// user may edit, as the plain upload does: another user's document or a
// missing one is refused with the same message, before anything reaches
// the service or the records.
#include <gtest/gtest.h>

#include "attach/fake_site.h"

namespace document_binding {

using tvtest::Browser;
using tvtest::Reply;

constexpr const char* kDenied = "You do not have permission to do this.";

class DocumentBinding : public tvtest::ImageHostSite {
 protected:
  void SetUp() override {
    ImageHostSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
    auto r = db().InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, author_id, "
        "created_at, updated_at) VALUES (1, 'Theirs', 'theirs', '', 1, ?, 1, 1)",
        {other});
    ASSERT_TRUE(r.ok()) << r.err.message();
    others_ = r.value;
  }
  static tv::Value init(const std::string& hash, int64_t document) {
    return tv::Value::object({{"filename", "photo.png"},
                              {"size_bytes", 10},
                              {"kind", "doc_image"},
                              {"hash", hash},
                              {"document_id", document}});
  }
  // The documents a refusal is about, and one the author may edit.
  struct Case {
    const char* what;
    int64_t document;
    bool allowed;
  };
  std::vector<Case> cases() const {
    return {{"another user's document", others_, false},
            {"a missing document", 987654321, false},
            {"the author's own draft", kAuthorDrafts[0], true}};
  }
  int64_t others_ = 0;
};

// The start of an upload: a refused one asks the service nothing; an
// instant upload for an allowed document is recorded.
TEST_F(DocumentBinding, UploadStartChecksTheDocumentFirst) {
  Browser b = author();
  for (const Case& c : cases()) {
    fake_.clear();
    Reply r = postJSON(b, "/api/user/brolac/init", init("known", c.document));
    EXPECT_EQ(r.success(), c.allowed) << c.what << ": " << r.http.body;
    if (c.allowed) continue;
    EXPECT_EQ(r.message(), kDenied) << c.what;
    EXPECT_EQ(fake_.count(), 0u) << c.what << ": nothing reaches the service";
  }
  EXPECT_EQ(rowCount(), 1) << "only the allowed upload is recorded";
  EXPECT_EQ(rowCount("document_id = " + std::to_string(kAuthorDrafts[0])), 1);
}

// The merge records the file: a refused one neither merges nor records.
TEST_F(DocumentBinding, MergeChecksTheDocumentFirst) {
  Browser b = author();
  for (const Case& c : cases()) {
    Reply start =
        postJSON(b, "/api/user/brolac/init",
                 tv::Value::object({{"filename", "report.pdf"}, {"size_bytes", 500}, {"kind", "doc_attachment"}}));
    ASSERT_TRUE(start.success()) << start.http.body;
    std::string task = start.json.get("data").get("task_id").text();
    ASSERT_FALSE(task.empty());
    fake_.clear();
    Reply r = postJSON(b, "/api/user/brolac/merge",
                       tv::Value::object({{"task_id", task}, {"kind", "doc_attachment"}, {"document_id", c.document}}));
    EXPECT_EQ(r.success(), c.allowed) << c.what << ": " << r.http.body;
    if (c.allowed) continue;
    EXPECT_EQ(r.message(), kDenied) << c.what;
    EXPECT_TRUE(fake_.requests("/api/merge").empty()) << c.what;
  }
  EXPECT_EQ(rowCount(), 1);
}

// Moving attachments into a group within a document's context, one or many.
TEST_F(DocumentBinding, GroupAssignmentChecksTheDocument) {
  Browser b = author();
  Reply made = postJSON(b, "/api/user/attach/group/create", tv::Value::object({{"name", "g"}}));
  ASSERT_TRUE(made.success()) << made.http.body;
  int64_t group = tv::toInt64(made.json.get("data").get("id"));
  ASSERT_TRUE(db().InsertPrepared("INSERT INTO tv_doc_attachments (user_id, document_id, project_id, group_id, driver, "
                                  "attach_key, filename, status, created_at, updated_at) VALUES (?, 0, 0, 0, 'local', "
                                  "'k', 'f.png', 1, 1, 1)",
                                  {authorID_})
                  .ok());
  for (const Case& c : cases()) {
    Reply one = postJSON(b, "/api/user/attach/assign-group",
                         tv::Value::object({{"attach_key", "k"}, {"group_id", group}, {"document_id", c.document}}));
    Reply many = postJSON(
        b, "/api/user/attach/assign-group-batch",
        tv::Value::object(
            {{"attach_keys", tv::Value(tv::List{tv::Value("k")})}, {"group_id", 0}, {"document_id", c.document}}));
    EXPECT_EQ(one.success(), c.allowed) << c.what << ": " << one.http.body;
    EXPECT_EQ(many.success(), c.allowed) << c.what << ": " << many.http.body;
    if (!c.allowed) {
      EXPECT_EQ(one.message(), kDenied) << c.what;
      EXPECT_EQ(many.message(), kDenied) << c.what;
      EXPECT_EQ(rowCount("group_id <> 0"), 0) << c.what << ": nothing moved";
    }
  }
}

}  // namespace document_binding
