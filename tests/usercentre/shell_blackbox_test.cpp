// The user centre's gate, its pages and /dashboard against the running
// server and the test MariaDB, with sessions seeded into the user rows.
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::HttpResponse;

namespace {

class UserCentre : public tvtest::SiteFixture {
 protected:
  // A signed-in browser of a new user in the group.
  Browser signedIn(const std::string& name, int gid = 4) {
    int64_t id = addUser(name, name + "@example.com", bcrypt("Pass#word1"), gid);
    Browser b(srv());
    b.signInAs(seedSession(id, name));
    return b;
  }

  static std::string statValue(const std::string& html, const std::string& stat) {
    std::string needle = "data-stat=\"" + stat + "\">";
    size_t at = html.find(needle);
    if (at == std::string::npos) return "<missing>";
    at += needle.size();
    return html.substr(at, html.find('<', at) - at);
  }
};

TEST_F(UserCentre, VisitorsAreSentToSignInWithTheTargetEscaped) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/user", "/login?redirect=%2Fuser"},
      {"/user/", "/login?redirect=%2Fuser%2F"},
      {"/user/documents?project_id=3", "/login?redirect=%2Fuser%2Fdocuments%3Fproject_id%3D3"},
      // Unknown actions go through the gate first.
      {"/user/no-such-action", "/login?redirect=%2Fuser%2Fno-such-action"},
      // The target as sent: escapes stay escaped, then everything is escaped once more.
      {"/user/a%20b?q=x+y&r=~", "/login?redirect=%2Fuser%2Fa%2520b%3Fq%3Dx%2By%26r%3D~"},
      {"/user/profile?next=%2F%2Fevil", "/login?redirect=%2Fuser%2Fprofile%3Fnext%3D%252F%252Fevil"},
      // /dashboard always comes back to the user centre.
      {"/dashboard?item=profile", "/login?redirect=%2Fuser"},
      {"/?mod=dashboard", "/login?redirect=%2Fuser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse h = srv().get(c.target);
    EXPECT_EQ(h.status, 302);
    EXPECT_EQ(h.header("Location"), c.location);
  }
}

TEST_F(UserCentre, ADisabledAccountGetsNothing) {
  Browser b = signedIn("disabled0", 0);
  for (const char* target :
       {"/user", "/user/profile", "/user/password", "/user/favorites", "/user/no-such-action", "/user/Profile",
        "/user/documents?project_id=1", "/dashboard", "/dashboard?item=password"}) {
    SCOPED_TRACE(target);
    HttpResponse h = b.get(target);
    EXPECT_EQ(h.status, 403);
    EXPECT_EQ(h.body, "Account disabled.\n");
    EXPECT_EQ(h.header("Location"), "");
  }
  // A negative group is disabled too; the same session posting is refused alike.
  Browser neg = signedIn("disabledneg", -1);
  EXPECT_EQ(neg.request("POST", "/user/profile").status, 403);
}

TEST_F(UserCentre, ActionsMatchExactlyAndUnknownOnesGoToTheOverview) {
  Browser b = signedIn("walker");
  HttpResponse overview = b.get("/user");
  ASSERT_EQ(overview.status, 200) << overview.body;
  EXPECT_NE(overview.body.find("data-stat=\"documents\""), std::string::npos);
  for (const char* same : {"/user/", "/user/dashboard", "/user//"}) {
    SCOPED_TRACE(same);
    HttpResponse h = b.get(same);
    EXPECT_EQ(h.status, 200);
    EXPECT_NE(h.body.find("data-stat=\"documents\""), std::string::npos);
  }
  for (const char* other : {"/user/Profile", "/user/profile/x", "/user/nope", "/user/DASHBOARD"}) {
    SCOPED_TRACE(other);
    HttpResponse h = b.get(other);
    EXPECT_EQ(h.status, 302);
    EXPECT_EQ(h.header("Location"), "/user");
  }
}

TEST_F(UserCentre, ThePagesRenderWithTheirHighlightedEntry) {
  Browser b = signedIn("pager");
  struct Case {
    const char* target;
    const char* current;  // the highlighted side entry
    const char* marker;   // something only this page holds
  } cases[] = {
      {"/user", "href=\"/user\" aria-current=\"page\"", "data-stat=\"views\""},
      {"/user/profile", "href=\"/user/profile\" aria-current=\"page\"", "act=profile"},
      {"/user/password", "href=\"/user/password\" aria-current=\"page\"", "act=password"},
      {"/user/favorites", "href=\"/user/favorites\" aria-current=\"page\"", "act=favorites"},
      {"/dashboard", "href=\"/dashboard\" aria-current=\"page\"", "data-stat=\"views\""},
      {"/dashboard?item=profile", "href=\"/dashboard?item=profile\" aria-current=\"page\"", "act=profile"},
      {"/dashboard?item=password", "href=\"/dashboard?item=password\" aria-current=\"page\"", "act=password"},
      {"/dashboard?item=favorites", "href=\"/dashboard?item=favorites\" aria-current=\"page\"", "act=favorites"},
      {"/dashboard?item=other", "href=\"/dashboard\" aria-current=\"page\"", "data-stat=\"views\""},
  };
  for (const char* lang : {"en", "zh-CN"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.target) + " " + lang);
      HttpResponse h = b.get(c.target, {{"Accept-Language", lang}});
      ASSERT_EQ(h.status, 200) << h.body.substr(0, 400);
      EXPECT_NE(h.body.find(c.current), std::string::npos);
      EXPECT_NE(h.body.find(c.marker), std::string::npos);
      EXPECT_NE(h.body.find("Nick_pager"), std::string::npos);
    }
  }
  HttpResponse zh = b.get("/user/profile", {{"Accept-Language", "zh-CN"}});
  EXPECT_NE(zh.body.find("个人资料"), std::string::npos);
}

TEST_F(UserCentre, SeedGroupNamesShowInTheReadersLanguageUntilRenamed) {
  Browser member = signedIn("member");
  Browser admin = signedIn("boss", 1);
  struct Case {
    Browser* who;
    const char* lang;
    const char* shown;
  } cases[] = {
      {&member, "en", "Registered users"},
      {&member, "zh-CN", "注册用户"},
      {&admin, "en", "Administrators"},
      {&admin, "zh-CN", "管理员"},
  };
  auto check = [](Browser& b, const char* lang, const std::string& shown) {
    SCOPED_TRACE(std::string(lang) + " " + shown);
    // The badge of the user menu on a public page and the profile's entry.
    HttpResponse home = b.get("/", {{"Accept-Language", lang}});
    EXPECT_NE(home.body.find("<span class=\"tv-badge\">" + shown + "</span>"), std::string::npos);
    HttpResponse profile = b.get("/user/profile", {{"Accept-Language", lang}});
    EXPECT_NE(profile.body.find("<dd>" + shown + "</dd>"), std::string::npos);
  };
  for (const auto& c : cases) check(*c.who, c.lang, c.shown);
  // A name the administrator gave is shown as stored, in every language.
  exec("UPDATE tv_user_groups SET group_name = ? WHERE id = 4", {"Writers"});
  for (const char* lang : {"en", "zh-CN"}) check(member, lang, "Writers");
}

TEST_F(UserCentre, DashboardCountersCountTheUsersOwnRows) {
  int64_t me = addUser("counter", "counter@example.com", bcrypt("Pass#word1"));
  int64_t other = addUser("someoneelse", "else@example.com", bcrypt("Pass#word1"));
  auto exec = [&](const std::string& sql, const tv::db::Args& args) {
    auto r = db().InsertPrepared(sql, args);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.err.message();
    return r.value;
  };
  const std::string project =
      "INSERT INTO tv_projects (user_id, name, slug, status, category_type) VALUES (?, ?, ?, ?, ?)";
  int64_t own = exec(project, {me, "Own", "own-" + std::to_string(me), 1, 1});
  exec(project, {me, "Closed", "closed-" + std::to_string(me), 0, 1});  // inactive: not counted
  exec(project, {me, "Site", "site-" + std::to_string(me), 1, 0});      // a site project: not counted
  int64_t foreign = exec(project, {other, "Theirs", "theirs-" + std::to_string(me), 1, 1});
  const std::string doc =
      "INSERT INTO tv_documents (project_id, title, author_id, status, audit_status, view_count, like_count, "
      "favorite_count, comment_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  struct Doc {
    int64_t project, author;
    int status, audit;
    int views, likes, favs, comments;
  } docs[] = {
      {own, me, 1, 1, 10, 1, 2, 3},            // published
      {own, me, 1, 0, 5, 0, 0, 0},             // pending
      {own, me, 0, 0, 1, 0, 1, 0},             // draft and pending
      {foreign, me, 2, 0, 0, 0, 0, 1},         // in the recycle bin, still pending; any project counts
      {own, me, 1, 2, 0, 2, 0, 0},             // rejected
      {999999, me, 1, 1, 100, 100, 100, 100},  // no such project: counted in the sums only
      {own, other, 1, 1, 7, 7, 7, 7},          // someone else's
  };
  for (const auto& d : docs) {
    exec(doc, {d.project, "t", d.author, d.status, d.audit, d.views, d.likes, d.favs, d.comments});
  }
  int64_t anyDoc = exec(doc, {own, "fav", other, 1, 1, 0, 0, 0, 0});
  exec("INSERT INTO tv_document_favorites (document_id, user_id, created_at) VALUES (?, ?, ?)", {anyDoc, me, 1});
  exec("INSERT INTO tv_document_favorites (document_id, user_id, created_at) VALUES (?, ?, ?)", {anyDoc, other, 1});

  Browser b(srv());
  b.signInAs(seedSession(me, "counter"));
  HttpResponse h = b.get("/user");
  ASSERT_EQ(h.status, 200);
  struct Want {
    const char* stat;
    const char* value;
  } wants[] = {
      {"projects", "1"},   {"documents", "5"}, {"published", "2"}, {"pending", "3"}, {"drafts", "1"},
      {"rejected", "1"},   {"favorites", "1"}, {"views", "116"},   {"likes", "103"}, {"received-favorites", "103"},
      {"comments", "104"},
  };
  for (const auto& w : wants) EXPECT_EQ(statValue(h.body, w.stat), w.value) << w.stat;
  // The stand-alone overview shows the same counters.
  HttpResponse m = b.get("/dashboard");
  for (const auto& w : wants) EXPECT_EQ(statValue(m.body, w.stat), w.value) << "/dashboard " << w.stat;

  // A user with nothing sees zeros.
  Browser empty = signedIn("nothing");
  HttpResponse z = empty.get("/user");
  for (const auto& w : wants) EXPECT_EQ(statValue(z.body, w.stat), "0") << w.stat;
}

}  // namespace

// The overview greets a user "back" only once this browser has shown it to
// them; the administrator of a new site is shown where to begin until the
// site has a category and the administrator a document.
TEST_F(UserCentre, FirstVisitGreetingAndWhereToBegin) {
  Browser writer = signedIn("newcomer");
  auto title = [](const std::string& html) {
    size_t at = html.find("tv-pagehead__title\">");
    if (at == std::string::npos) return std::string("<missing>");
    at += std::string("tv-pagehead__title\">").size();
    return html.substr(at, html.find('<', at) - at);
  };
  HttpResponse first = writer.get("/user", {{"Accept-Language", "en"}});
  EXPECT_EQ(title(first.body).rfind("Welcome, ", 0), 0u) << title(first.body);
  EXPECT_EQ(first.body.find("data-first-run"), std::string::npos) << "only the administrator is shown where to begin";
  HttpResponse again = writer.get("/user", {{"Accept-Language", "zh-CN"}});
  EXPECT_EQ(title(again.body).rfind("欢迎回来，", 0), 0u) << title(again.body);
  // Another user in the same browser is new to it.
  int64_t second = addUser("second", "second@example.com", bcrypt("Pass#word1"), 4);
  writer.signInAs(seedSession(second, "second"));
  EXPECT_EQ(title(writer.get("/user", {{"Accept-Language", "en"}}).body).rfind("Welcome, ", 0), 0u);

  Browser admin = signedIn("founder", 1);
  HttpResponse fresh = admin.get("/user", {{"Accept-Language", "en"}});
  EXPECT_NE(fresh.body.find("data-first-run"), std::string::npos);
  EXPECT_NE(fresh.body.find("href=\"/admin/public-categories\" data-first-run-step=\"category\""), std::string::npos);
  EXPECT_NE(fresh.body.find("href=\"/user/publish\" data-first-run-step=\"write\""), std::string::npos);
  EXPECT_NE(admin.get("/dashboard").body.find("data-first-run"), std::string::npos) << "the stand-alone overview too";
}
