// The shared site of ten thousand documents is what its description says:
// the rows by state, the known documents served at their public pages, the
// sessions signed in.
#include <gtest/gtest.h>

#include "base/value.h"
#include "support/large_site_fixture.h"

namespace {

using tvtest::LargeSite;

// The condition is joined to the SQL as text, so callers write ? for each value and pass the
// values in args. A failed query is recorded as a test failure here but does not end the test, so
// the checks after it still run.
int64_t count(LargeSite& site, const std::string& where, const tv::db::Args& args = {}) {
  auto v = site.db()->GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE " + where, args);
  EXPECT_TRUE(v.ok()) << v.err.message();
  return tv::toInt64(v.value);
}

TEST(LargeSiteFixture, RowsByStateAndFolder) {
  TOLVEX_REQUIRE_MYSQL();
  LargeSite* site = LargeSite::get();
  ASSERT_TRUE(site) << tv::testsupport::lastFixtureError();
  const int64_t w = site->writer().userID;
  // Recycled documents have status -1, so status >= 0 leaves them out of this total; they are
  // counted on their own below.
  EXPECT_EQ(count(*site, "author_id = ? AND status >= 0", {w}), LargeSite::kWriterAll);
  // Status 1 alone does not mean published: audit_status splits it into approved (1), waiting (0)
  // and rejected (2). Drafts are counted by status 0 whatever their audit_status.
  EXPECT_EQ(count(*site, "author_id = ? AND status = 1 AND audit_status = 1", {w}), LargeSite::kWriterPublished);
  EXPECT_EQ(count(*site, "author_id = ? AND status = 0", {w}), LargeSite::kWriterDrafts);
  EXPECT_EQ(count(*site, "author_id = ? AND status = 1 AND audit_status = 0", {w}), LargeSite::kWriterInReview);
  EXPECT_EQ(count(*site, "author_id = ? AND status = 1 AND audit_status = 2", {w}), LargeSite::kWriterRejected);
  EXPECT_EQ(count(*site, "author_id = ? AND status = -1", {w}), LargeSite::kWriterRecycled);
  // No status condition here: the three groups together must account for every row of the
  // administrator.
  EXPECT_EQ(count(*site, "author_id = ?", {site->admin().userID}),
            LargeSite::kAdminDocuments + LargeSite::kVastDocuments + LargeSite::kShelves * LargeSite::kShelfDocuments);
  // In LIKE, % matches slashes too, so documents at any depth below guide/shelves are counted.
  EXPECT_EQ(count(*site, "slug LIKE ?", {std::string("guide/shelves/%")}), 8000);
  int64_t inFolders = 0;
  for (const auto& f : site->folders()) {
    // The folder's own documents: one more segment than its path.
    EXPECT_EQ(count(*site, "slug LIKE ? AND slug NOT LIKE ?", {f.path + "/%", f.path + "/%/%"}), f.documents) << f.path;
    inFolders += f.documents;
  }
  // A folder with documents that is missing from the list, or listed twice, shows up as a wrong
  // sum here.
  EXPECT_EQ(inFolders, LargeSite::kWriterPublished);
  // Both ends belong to the range, hence the + 1: 11 to 15 is five documents.
  auto [first, last] = site->workRange("review");
  EXPECT_EQ(last - first + 1, LargeSite::kWriterInReview);
  EXPECT_EQ(site->document(site->bigMiddle().slug).id, site->bigMiddle().id);
}

TEST(LargeSiteFixture, KnownDocumentsAndSessions) {
  TOLVEX_REQUIRE_MYSQL();
  LargeSite* site = LargeSite::get();
  ASSERT_TRUE(site) << tv::testsupport::lastFixtureError();
  // The title must be in the body as well, since status 200 alone would also pass for a page
  // showing some other document.
  for (const auto* d : {&site->bigFirst(), &site->bigMiddle(), &site->bigLast()}) {
    tvtest::HttpResponse h = site->server().get(d->url());
    EXPECT_EQ(h.status, 200) << d->url();
    EXPECT_NE(h.body.find(d->title), std::string::npos) << d->url();
  }
  EXPECT_EQ(site->bigLast().slug, "guide/big/p4000");

  tvtest::Browser writer(site->server());
  writer.signInAs(site->writer());
  EXPECT_EQ(writer.get("/user").status, 200);
  tvtest::Browser admin(site->server());
  admin.signInAs(site->admin(), true);
  EXPECT_EQ(admin.get("/admin").status, 200);
  // Nobody signed in is sent to the sign-in page.
  EXPECT_EQ(site->server().get("/user").status, 302);
}

}  // namespace
