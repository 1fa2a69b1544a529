// The reader's tree on a site of about ten thousand documents (one folder
// of 4,000), against the running server: a page carries only the levels on
// the way to its document, each cut to a window, stays small and still
// marks its own entry; previous/next agree with the navigation route; the
// tree route answers a level a page at a time; a folder's address opens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader_tree_helpers.h"
#include "support/large_site_fixture.h"

namespace readertree {
namespace {

// ---------------------------------------------------------------------------
// A site of about ten thousand documents (one folder of 4,000).

constexpr size_t kPageBudget = 200 * 1024;
// A page carries at most a window of 101 entries on each level on the way,
// plus the other entries of short levels; the big site's levels on the way
// to a page of its big folder are the root and the folder.
constexpr size_t kTreeEntriesMax = 2 * 121;

class LargeReaderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    site_ = tvtest::LargeSite::get();
    ASSERT_TRUE(site_) << tv::testsupport::lastFixtureError();
  }
  tvtest::TestServer& srv() { return site_->server(); }
  tvtest::LargeSite* site_ = nullptr;
};

TEST_F(LargeReaderTree, PagesOfTheBigFolderStaySmallMarkTheirEntryAndAgreeOnNeighbours) {
  for (const tvtest::SeededDocument* d : {&site_->bigFirst(), &site_->bigMiddle(), &site_->bigLast()}) {
    SCOPED_TRACE(d->slug);
    std::string url = canonicalOf(d->slug, d->id);
    HttpResponse page = srv().get(url);
    ASSERT_EQ(page.status, 200) << page.header("Location");
    EXPECT_LT(page.body.size(), kPageBudget);

    std::string tree = treeOf(page.body);
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(count(tree, "aria-current=\"page\""), 1u);
    EXPECT_TRUE(has(tree, "<a href=\"" + url + "\" aria-current=\"page\" title=\"" + d->title + "\">"));
    EXPECT_LE(count(tree, "<li>"), kTreeEntriesMax);
    // The big folder is open; the entries not carried are counted by the
    // entries that stand for them, so the level adds up to its 4,000.
    int64_t carried = static_cast<int64_t>(captures(tree, "href=\"/guide/big/[0-9a-z]+/p\\d{4}\"").size());
    int64_t standing = 0;
    for (const std::string& n : captures(tree, "data-tree-path=\"big\" data-offset=\"\\d+\" data-count=\"(\\d+)\""))
      standing += std::stoll(n);
    EXPECT_EQ(carried + standing, 4000);
    EXPECT_GE(carried, 51);

    // Previous and next are those of the navigation route's walk.
    tv::Value nav = jsonOf(srv().get("/api/documents/" + d->shortID + "/navigation?directory=guide"));
    ASSERT_EQ(nav.get("success"), tv::Value(true));
    for (const char* side : {"prev", "next"}) {
      tv::Value want = nav.get("data").get(side);
      std::string got = capture(page.body, std::string("rel=\"") + side + "\" href=\"([^\"]+)\"");
      EXPECT_EQ(got, want.isNull() ? "" : want.get("url").text()) << side;
    }
  }
  // Inside the folder the neighbours are the folder's own.
  HttpResponse middle = srv().get(canonicalOf(site_->bigMiddle().slug, site_->bigMiddle().id));
  EXPECT_TRUE(has(capture(middle.body, "rel=\"prev\" href=\"([^\"]+)\""), "/p1999"));
  EXPECT_TRUE(has(capture(middle.body, "rel=\"next\" href=\"([^\"]+)\""), "/p2001"));
}

TEST_F(LargeReaderTree, TheTreeRouteAnswersTheBigFolderAPageAtATime) {
  struct Case {
    std::string query;
    size_t items;
    std::string firstName;
  } cases[] = {
      {"subpath=big&offset=0&limit=200", 200, "p0001"},
      {"subpath=big&offset=3990&limit=200", 10, "p3991"},
      {"subpath=big&offset=5000&limit=10", 0, ""},
      {"subpath=big&limit=50", 50, "p0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse r = srv().get("/api/docs/filesystem/tree?directory=guide&" + c.query);
    tv::Value v = jsonOf(r);
    ASSERT_EQ(v.get("success"), tv::Value(true));
    EXPECT_EQ(v.get("total"), tv::Value(int64_t{4000}));
    ASSERT_TRUE(v.get("data").isList());
    ASSERT_EQ(v.get("data").asList().size(), c.items);
    if (c.items) {
      EXPECT_EQ(v.get("data").asList()[0].get("path").text(), "guide/big/" + c.firstName);
      EXPECT_EQ(v.get("data").asList()[0].get("type").text(), "document");
    }
    // An answer is as large as its page, not as its folder.
    EXPECT_LT(r.body.size(), 250 * c.items + 200);
  }
  // The root level lists the folders, each opened by its path.
  tv::Value root = jsonOf(srv().get("/api/docs/filesystem/tree?directory=guide&subpath="));
  std::vector<std::string> folders;
  for (const tv::Value& item : root.get("data").asList())
    if (item.get("type").text() == "category") folders.push_back(item.get("path").text());
  EXPECT_NE(std::find(folders.begin(), folders.end(), "big"), folders.end());
  EXPECT_NE(std::find(folders.begin(), folders.end(), "nest"), folders.end());
}

TEST_F(LargeReaderTree, AFoldersAddressOpensThatFolder) {
  struct Case {
    std::string target, open, first;
  } cases[] = {
      {"/guide/big", "big", "guide/big/p0001"},
      {"/guide/nest/a", "nest/a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse page = srv().get(c.target);
    ASSERT_EQ(page.status, 200) << page.header("Location");
    EXPECT_LT(page.body.size(), kPageBudget);
    std::string tree = treeOf(page.body);
    // Folders on the way are open; the folder itself is open with its entries.
    std::string name = c.open.substr(c.open.rfind('/') + 1);
    EXPECT_TRUE(has(tree, "<details open><summary title=\"" + name + "\">")) << tree.substr(0, 2000);
    EXPECT_FALSE(has(tree, "data-tree-path=\"" + c.open + "\">")) << "the folder is not left to load";
    EXPECT_TRUE(has(tree, "href=\"/guide/" + c.open + "/"));
    if (!c.first.empty()) {
      tvtest::SeededDocument first = site_->document(c.first);
      EXPECT_TRUE(has(page.body, "href=\"" + canonicalOf(first.slug, first.id) + "\" data-doc-first"));
    }
  }
}

}  // namespace
}  // namespace readertree
