// The console's lists when their statements are ended by the time limit,
// against the running server and the test MariaDB: the test holds the
// tables locked from a connection of its own, so every statement over them
// waits until its limit (one second in this test build) ends it. A list
// that did not finish says so; it never reads "Nothing matches these
// filters." or an empty list. Once the tables are free the rows are back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "documents_fixture.h"

using tvtest::HttpResponse;

namespace {

class ListTimeLimit : public tvtest::DocsAdminServer {
 protected:
  void SetUp() override {
    ::setenv("TOLVEX_TEST_STATEMENT_LIMIT_MS", "1000", 1);
    DocsAdminServer::SetUp();
    ::unsetenv("TOLVEX_TEST_STATEMENT_LIMIT_MS");
  }
  bool mentions(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
};

TEST_F(ListTimeLimit, AListEndedByItsTimeLimitIsAFailureNeverNothing) {
  int64_t p = addProject("kb");
  addDoc({"Quasar notes", "kb/quasar", 1, 1, p, 0, 1000, 1000, 0, "# Quasar\n"});
  addDoc({"Pending quasar", "kb/pending", 1, 0, p, 0, 1001, 1001, 0, "# Pending\n"});
  addDoc({"Binned quasar", "kb/binned", -1, 1, p, 0, 1002, 1002, 0, "# Binned\n"});
  struct Case {
    const char* what;
    std::string target, sign;
  };
  const std::vector<Case> cases = {
      {"the keyword search", "/admin/documents?keyword=quasar", "Quasar notes"},
      {"the whole list", "/admin/documents", "Quasar notes"},
      {"the recycle bin's search", "/admin/document-recycle?keyword=quasar", "Binned quasar"},
      {"the review queue", "/admin/audit", "Pending quasar"},
  };
  for (const Case& c : cases) {
    HttpResponse h = admin().get(c.target);
    ASSERT_EQ(h.status, 200) << c.what;
    ASSERT_TRUE(mentions(h.body, c.sign)) << c.what;
  }

  auto raw = db().GetDB();
  ASSERT_TRUE(raw);
  auto lease = raw->Acquire();
  ASSERT_TRUE(lease.ok()) << lease.err.message();
  ASSERT_TRUE(lease.value->Exec("LOCK TABLES " + table("documents") + " WRITE").ok());
  for (const Case& c : cases) {
    HttpResponse h = admin().get(c.target);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(mentions(h.body, "The list could not be read")) << h.body.substr(0, 400);
    EXPECT_FALSE(mentions(h.body, "Nothing matches these filters."));
    EXPECT_FALSE(mentions(h.body, c.sign));
  }
  ASSERT_TRUE(srv().waitForLog("[Admin] document list: ")) << srv().log();
  ASSERT_TRUE(lease.value->Exec("UNLOCK TABLES").ok());

  for (const Case& c : cases) {
    HttpResponse h = admin().get(c.target);
    EXPECT_TRUE(mentions(h.body, c.sign)) << c.what;
    EXPECT_FALSE(mentions(h.body, "The list could not be read")) << c.what;
  }
}

// The directory tree whose read of the documents' folders the time limit
// ended is busy (503, asked again), never a tree without folders.
TEST_F(ListTimeLimit, TheDirectoryTreeIsBusyWhenItsFoldersCannotBeRead) {
  tvtest::Headers h = {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}};
  HttpResponse created = admin().request("POST", "/admin/category-create", h,
                                         R"({"category_name":"guide","display_name":"","path_prefix":"",)"
                                         R"("description":"","parent_id":0})");
  ASSERT_TRUE(mentions(created.body, "\"success\":true")) << created.body;
  addDoc({"Page", "guide/folder/page", 1, 1, 0});
  ASSERT_TRUE(mentions(admin().get("/admin/directory-tree").body, "\"has_children\":true"));

  auto raw = db().GetDB();
  ASSERT_TRUE(raw);
  auto lease = raw->Acquire();
  ASSERT_TRUE(lease.ok()) << lease.err.message();
  ASSERT_TRUE(lease.value->Exec("LOCK TABLES " + table("documents") + " WRITE").ok());
  for (const char* target : {"/admin/directory-tree", "/admin/directory-tree?path=guide"}) {
    HttpResponse busy = admin().get(target);
    EXPECT_EQ(busy.status, 503) << target << ": " << busy.body;
    EXPECT_EQ(busy.header("Retry-After"), "1") << target;
    EXPECT_TRUE(mentions(busy.body, "The directory tree could not be read.")) << target;
  }
  ASSERT_TRUE(lease.value->Exec("UNLOCK TABLES").ok());
  EXPECT_EQ(admin().get("/admin/directory-tree?path=guide").status, 200);
}

}  // namespace
