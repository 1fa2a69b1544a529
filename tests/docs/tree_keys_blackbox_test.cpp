// The directories' trees are kept under the directories themselves, against
// the running server: however many spellings of a directory readers send
// right after a start (trailing slashes, letter case), every page keeps its
// whole tree and its previous/next, the tree route keeps answering the
// directory's levels, and a category made afterwards gets its tree.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "reader_tree_helpers.h"
#include "support/admin_site_fixture.h"
#include "support/wait_for.h"

namespace readertree {
namespace {

class TreeKeys : public tvtest::AdminSiteFixture {
 protected:
  void SetUp() override {
    AdminSiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    guide_ = root("guide", "User Guide", 1, true);
    notes_ = root("notes", "Notes", 2, false);
    for (const char* slug : {"guide/intro", "guide/alpha/one", "guide/alpha/two", "guide/beta/three"})
      ids_.push_back(doc(guide_, slug));
    for (const char* slug : {"notes/start", "notes/deep/inner"}) ids_.push_back(doc(notes_, slug));
    // The trees are built at start-up: start on the seeded rows.
    startServer(server_, extraConfig());
  }
  // A root directory with its site project; the project's id.
  int64_t root(const std::string& slug, const std::string& name, int order, bool isDefault) {
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, ?, ?, ?, ?, 1, ?, 1)",
        {slug, slug, name, order, isDefault ? 1 : 0});
    int64_t project =
        insert("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES (?, ?, 0, ?, 1)",
               {name, slug, dir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    return project;
  }
  int64_t doc(int64_t project, const std::string& slug) {
    return insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, ?, ?, '# Page', 1, 1, 1714552200, 1714552200, 1714552200)",
        {project, "Title of " + slug, slug});
  }
  tv::Value tree(const std::string& directory, const std::string& subpath = "") {
    return jsonOf(srv().get("/api/docs/filesystem/tree?directory=" + directory + "&subpath=" + subpath));
  }
  // The names of one level as the tree route lists it.
  std::vector<std::string> names(const tv::Value& reply) {
    std::vector<std::string> out;
    if (reply.get("data").isList())
      for (const tv::Value& item : reply.get("data").asList()) out.push_back(item.get("name").text());
    return out;
  }
  // The document pages' trees and neighbours, and the tree route's levels,
  // as a reader finds them: every document listed, previous and next set.
  void expectWholeTrees() {
    EXPECT_EQ(names(tree("guide")), (std::vector<std::string>{"alpha", "beta", "Title of guide/intro"}));
    EXPECT_EQ(names(tree("guide", "alpha")),
              (std::vector<std::string>{"Title of guide/alpha/one", "Title of guide/alpha/two"}));
    EXPECT_EQ(names(tree("notes")), (std::vector<std::string>{"deep", "Title of notes/start"}));
    struct Page {
      std::string target;
      std::vector<std::string> titles;
    } pages[] = {
        {"/", {"Title of guide/intro", "alpha", "beta"}},
        {"/guide/", {"Title of guide/intro", "alpha", "beta"}},
        {"/notes/", {"Title of notes/start", "deep"}},
        {canonicalOf("guide/alpha/two", ids_[2]), {"Title of guide/alpha/one", "Title of guide/alpha/two", "beta"}},
    };
    for (const Page& p : pages) {
      SCOPED_TRACE(p.target);
      HttpResponse page = srv().get(p.target);
      ASSERT_EQ(page.status, 200) << page.header("Location");
      std::string side = treeOf(page.body);
      for (const std::string& t : p.titles) EXPECT_TRUE(has(side, t)) << t << "\n" << side.substr(0, 600);
    }
    // The middle document of the walk has both neighbours, on its page and
    // through the navigation route.
    HttpResponse middle = srv().get(canonicalOf("guide/alpha/two", ids_[2]));
    EXPECT_TRUE(has(capture(middle.body, "rel=\"prev\" href=\"([^\"]+)\""), "/one"));
    EXPECT_TRUE(has(capture(middle.body, "rel=\"next\" href=\"([^\"]+)\""), "/three"));
    tv::Value nav = jsonOf(srv().get("/api/documents/" + tv::docs::EncodeID(ids_[2]) + "/navigation"));
    EXPECT_EQ(nav.get("data").get("prev").get("id").asInt(), ids_[1]);
    EXPECT_EQ(nav.get("data").get("next").get("id").asInt(), ids_[3]);
  }

  int64_t guide_ = 0, notes_ = 0;
  std::vector<int64_t> ids_;
};

// Far more spellings than any table of names held (trailing slashes, letter
// case), 16 at once right after the start: each answers the directory's
// own tree, and afterwards every page still has its whole tree.
TEST_F(TreeKeys, ManySpellingsRightAfterAStartLeaveEveryTreeWhole) {
  std::vector<std::string> spellings;
  for (int n = 1; n <= 300; n++) spellings.push_back("guide" + std::string(n, '/'));
  for (const char* s : {"GUIDE", "Guide", "gUIDE", "GuIdE", "/guide", "//guide//"}) spellings.push_back(s);
  // Every letter-case variant of "guide", with and without a slash.
  for (int mask = 0; mask < 32; mask++) {
    std::string s = "guide";
    for (int i = 0; i < 5; i++)
      if (mask & (1 << i)) s[i] = static_cast<char>(s[i] - 'a' + 'A');
    spellings.push_back(s);
    spellings.push_back(s + "/");
  }
  const std::vector<std::string> want = {"alpha", "beta", "Title of guide/intro"};
  std::atomic<size_t> next{0}, whole{0};
  std::vector<std::string> wrong(spellings.size());
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; c++)
    clients.emplace_back([&] {
      for (size_t i = next++; i < spellings.size(); i = next++) {
        tv::Value v;
        std::string body = srv().get("/api/docs/filesystem/tree?directory=" + spellings[i]).body;
        if (!tv::json::parse(body, v)) {
          wrong[i] = body.substr(0, 200);
          continue;
        }
        // A spelling the directory lookup does not take (letter case with
        // a slash) is refused by name; none is a directory with no tree.
        if (v.get("success") == tv::Value(true) && names(v) == want) whole++;
        else if (v.get("message").text() != "Directory not found: " + spellings[i]) wrong[i] = body.substr(0, 200);
      }
    });
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < spellings.size(); i++) EXPECT_EQ(wrong[i], "") << "directory=" << spellings[i];
  // The slashes alone make 302 of them, the letter case 32 more.
  EXPECT_GE(whole.load(), 334u);

  expectWholeTrees();
  // A sub-path is answered as the tree holds it, whatever spelled the
  // directory; another spelling of the folder lists nothing.
  EXPECT_EQ(names(tree("GUIDE", "alpha")).size(), 2u);
  EXPECT_EQ(names(tree("guide", "ALPHA")).size(), 0u);
}

// A category made on the running site (after many spellings of the ones
// already there) gets its tree, and the others keep theirs.
TEST_F(TreeKeys, ACategoryMadeAfterwardsGetsItsTree) {
  for (int n = 1; n <= 260; n++) EXPECT_EQ(names(tree("notes" + std::string(n, '/'))).size(), 2u) << n;
  auto call = [&](const std::string& act, const tv::Value& body) {
    return tvtest::parseReply(admin().request("POST", "/admin/" + act,
                                              {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}},
                                              tv::json::encode(body)));
  };
  tvtest::Reply made = call("category-create", tv::Value::object({{"category_name", "later"},
                                                                  {"display_name", "Later"},
                                                                  {"path_prefix", ""},
                                                                  {"description", ""},
                                                                  {"parent_id", 0}}));
  ASSERT_TRUE(made.success()) << made.message();
  const int64_t dir = tv::toInt64(made.json.get("data").get("id"));
  auto project = db().GetOnePrepared("SELECT project_id FROM tv_directories WHERE id = ?", {dir});
  ASSERT_TRUE(project.ok());
  const int64_t projectID = tv::toInt64(project.value);
  ASSERT_GT(projectID, 0);
  tvtest::Reply saved = tvtest::parseReply(
      admin().request("POST", "/user/document_save", {{"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                      tv::json::encode(tv::Value::object({{"project_id", projectID},
                                                          {"directory_id", dir},
                                                          {"title", "Later page"},
                                                          {"file_path", "first/page.md"},
                                                          {"action", "publish"},
                                                          {"content", "# Later page\n"}}))));
  ASSERT_TRUE(saved.success()) << saved.http.body.substr(0, 300);
  // The save announced the change: readers have the new tree once the
  // builder has made it.
  EXPECT_TRUE(tvtest::waitUntil("the new category's tree", [&] { return names(tree("later")).size() == 1; }));
  EXPECT_EQ(names(tree("later")), (std::vector<std::string>{"first"}));
  EXPECT_EQ(names(tree("later", "first")), (std::vector<std::string>{"Later page"}));
  EXPECT_EQ(names(tree("LATER", "first")), (std::vector<std::string>{"Later page"}));
  // Its landing page carries the tree (the folder left to load) and leads
  // to its first document.
  HttpResponse landing = srv().get("/later/");
  EXPECT_TRUE(has(treeOf(landing.body), "data-tree-path=\"first\"")) << treeOf(landing.body);
  EXPECT_TRUE(has(landing.body, "data-doc-first")) << landing.body.substr(0, 400);
  expectWholeTrees();
}

}  // namespace
}  // namespace readertree
