// The console's document list and its CSV export against the running server
// and the test MariaDB when the keyword index that a keyword needs cannot
// answer: its file gone (as an operator's deletion leaves it), so that it is
// built afresh. The page says that the index is being built and lists
// nothing, the export says so instead of a file, and neither reads the
// texts; once the index is built again both answer from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "documents_fixture.h"
#include "support/wait_for.h"

using tvtest::HttpResponse;

namespace {

class KeywordIndexServer : public tvtest::DocsAdminServer {
 protected:
  static bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
  bool listFinds(const std::string& keyword, const std::string& title) {
    return has(admin().get("/admin/documents?keyword=" + keyword).body, title);
  }
};

TEST_F(KeywordIndexServer, AnIndexBuiltAfreshSaysSoOnTheListAndInTheExport) {
  int64_t p = addProject("kb");
  addDoc({"Quasar notes", "kb/quasar", 1, 1, p, 0, 1000, 1000, 0, "# Quasar\n"});
  struct Case {
    std::string keyword, file;
  } cases[] = {{"quasar", "cache/search/console.sqlite3"}, {"qu", "cache/search/console-short.sqlite3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    ASSERT_TRUE(tvtest::waitUntil("the list to find it", [&] { return listFinds(c.keyword, "Quasar notes"); }))
        << srv().log();
    HttpResponse found = admin().get("/admin/documents?keyword=" + c.keyword);
    EXPECT_FALSE(has(found.body, "data-docs-keyword-index")) << "an index caught up says nothing";

    ASSERT_TRUE(std::filesystem::remove(srv().dir() + "/" + c.file));
    HttpResponse h = admin().get("/admin/documents?keyword=" + c.keyword);
    ASSERT_EQ(h.status, 200);
    EXPECT_TRUE(has(h.body, "data-docs-keyword-index=\"building\"")) << h.body.substr(0, 2000);
    EXPECT_TRUE(has(h.body, "The keyword index is being built."));
    EXPECT_TRUE(has(h.body, "No keyword can be matched until the keyword index is built."));
    EXPECT_FALSE(has(h.body, "Quasar notes"));
    EXPECT_FALSE(has(h.body, "Nothing matches these filters."));
    // Built again from the database, found again.
    ASSERT_TRUE(tvtest::waitUntil("the list to find it again", [&] { return listFinds(c.keyword, "Quasar notes"); }))
        << srv().log();

    ASSERT_TRUE(std::filesystem::remove(srv().dir() + "/" + c.file));
    tvtest::Reply refused = get("/admin/document-export?keyword=" + c.keyword);
    EXPECT_FALSE(refused.success());
    EXPECT_TRUE(has(refused.message(), "The keyword index is being built.")) << refused.message();
    ASSERT_TRUE(tvtest::waitUntil("the export to hold it", [&] {
      HttpResponse file = admin().get("/admin/document-export?keyword=" + c.keyword);
      return file.status == 200 && has(file.body, "Quasar notes");
    })) << srv().log();
    HttpResponse file = admin().get("/admin/document-export?keyword=" + c.keyword);
    EXPECT_EQ(file.header("X-Keyword-Index"), "") << "caught up";
    EXPECT_EQ(std::count(file.body.begin(), file.body.end(), '\n'), 2) << file.body;
  }
}

}  // namespace
