// The reader's tree beside a document page on a small site, against the
// running server: folders off the way to the page are left to load and lead
// to their address, a folder's address opens it, the tree route pages only
// when asked, the language asked for in the query is the page's, and a
// folder named like another document's ID keeps its own path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_tree_helpers.h"
#include "support/site_fixture.h"

namespace readertree {
namespace {

// ---------------------------------------------------------------------------
// A small site: the tree's markup, the route's paging rules, the language
// of the query, a folder named like an ID.

class ReaderTree : public tvtest::SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    project_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', "
        "'guide', 0, " +
        std::to_string(dir) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(project_) + " WHERE id = " + std::to_string(dir));
    intro_ = doc("Intro", "guide/intro", "# Intro\n\n## One\n\ntext\n\n## Two\n\ntext\n");
    for (int i = 1; i <= 5; i++) doc("Step " + std::to_string(i), "guide/steps/s" + std::to_string(i), "step");
    longName_ = "a-folder-name-long-enough-to-be-cut-in-the-side-column-of-any-desktop";
    doc("Inside", "guide/" + longName_ + "/inside", "inside");
    // A document in a folder named like the first document's public ID.
    twin_ = doc("Twin page", "guide/" + tv::docs::EncodeID(intro_) + "/page", "twin");
    startServer(server_, {});
  }
  int64_t doc(const std::string& title, const std::string& slug, const std::string& md) {
    return insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1, 1714552200, 1714552200, 1714552200)",
        {project_, title, slug, md});
  }
  int64_t project_ = 0, intro_ = 0, twin_ = 0;
  std::string longName_;
};

TEST_F(ReaderTree, FoldersOffTheWayAreLeftToLoadAndLeadToTheirAddress) {
  std::string url = canonicalOf("guide/intro", intro_);
  HttpResponse page = srv().get(url);
  ASSERT_EQ(page.status, 200);
  std::string tree = treeOf(page.body);
  EXPECT_TRUE(has(tree, "data-doc-directory=\"guide\""));
  EXPECT_TRUE(has(tree, "<a href=\"" + url + "\" aria-current=\"page\" title=\"Intro\">"));
  // A closed folder carries no entries of its own, only its address.
  EXPECT_TRUE(has(tree, "<details data-tree-path=\"steps\"><summary title=\"steps\">"));
  EXPECT_TRUE(has(tree, "<a href=\"/guide/steps\" data-tree-fallback>"));
  EXPECT_FALSE(has(tree, "/s1\"")) << "the steps folder's documents stay on the server";
  // A long folder name is given whole on hover.
  EXPECT_TRUE(has(tree, "<summary title=\"" + longName_ + "\">"));

  // Its address opens it, with the directory's name over the tree.
  HttpResponse folder = srv().get("/guide/steps");
  ASSERT_EQ(folder.status, 200);
  std::string open = treeOf(folder.body);
  EXPECT_TRUE(has(open, "<details open><summary title=\"steps\">"));
  EXPECT_EQ(count(open, "/steps/"), 5u + 0u) << open;
  EXPECT_TRUE(has(folder.body, "User Guide"));
}

TEST_F(ReaderTree, TheTreeRoutePagesOnlyWhenAsked) {
  auto tree = [&](const std::string& q) { return jsonOf(srv().get("/api/docs/filesystem/tree?directory=guide&" + q)); };
  tv::Value whole = tree("subpath=steps");
  ASSERT_EQ(whole.get("success"), tv::Value(true));
  EXPECT_EQ(whole.get("data").asList().size(), 5u);
  EXPECT_TRUE(whole.get("total").isNull()) << "an unpaged answer is the level alone";

  // Once a page has kept the directory's tree, the route answers the same
  // levels from it.
  std::vector<std::string> levels = {"subpath=", "subpath=steps", "subpath=/steps/", "subpath=" + longName_};
  std::vector<std::string> read;
  for (const std::string& q : levels) read.push_back(tv::json::encode(tree(q)));
  ASSERT_EQ(srv().get(canonicalOf("guide/intro", intro_)).status, 200);
  for (size_t i = 0; i < levels.size(); i++) EXPECT_EQ(tv::json::encode(tree(levels[i])), read[i]) << levels[i];

  tv::Value page = tree("subpath=steps&offset=1&limit=2");
  ASSERT_EQ(page.get("success"), tv::Value(true));
  ASSERT_EQ(page.get("data").asList().size(), 2u);
  EXPECT_EQ(page.get("data").asList()[0].get("name").text(), "Step 2");
  EXPECT_EQ(page.get("total"), tv::Value(int64_t{5}));

  for (const char* bad : {"offset=-1", "limit=0", "limit=1001", "offset=x", "limit=2.5"}) {
    tv::Value v = tree(std::string("subpath=steps&") + bad);
    EXPECT_EQ(v.get("success"), tv::Value(false)) << bad;
    EXPECT_TRUE(has(v.get("message").text(), "limit")) << bad;
  }
}

TEST_F(ReaderTree, TheQueryLanguageChoosesTheDocumentPage) {
  std::string url = canonicalOf("guide/intro", intro_);
  struct Case {
    std::string query, acceptLanguage, tag;
  } cases[] = {
      {"?lang=zh-cn", "en", "zh-CN"}, {"?lang=en", "zh-CN", "en"},    {"", "zh-CN", "zh-CN"}, {"", "en", "en"},
      {"?lang=fr", "zh-CN", "zh-CN"}, {"?lang=ZH_CN", "en", "zh-CN"},
  };
  // Twice: the second round is answered from the kept pages and views.
  for (int round = 0; round < 2; round++)
    for (const Case& c : cases) {
      HttpResponse r = srv().get(url + c.query, {{"Accept-Language", c.acceptLanguage}});
      ASSERT_EQ(r.status, 200) << c.query;
      EXPECT_EQ(capture(r.body, "<html lang=\"([^\"]+)\""), c.tag) << c.query << " / " << c.acceptLanguage;
    }
}

TEST_F(ReaderTree, AFolderNamedLikeAnotherDocumentsIDKeepsItsOwnPath) {
  const std::string idOfIntro = tv::docs::EncodeID(intro_);
  const std::string twinURL = "/guide/" + idOfIntro + "/" + tv::docs::EncodeID(twin_) + "/page";
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      // The twin's logical path and its own address reach the twin.
      {"/guide/" + idOfIntro + "/page", 301, twinURL},
      {"/guide/" + idOfIntro + "/page.md", 301, twinURL},
      {twinURL, 200, ""},
      // The first document's own address, and an old name after its ID.
      {"/guide/" + idOfIntro + "/intro", 200, ""},
      {"/guide/" + idOfIntro + "/renamed", 301, "/guide/" + idOfIntro + "/intro"},
  };
  for (const Case& c : cases) {
    HttpResponse r = srv().get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
  EXPECT_TRUE(has(srv().get(twinURL).body, ">Twin page</h1>"));
  EXPECT_TRUE(has(srv().get("/guide/" + idOfIntro + "/intro").body, ">Intro</h1>"));
}

}  // namespace
}  // namespace readertree
