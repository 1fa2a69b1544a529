// Views, likes and favourites of a document against the running server and
// the test MariaDB: the five-minute view cookie, anonymous likes that
// belong to one visitor each, favourites for signed-in users only, and
// counters that follow the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "docs/reactions_seed.h"
#include "support/wait_for.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

// Each test starts with one published page and one draft in the visible directory, with a server
// started after those rows were written. Tests compare three things: the JSON reply, the counter
// column on the document, and the rows behind that counter.
class Reactions : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Must come before the documents, since it sets guide_, the project they are filed under.
    seedSite();
    page_ = doc(guide_, "Page", "guide/page", 1, 1, "# Page\n\nText.\n");
    draft_ = doc(guide_, "Draft", "guide/draft", 0, 1, "draft");
    restart();
  }
  std::string api(int64_t id, const std::string& action) { return "/api/documents/" + pid(id) + "/" + action; }
  // A column name cannot be a bound parameter, so col is pasted into the SQL; pass literals only.
  int64_t column(int64_t id, const std::string& col) {
    return count("SELECT " + col + " FROM tv_documents WHERE id = ?", {id});
  }
  int64_t likeRows(int64_t id) { return count("SELECT COUNT(*) FROM tv_document_likes WHERE document_id = ?", {id}); }

  int64_t page_ = 0, draft_ = 0;
};

TEST_F(Reactions, ViewIsCountedOnceWithinFiveMinutesForABrowserWithItsCookie) {
  Browser b(srv());
  Reply first = call(b, "POST", api(page_, "view"));
  ASSERT_TRUE(first.success()) << first.http.body;
  EXPECT_EQ(first.json.get("view_count"), tv::Value(1));
  EXPECT_FALSE(first.json.contains("skipped"));
  // The cookie carries the plain decimal ID in its name, not the masked one used in the request
  // path, and its value is the Unix time of the counted view.
  std::string name = "doc_view_" + std::to_string(page_);
  EXPECT_EQ(tvtest::cookieAttrs(first.http, name), "; Path=/; Max-Age=300; SameSite=Lax");
  int64_t stamped = std::stoll(tvtest::cookieValue(first.http, name));
  EXPECT_NEAR(stamped, tv::clock::nowUnix(), 5);

  Reply again = call(b, "POST", api(page_, "view"));
  EXPECT_TRUE(again.success());
  EXPECT_EQ(again.json.get("view_count"), tv::Value(1));
  EXPECT_EQ(again.json.get("skipped"), tv::Value(true));
  EXPECT_EQ(again.message(), "Already viewed within 5 minutes, skipping");
  // A skipped view does not renew the cookie, so the five minutes run from the last counted view
  // and reloading the page cannot stretch them.
  EXPECT_TRUE(tvtest::setCookie(again.http, name).empty());

  // Without the cookie, with a stale one or one that is no number, the view counts.
  struct Case {
    std::string cookie;
    int64_t expect;
  } cases[] = {
      {"", 2},
      {std::to_string(tv::clock::nowUnix() - 301), 3},
      {"soon", 4},
  };
  // The expected counts build on each other, from the one view already counted to 2, 3 and 4, so
  // the order of the rows matters. The stale stamp is 301 seconds old, one past the limit of 300.
  for (const auto& c : cases) {
    Browser other(srv());
    if (!c.cookie.empty()) other.setCookie(name, c.cookie);
    Reply r = call(other, "POST", api(page_, "view"));
    EXPECT_TRUE(r.success()) << c.cookie;
    EXPECT_EQ(r.json.get("view_count"), tv::Value(c.expect)) << c.cookie;
  }
  // One first view and three from the table; the skipped one left neither a count nor a row.
  EXPECT_EQ(column(page_, "view_count"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_views WHERE document_id = ? AND user_id IS NULL", {page_}), 4);
}

TEST_F(Reactions, ABurstOfViewsCountsEveryView) {
  constexpr int kThreads = 16, kEach = 10;
  std::vector<std::thread> threads;
  // Threads only tally good replies, and the assertion on the total of 16 * 10 = 160 is made after
  // the join. A reply's own count is merely required to be at least 1, because the order in which
  // the threads are served is open.
  std::atomic<int> counted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // No cookie: every view counts.
        tvtest::HttpResponse h = srv().request("POST", api(page_, "view"));
        tv::Value v;
        if (h.status == 200 && tv::json::parse(h.body, v) && v.get("success") == tv::Value(true) &&
            tv::toInt64(v.get("view_count")) >= 1)
          counted++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted.load(), kThreads * kEach);
  // Views queued behind a batch being written land when that batch ends.
  const int64_t want = kThreads * kEach;
  // The wait ends as soon as the column reaches 160; the exact comparison after it then catches a
  // view counted twice, which the >= alone would let through.
  EXPECT_TRUE(tvtest::waitUntil("every view to be counted", [&] { return column(page_, "view_count") >= want; }));
  EXPECT_EQ(column(page_, "view_count"), want);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_views WHERE document_id = ?", {page_}), want);
  Browser late(srv());
  // The reply to a later view includes that view itself: 160 + 1.
  EXPECT_EQ(call(late, "POST", api(page_, "view")).json.get("view_count"), tv::Value(want + 1));
}

TEST_F(Reactions, ViewOfAnUnpublishedOrMissingDocumentAnswersAsMissing) {
  Browser b(srv());
  Reply missing = call(b, "POST", api(999999, "view"));
  EXPECT_FALSE(missing.success());
  EXPECT_EQ(missing.message(), "Document not found");
  EXPECT_TRUE(tvtest::setCookie(missing.http, "doc_view_999999").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_views WHERE document_id = 999999"), 0);

  // A draft answers the same, with no count, no cookie and no view row, even
  // to a browser whose cookie says it viewed the draft a moment ago.
  exec("UPDATE tv_documents SET view_count = 7 WHERE id = ?", {draft_});
  // The pass with a recent cookie matters because the "already viewed" answer carries a
  // view_count; the draft has to be refused before that shortcut is taken.
  for (bool recentCookie : {false, true}) {
    Browser c(srv());
    if (recentCookie) c.setCookie("doc_view_" + std::to_string(draft_), std::to_string(tv::clock::nowUnix()));
    Reply draft = call(c, "POST", api(draft_, "view"));
    EXPECT_FALSE(draft.success()) << draft.http.body;
    // Comparing with the reply for a missing ID keeps a draft from being told apart from a
    // document that does not exist.
    EXPECT_EQ(draft.message(), missing.message());
    EXPECT_TRUE(draft.json.get("view_count").isNull()) << draft.http.body;
    EXPECT_TRUE(tvtest::setCookie(draft.http, "doc_view_" + std::to_string(draft_)).empty());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_views WHERE document_id = ?", {draft_}), 0);
  EXPECT_EQ(column(draft_, "view_count"), 7);
}

TEST_F(Reactions, AClientWithoutCookiesLikesOncePerAddress) {
  for (int i = 0; i < 5; ++i) {
    Browser fresh(srv());  // a new client each time: no cookie is ever sent back
    Reply r = call(fresh, "POST", api(page_, "like"));
    ASSERT_TRUE(r.success()) << r.http.body;
    // Repeating a like is a success, not an error; only the message changes, and the count stays
    // at 1 because no second row is added.
    EXPECT_EQ(r.json.get("like_count"), tv::Value(1)) << "post " << i;
    EXPECT_EQ(r.message(), i == 0 ? "Thanks for the like." : "You already like this document.") << "post " << i;
  }
  EXPECT_EQ(column(page_, "like_count"), 1);
  EXPECT_EQ(likeRows(page_), 1);
  // A browser that kept its first cookie (given with the button's state) is
  // a visitor of its own.
  Browser browser(srv());
  // This GET has to come first: it hands out the visitor cookie, and the POST that follows then
  // counts as a new visitor although it comes from the same address.
  ASSERT_EQ(call(browser, "GET", api(page_, "like")).json.get("is_liked"), tv::Value(false));
  EXPECT_EQ(call(browser, "POST", api(page_, "like")).json.get("like_count"), tv::Value(2));
  // What readers may not see cannot be liked or favourited.
  Browser member = this->member("erin");
  for (const char* action : {"like", "favorite"}) {
    Reply r = call(member, "POST", api(draft_, action));
    EXPECT_FALSE(r.success()) << action;
    EXPECT_EQ(r.message(), "Document not found") << action;
  }
  EXPECT_EQ(likeRows(draft_), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_favorites WHERE document_id = ?", {draft_}), 0);
}

TEST_F(Reactions, PathsMethodsAndIDsAreChecked) {
  Browser b(srv());
  struct Case {
    std::string method, target, message;
  } cases[] = {
      {"PUT", api(page_, "like"), "Method not allowed"},
      {"PUT", api(page_, "favorite"), "Method not allowed"},
      {"GET", "/api/documents/" + pid(page_) + "/x/like", "Invalid request path"},
      {"GET", "/api/documents/0/like", "Invalid document ID"},
      {"POST", "/api/documents/not-an-id/view", "Invalid document ID"},
  };
  for (const auto& c : cases) {
    Reply r = call(b, c.method, c.target);
    // Refusals travel in the JSON body with HTTP status 200, so a client has to look at success
    // and not at the status.
    EXPECT_EQ(r.http.status, 200) << c.method << " " << c.target;
    EXPECT_FALSE(r.success()) << c.method << " " << c.target;
    EXPECT_EQ(r.message(), c.message) << c.method << " " << c.target;
  }
  EXPECT_EQ(likeRows(page_), 0);
}

TEST_F(Reactions, AnonymousLikesBelongToTheirOwnVisitor) {
  Browser ann(srv()), bob(srv());
  Reply a = call(ann, "POST", api(page_, "like"));
  ASSERT_TRUE(a.success()) << a.http.body;
  EXPECT_EQ(a.json.get("is_liked"), tv::Value(true));
  EXPECT_EQ(a.json.get("like_count"), tv::Value(1));
  EXPECT_EQ(a.message(), "Thanks for the like.");
  // The visitor cookie lasts 365 days (365 * 86400 = 31536000 seconds) and, unlike the view
  // cookie, is HttpOnly, so page scripts cannot read it.
  EXPECT_EQ(tvtest::cookieAttrs(a.http, "tv_visitor"), "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  ASSERT_FALSE(ann.cookie("tv_visitor").empty());

  // Another visitor has not liked it; its like is a row of its own.
  EXPECT_EQ(call(bob, "GET", api(page_, "like")).json.get("is_liked"), tv::Value(false));
  Reply b = call(bob, "POST", api(page_, "like"));
  EXPECT_EQ(b.json.get("like_count"), tv::Value(2));
  EXPECT_NE(bob.cookie("tv_visitor"), ann.cookie("tv_visitor"));
  Reply twice = call(ann, "POST", api(page_, "like"));
  EXPECT_EQ(twice.message(), "You already like this document.");
  EXPECT_EQ(twice.json.get("like_count"), tv::Value(2));

  // Ann's unlike removes Ann's like only.
  Reply off = call(ann, "DELETE", api(page_, "like"));
  EXPECT_TRUE(off.success());
  EXPECT_EQ(off.json.get("is_liked"), tv::Value(false));
  EXPECT_EQ(off.json.get("like_count"), tv::Value(1));
  EXPECT_EQ(call(ann, "GET", api(page_, "like")).json.get("is_liked"), tv::Value(false));
  Reply bobNow = call(bob, "GET", api(page_, "like"));
  EXPECT_EQ(bobNow.json.get("is_liked"), tv::Value(true));
  EXPECT_EQ(bobNow.json.get("like_count"), tv::Value(1));

  // A visitor without an id, or with a forged short one, has liked nothing.
  Browser stranger(srv());
  stranger.setCookie("tv_visitor", "x");
  EXPECT_EQ(call(stranger, "GET", api(page_, "like")).json.get("is_liked"), tv::Value(false));
  // Unliking without a like of one's own succeeds quietly and reports the current count; the
  // remaining 1 is Bob's.
  EXPECT_EQ(call(stranger, "DELETE", api(page_, "like")).json.get("like_count"), tv::Value(1));
  EXPECT_EQ(likeRows(page_), 1);
}

TEST_F(Reactions, RepeatedUnlikesNeverTakeTheCounterBelowTheRows) {
  Browser member = this->member("carol");
  Browser visitor(srv());
  ASSERT_TRUE(call(member, "POST", api(page_, "like")).success());
  ASSERT_TRUE(call(visitor, "POST", api(page_, "like")).success());
  EXPECT_EQ(column(page_, "like_count"), 2);
  // The count goes from 2 to 1 on the first pass and stays there: only an unlike that removes a
  // row may lower the counter, otherwise the member's repeats would eat the visitor's like.
  for (int i = 0; i < 3; ++i) {
    Reply r = call(member, "DELETE", api(page_, "like"));
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.json.get("like_count"), tv::Value(1)) << "unlike " << i;
  }
  for (int i = 0; i < 2; ++i) call(visitor, "DELETE", api(page_, "like"));
  EXPECT_EQ(column(page_, "like_count"), 0);
  EXPECT_EQ(likeRows(page_), 0);
  // The counter never goes below zero either.
  EXPECT_EQ(call(visitor, "DELETE", api(page_, "like")).json.get("like_count"), tv::Value(0));
}

TEST_F(Reactions, FavouritesNeedASignedInUserAndFollowTheRows) {
  Browser visitor(srv());
  // Reading the state needs no login; only changing it does.
  Reply look = call(visitor, "GET", api(page_, "favorite"));
  EXPECT_TRUE(look.success());
  EXPECT_EQ(look.json.get("is_favorited"), tv::Value(false));
  EXPECT_EQ(look.json.get("favorite_count"), tv::Value(0));

  struct Refusal {
    std::string method, lang, message;
  } refusals[] = {
      {"POST", "en", "Sign in to add favourites."},
      {"POST", "zh-CN", "请先登录再收藏。"},
      {"DELETE", "en", "Please sign in first."},
  };
  for (const auto& c : refusals) {
    // Sent without call(), which has no way to pass an Accept-Language header; the refusal text
    // follows that language.
    Reply r = tvtest::parseReply(visitor.request(c.method, api(page_, "favorite"), {{"Accept-Language", c.lang}}));
    EXPECT_FALSE(r.success()) << c.method << " " << c.lang;
    EXPECT_EQ(r.message(), c.message) << c.method << " " << c.lang;
  }

  int64_t dana = 0;
  Browser member = this->member("dana", &dana);
  Reply add = call(member, "POST", api(page_, "favorite"));
  EXPECT_TRUE(add.success()) << add.http.body;
  EXPECT_EQ(add.json.get("is_favorited"), tv::Value(true));
  EXPECT_EQ(add.json.get("favorite_count"), tv::Value(1));
  EXPECT_EQ(add.message(), "Added to your favourites.");
  Reply again = call(member, "POST", api(page_, "favorite"));
  EXPECT_EQ(again.message(), "Already in your favourites.");
  EXPECT_EQ(again.json.get("favorite_count"), tv::Value(1));
  // The repeated POST must leave a single row for this user, in step with the counter.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_favorites WHERE document_id = ? AND user_id = ?", {page_, dana}),
            1);
  EXPECT_EQ(call(member, "GET", api(page_, "favorite")).json.get("is_favorited"), tv::Value(true));

  // The second removal finds no row, yet still succeeds and leaves the counter at 0.
  for (int i = 0; i < 2; ++i) {
    Reply off = call(member, "DELETE", api(page_, "favorite"));
    EXPECT_TRUE(off.success());
    EXPECT_EQ(off.json.get("is_favorited"), tv::Value(false));
    EXPECT_EQ(off.json.get("favorite_count"), tv::Value(0)) << "removal " << i;
  }
  EXPECT_EQ(column(page_, "favorite_count"), 0);
}

}  // namespace
