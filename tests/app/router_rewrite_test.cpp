// The router's rewrite of public document URLs into the document page's
// query keys, over a directory cache held in memory.
#include <gtest/gtest.h>

#include <string>

#include "app/router.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"

namespace {

class PublicURLRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::site::detail::setMemoryDirectoryCache({tv::Map{{"id", int64_t{1}},
                                                       {"path_prefix", "guide"},
                                                       {"slug", "guide"},
                                                       {"name", "Guide"},
                                                       {"visible", int64_t{1}},
                                                       {"is_default", int64_t{1}}}},
                                              "guide");
  }
  void TearDown() override { tv::site::detail::clearMemoryDirectoryCache(); }
};

TEST_F(PublicURLRewrite, PathsBecomeTheDocumentPageQuery) {
  struct Case {
    const char* path;
    const char* rawPath;  // "" when the sent path is the standard escaping
    const char* query;    // nullptr: not a public document URL
  } cases[] = {
      {"/guide/12/intro", "", "directory=guide&doc_id=12&doc_id_str=12&doc_slug=intro"},
      {"/guide/start/intro.md", "", "directory=guide&doc_path=start%2Fintro.md"},
      {"/guide", "", "directory=guide"},
      {"/guide/a/12/b/c d", "/guide/a/12/b/c%20d", "directory=guide&doc_id=12&doc_id_str=12&doc_slug=b%2Fc+d"},
      // The root goes to the default directory outside portal mode.
      {"/", "", "directory=guide"},
      // Raw forms: the sent text of the rest is kept, its extension dropped.
      {"/guide/a b.md", "/guide/a%20b.md", "directory=guide&doc_path=a%2520b"},
      {"/guide/x/y", "/guide/x%2Fy", "directory=guide&doc_path=x%252Fy"},
      // A raw first segment naming the directory wins over the decoded one.
      {"/gu ide/intro.md", "/guide/intro.md", "directory=guide&doc_path=intro"},
      {"/unknown/intro", "", nullptr},
      {"/api/foo", "", nullptr},
  };
  for (const auto& c : cases) {
    std::string query;
    bool rewritten = tv::app::rewritePublicDocumentURL(c.path, c.rawPath, &query);
    EXPECT_EQ(rewritten, c.query != nullptr) << c.path;
    if (c.query) {
      EXPECT_EQ(query, c.query) << c.path << " " << c.rawPath;
    }
  }
}

}  // namespace
