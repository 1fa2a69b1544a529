// The documents list, moves and batch changes against the running server
// and the test MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manage_fixture.h"

using tv::Value;
using tvtest::Browser;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The titles in the order the list shows them.
std::vector<std::string> titlesIn(const std::string& body, const std::vector<std::string>& candidates) {
  // Pairs of page position and title: sorting compares the position first, which turns the order
  // of candidates into the order on the page.
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& t : candidates) {
    // The class in front keeps a title elsewhere on the page from matching, and the "<" behind it
    // demands the whole title, so "Alpha" would not match "Alpha 2".
    size_t at = body.find("class=\"tv-udocs__name\">" + t + "<");
    // A candidate that is absent is left out, so a filter shows up as a shorter list. A listed
    // title that is not among the candidates goes unnoticed.
    if (at != std::string::npos) found.emplace_back(at, t);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Ann is the signed-in user in these tests. Bob's document in the same project and Ann's recycled
// one are there to be left out or refused.
class DocumentsList : public tvtest::AuthorManage {
 protected:
  // The last number sets the default order, highest first: beta 3000, Gamma 2000, Alpha 1000.
  // Recycled and Bobs have higher ones, so they would head the list if they leaked into it.
  // Changing these numbers changes the expected orders below.
  void beforeStart() override {
    alpha_ = doc(ann_, guide_, "Alpha", "guide/alpha.md", 1, 1, 1000, "# Alpha\n\nsome words");
    beta_ = doc(ann_, guide_, "beta", "guide/setup/beta.md", 0, 1, 3000);
    gamma_ = doc(ann_, notes_, "Gamma", "notes/gamma.md", 1, 1, 2000);
    recycled_ = doc(ann_, guide_, "Recycled", "guide/recycled.md", -1, 1, 4000);
    bobs_ = doc(bob_, guide_, "Bobs", "guide/bobs.md", 1, 1, 5000);
  }
  std::vector<std::string> titles(Browser& b, const std::string& target) {
    auto r = b.get(target);
    EXPECT_EQ(r.status, 200) << target;
    // Recycled and Bobs are candidates too; without them a leaked row would not be seen. A new
    // document in beforeStart needs its title here.
    return titlesIn(r.body, {"Alpha", "beta", "Gamma", "Recycled", "Bobs"});
  }
  using List = std::vector<std::string>;
  int64_t alpha_ = 0, beta_ = 0, gamma_ = 0, recycled_ = 0, bobs_ = 0;
};

TEST_F(DocumentsList, SortingAndStatusFilters) {
  Browser b(srv());
  b.signInAs(annSession_);
  // Title sorting ignores case: descending gives Gamma, beta, Alpha, where byte order would put
  // beta first. Sort and order values are accepted with spaces around them and in any case, and
  // even when the whole query is percent-encoded. The status filter is stricter: "Draft" with a
  // capital filters nothing. q does not filter this list either.
  struct Case {
    const char* query;
    List titles;
  } cases[] = {
      {"", {"beta", "Gamma", "Alpha"}},
      {"?sort=title", {"Gamma", "beta", "Alpha"}},
      {"?sort=+Title+&order=ASC", {"Alpha", "beta", "Gamma"}},
      {"?sort%3Dtitle%26order%3Dasc", {"Alpha", "beta", "Gamma"}},
      {"?sort=views&order=asc", {"beta", "Gamma", "Alpha"}},
      {"?status=draft", {"beta"}},
      {"?status=published", {"Gamma", "Alpha"}},
      {"?status=Draft", {"beta", "Gamma", "Alpha"}},
      {"?q=Alpha", {"beta", "Gamma", "Alpha"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(b, std::string("/user/documents") + c.query), c.titles) << c.query;

  // The counts ignore the status filter and never count the recycle bin.
  auto drafts = b.get("/user/documents?status=draft");
  EXPECT_TRUE(has(drafts.body, "All <span class=\"tv-badge\">3</span>")) << drafts.body;
  EXPECT_TRUE(has(drafts.body, "Published <span class=\"tv-badge\">2</span>"));
  EXPECT_TRUE(has(drafts.body, "Drafts <span class=\"tv-badge\">1</span>"));
  // The whole page is searched here, not only the title cells.
  EXPECT_FALSE(has(drafts.body, "Recycled"));

  // The title heading asks for the other order; q stays in the links.
  auto sorted = b.get("/user/documents?sort=title&q=x");
  // Sorting by title without an order is descending, so the heading offers asc. The text is
  // matched as HTML, with &amp; and the parameters in this order.
  EXPECT_TRUE(has(sorted.body, "href=\"/user/documents?order=asc&amp;q=x&amp;sort=title\"")) << sorted.body;
  auto asc = b.get("/user/documents?sort=title&order=asc");
  EXPECT_TRUE(has(asc.body, "href=\"/user/documents?order=desc&amp;sort=title\""));
}

TEST_F(DocumentsList, ProjectAndDirectoryFilters) {
  Browser b(srv());
  b.signInAs(annSession_);
  // The project filter goes by the document's project, not by its path.
  EXPECT_EQ(titles(b, "/user/documents?project_id=" + std::to_string(notes_)), List{"Gamma"});
  // Documents at the directory's path and below it.
  EXPECT_EQ(titles(b, "/user/documents?directory_id=" + std::to_string(guideDir_)), (List{"beta", "Alpha"}));
  // beta lies at guide/setup/beta.md, so it is found under both guide and guide/setup, while Alpha
  // is found only under guide.
  EXPECT_EQ(titles(b, "/user/documents?directory_id=" + std::to_string(setupDir_)), List{"beta"});
  // The directory may be given by its path instead of its id.
  EXPECT_EQ(titles(b, "/user/documents?directory=notes"), List{"Gamma"});
  // The project filter wins over the directory filter.
  EXPECT_EQ(
      titles(b, "/user/documents?project_id=" + std::to_string(notes_) + "&directory_id=" + std::to_string(guideDir_)),
      List{"Gamma"});

  // Another user's category is not the user's to list.
  int64_t bobs = category(bob_, "Bob's", "bobs");
  auto r = b.get("/user/documents?project_id=" + std::to_string(bobs));
  // The browser hands back the redirect itself, so status and Location can be checked; the target
  // page is fetched separately below.
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/user/documents?flash=no_access");
  // A category whose slug happens to be a directory's is still its owner's.
  int64_t lookalike = category(bob_, "Lookalike", "notes");
  auto denied = b.get("/user/documents?project_id=" + std::to_string(lookalike));
  EXPECT_EQ(denied.status, 302);
  EXPECT_EQ(denied.header("Location"), "/user/documents?flash=no_access");
  auto flashed = b.get("/user/documents?flash=no_access");
  EXPECT_TRUE(has(flashed.body, "You do not have access to that project"));
}

TEST_F(DocumentsList, MoveAndItsRefusals) {
  Browser b(srv());
  b.signInAs(annSession_);
  // Sends the target as written, so slashes and backslashes reach the server unchanged.
  auto move = [&](int64_t id, const std::string& target) {
    return postJSON(b, "/user/document_move", Value::object({{"id", id}, {"target_directory", target}}));
  };
  // A draft moves into another directory's site project; the extension stays.
  auto moved = move(beta_, "/notes/");
  // ASSERT, because the cases below count on beta already being in notes.
  ASSERT_TRUE(moved.success()) << moved.http.body;
  EXPECT_EQ(moved.message(), "Document moved.");
  // Only the file name survives a move: guide/setup/beta.md becomes notes/beta.md, and the slashes
  // around "/notes/" are dropped. The project changes along with the path.
  tv::Map row = one("SELECT project_id, slug, status, audit_status FROM tv_documents WHERE id = ?", {beta_});
  EXPECT_EQ(tv::toInt64(row["project_id"]), notes_);
  EXPECT_EQ(row["slug"].text(), "notes/beta.md");
  EXPECT_EQ(tv::toInt64(row["status"]), 0);

  // The first two cases show that a trailing backslash names the same directory. notes/a/b/c/d is
  // five folders, six segments with beta.md, and the depth is reported rather than the unknown
  // folder. A recycled document and another user's get the same answer as a missing one.
  struct Case {
    int64_t id;
    const char* target;
    const char* message;
  } cases[] = {
      {beta_, "notes", "The document is already in this directory."},
      {beta_, "notes\\", "The document is already in this directory."},
      {beta_, "nowhere/else", "Target directory not found."},
      {beta_, "notes/a/b/c/d", "The path would be deeper than five levels."},
      {recycled_, "notes", "Document not found."},
      {bobs_, "notes", "Document not found."},
  };
  for (const auto& c : cases) {
    auto r = move(c.id, c.target);
    EXPECT_FALSE(r.success()) << c.target;
    EXPECT_EQ(r.message(), c.message) << c.target;
  }
  // The refused moves left the path as the first move set it.
  EXPECT_EQ(one("SELECT slug FROM tv_documents WHERE id = ?", {beta_})["slug"].text(), "notes/beta.md");

  // Four folders under the root make five segments: accepted, into the
  // root's site project when the folders are not directories.
  auto deep = move(beta_, "guide/a/b/c");
  EXPECT_TRUE(deep.success()) << deep.http.body;
  // guide, a, b, c and beta.md are exactly five segments, the most that is accepted.
  EXPECT_EQ(one("SELECT slug FROM tv_documents WHERE id = ?", {beta_})["slug"].text(), "guide/a/b/c/beta.md");

  // A published, approved document goes back to review for a user whose
  // saves need it.
  auto reviewed = move(alpha_, "guide/setup");
  EXPECT_TRUE(reviewed.success());
  EXPECT_EQ(reviewed.message(), "Document moved; it goes back to review before it shows again.");
  tv::Map a = one("SELECT slug, status, audit_status FROM tv_documents WHERE id = ?", {alpha_});
  EXPECT_EQ(a["slug"].text(), "guide/setup/alpha.md");
  // The document stays published; only audit_status drops from 1 to 0, and that is what hides it
  // until it is reviewed.
  EXPECT_EQ(tv::toInt64(a["status"]), 1);
  EXPECT_EQ(tv::toInt64(a["audit_status"]), 0);

  // A path another document holds in the target project.
  doc(ann_, notes_, "Taken", "notes/gamma2.md", 0, 1, 1);
  // Moving guide/gamma2.md to notes would make notes/gamma2.md, the path Taken holds. Both are
  // drafts, so a draft also occupies its path.
  int64_t twin = doc(ann_, guide_, "Twin", "guide/gamma2.md", 0, 1, 1);
  auto clash = move(twin, "notes");
  EXPECT_EQ(clash.message(), "A document with this path already exists in the target directory.");
}

TEST_F(DocumentsList, BatchMoveCountsEachID) {
  Browser b(srv());
  b.signInAs(annSession_);
  // This local hides the fixture's query helper one() for the rest of the test, so single values
  // are read with num() here.
  auto one =
      postJSON(b, "/user/document_batch_move", Value::object({{"ids", ids({beta_})}, {"target_directory", "notes"}}));
  EXPECT_TRUE(one.success());
  EXPECT_EQ(one.message(), "Document moved.");
  // Only alpha can move: 0 names no document, bobs_ belongs to Bob, and beta is already in notes
  // from the request above. Success needs just one moved document.
  auto mixed = postJSON(b, "/user/document_batch_move",
                        Value::object({{"ids", ids({alpha_, 0, bobs_, beta_})}, {"target_directory", "notes"}}));
  EXPECT_TRUE(mixed.success());
  EXPECT_EQ(count(mixed, "success_count"), 1);
  EXPECT_EQ(count(mixed, "fail_count"), 3);
  EXPECT_EQ(mixed.message(), "Documents moved: 1; not moved: 3.");
  // Another user's document is counted as failed and stays where it was.
  EXPECT_EQ(num("SELECT project_id FROM tv_documents WHERE id = ?", {bobs_}), guide_);
}

TEST_F(DocumentsList, BatchDeleteReportsTheRowsItChanged) {
  Browser b(srv());
  b.signInAs(annSession_);
  auto r =
      postJSON(b, "/user/document_batch_delete", Value::object({{"ids", ids({alpha_, 0, bobs_, recycled_, gamma_})}}));
  EXPECT_TRUE(r.success()) << r.http.body;
  // alpha and gamma change. The other three fail: 0 names nothing, bobs_ is not Ann's, and
  // recycled_ is already in the bin.
  EXPECT_EQ(count(r, "success_count"), 2);
  EXPECT_EQ(count(r, "fail_count"), 3);
  EXPECT_EQ(r.message(), "Moved to the recycle bin: 2; not moved: 3.");
  // Deleting here only sets status to -1; the row remains.
  EXPECT_EQ(num("SELECT status FROM tv_documents WHERE id = ?", {alpha_}), -1);
  EXPECT_EQ(num("SELECT status FROM tv_documents WHERE id = ?", {gamma_}), -1);
  EXPECT_EQ(num("SELECT status FROM tv_documents WHERE id = ?", {bobs_}), 1);
  EXPECT_EQ(titles(b, "/user/documents"), List{"beta"});

  // The same ids again: nothing left to change is a failure.
  auto again = postJSON(b, "/user/document_batch_delete", Value::object({{"ids", ids({alpha_, gamma_})}}));
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "No document was deleted.");
  EXPECT_EQ(count(again, "fail_count"), 2);

  // A list over the bound is refused whole, the first id included.
  tv::List many(1000, Value(gamma_));
  many.insert(many.begin(), Value(beta_));
  auto tooMany = postJSON(b, "/user/document_batch_delete", Value::object({{"ids", Value(std::move(many))}}));
  EXPECT_FALSE(tooMany.success());
  EXPECT_EQ(tooMany.message(), "Invalid request.");
  // Still a draft, so nothing was done before the refusal.
  EXPECT_EQ(num("SELECT status FROM tv_documents WHERE id = ?", {beta_}), 0);
  auto all = postJSON(b, "/user/document_batch_delete", Value::object({{"ids", ids({beta_})}}));
  EXPECT_TRUE(all.success());
  // With no failures the message leaves out its "not moved" half.
  EXPECT_EQ(all.message(), "Moved to the recycle bin: 1.");

  auto get = tvtest::parseReply(b.get("/user/document_batch_delete"));
  EXPECT_EQ(get.message(), "Invalid request method.");
}

TEST_F(DocumentsList, BatchStatusReportsTheRowsItChanged) {
  Browser b(srv());
  b.signInAs(annSession_);
  // Only beta changes. Bob's document is out of reach, and the recycled one cannot be brought back
  // by setting a status.
  auto r = postJSON(b, "/user/document_batch_status",
                    Value::object({{"ids", ids({beta_, bobs_, recycled_})}, {"status", 1}}));
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(count(r, "success_count"), 1);
  EXPECT_EQ(count(r, "fail_count"), 2);
  EXPECT_EQ(r.message(), "Documents updated: 1; not updated: 2.");
  // Published by a user whose saves need review: pending.
  tv::Map beta = one("SELECT status, audit_status FROM tv_documents WHERE id = ?", {beta_});
  EXPECT_EQ(tv::toInt64(beta["status"]), 1);
  // beta was stored with audit_status 1, so the 0 comes from publishing it here.
  EXPECT_EQ(tv::toInt64(beta["audit_status"]), 0);
  EXPECT_EQ(num("SELECT status FROM tv_documents WHERE id = ?", {recycled_}), -1);

  // A document already in the requested state still counts: its row was there.
  auto drafts =
      postJSON(b, "/user/document_batch_status", Value::object({{"ids", ids({alpha_, gamma_})}, {"status", 0}}));
  EXPECT_TRUE(drafts.success());
  EXPECT_EQ(drafts.message(), "Documents updated: 2.");
  // alpha became a draft in the request above, so this one changes no value and still counts 1.
  auto same = postJSON(b, "/user/document_batch_status", Value::object({{"ids", ids({alpha_})}, {"status", 0}}));
  EXPECT_EQ(count(same, "success_count"), 1);

  // Only the numbers 0 and 1 are accepted. -1 is refused, so this action cannot put documents in
  // the recycle bin; the text "1" and an empty value are refused too. alpha_ is an id Ann may
  // change, so the refusal comes from the status alone.
  for (const Value& bad : {Value(2), Value(-1), Value("1"), Value()}) {
    auto refused = postJSON(b, "/user/document_batch_status", Value::object({{"ids", ids({alpha_})}, {"status", bad}}));
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.message(), "Invalid request.");
  }
  // A valid request that reaches no document of Ann's fails with its own message, not with
  // "Invalid request."
  auto none = postJSON(b, "/user/document_batch_status", Value::object({{"ids", ids({bobs_})}, {"status", 0}}));
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.message(), "No document was updated.");
}

}  // namespace
