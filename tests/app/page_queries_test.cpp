// The database statements a page view costs, counted in the test's own
// process: the real start-up and route table on the test MariaDB, each
// request handed to the handler on this thread the way the server does it
// (a repeat that the outermost table holds is answered before routing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/publicid.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "session/session.h"
#include "site/kept_pages.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace {

struct View {
  int status = 0;
  std::string body, location;
  uint64_t statements = 0;
  std::vector<std::string> sql;  // the statements sent through the handle, for the failure message
};

std::string listed(const std::vector<std::string>& sql) {
  std::string out;
  for (const auto& s : sql) out += "\n  " + s.substr(0, 240);
  return out;
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class PageQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    // What is kept lives for a second or two: with the clock held, a
    // repeat view finds it kept however slowly a loaded machine runs.
    tv::clock::pinSteadyForTest();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("pagequeries");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    seed();
    tvtest::InProcessSite::Options options;
    options.files = {{"cache/site_settings.json", siteSettings()}};
    options.record = true;
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config(), options);
  }

  void TearDown() override { tv::clock::resetForTest(); }

  virtual std::string siteSettings() const { return R"({"app": {"homepage_mode": "portal"}})"; }

  void seed() {
    auto run = [&](const std::string& sql, const tv::db::Args& args = {}) {
      return tvtest::insertRow(*mysql_->db(), sql, args);
    };
    int64_t dir =
        run("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
            "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    int64_t project =
        run("INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
            "('Guide', 'guide', 0, ?, 1)",
            {dir});
    run("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    auto doc = [&](const std::string& title, const std::string& slug, int audit, int64_t author) {
      return run(
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, "
          "published_at, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?, 1714552200, 1714552200, "
          "1714552200)",
          {project, title, slug, "# " + title + "\n\nText of the page.\n", audit, author});
    };
    readerID_ =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "('ann', 'Ann Reader', 'x', 'ann@example.com', 4, 1, 1714552200)");
    adminID_ =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "('siteadmin', 'Site Admin', 'x', 'admin@example.com', 1, 1, 1714552200)");
    intro_ = doc("Intro", "guide/intro", 1, readerID_);
    pending_ = doc("Pending", "guide/pending", 0, readerID_);
    doc("Second", "guide/second", 1, adminID_);
    doc("Welcome", "guide/index", 1, adminID_);  // the directory's default document
    int64_t bob =
        run("INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
            "('bob', 'Bob Reader', 'x', 'bob@example.com', 4, 1, 1714552200)");
    readerCookie_ = session(readerID_, "ann");
    otherCookie_ = session(bob, "bob");
    adminCookie_ = session(adminID_, "siteadmin");
  }

  std::string session(int64_t userID, const std::string& name) {
    return tvtest::sessionCookie(*mysql_->db(), userID, name);
  }

  View view(const std::string& target, const std::string& cookie = "") {
    tv::http::Request r = tv::pages::testing::makeRequest("GET", target, {{"Host", "docs.test"}});
    if (!cookie.empty()) r.header.add("Cookie", cookie);
    // The server's own order: the outermost table first, then the road.
    tvtest::Exchange e = site_->serve(std::move(r), /*keptPagesFirst=*/true);
    View v;
    v.statements = e.statements;
    v.status = e.reply.status();
    v.body = e.reply.body();
    v.location = e.reply.header().get("Location");
    v.sql = std::move(e.sql);
    return v;
  }

  std::string docURL(int64_t id, const std::string& slug) { return "/guide/" + tv::docs::EncodeID(id) + "/" + slug; }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  int64_t readerID_ = 0, adminID_ = 0, intro_ = 0, pending_ = 0;
  std::string readerCookie_, otherCookie_, adminCookie_;
};

// A signed-in view of an unchanged document: its row, project, author,
// directory, tree, the session and the reader's group are kept, so a warm
// view costs at most three statements, and still shows the reader's own
// parts (the user menu; the preview banner for the administrator).
TEST_F(PageQueries, WarmSignedInDocumentView) {
  struct Case {
    const char* who;
    std::string cookie, target, mustShow;
  } cases[] = {
      {"reader", readerCookie_, docURL(intro_, "intro"), "tv-usermenu__name\">Ann Reader<"},
      {"administrator on a page under review", adminCookie_, docURL(pending_, "pending"), "tv-doc__preview"},
  };
  for (const Case& c : cases) {
    View cold = view(c.target, c.cookie);
    ASSERT_EQ(cold.status, 200) << c.who;
    ASSERT_TRUE(has(cold.body, "tv-doc__article")) << c.who;
    View warm = view(c.target, c.cookie);
    EXPECT_EQ(warm.status, 200) << c.who;
    EXPECT_TRUE(has(warm.body, c.mustShow)) << c.who;
    EXPECT_TRUE(has(warm.body, "data-signed-in")) << c.who;
    EXPECT_LE(warm.statements, 3u) << c.who << " (the cold view took " << cold.statements << ")";
    // The next one comes whole from the outermost table while the session
    // is kept.
    View again = view(c.target, c.cookie);
    EXPECT_EQ(again.body, warm.body) << c.who;
    EXPECT_EQ(again.statements, 0u) << c.who;
  }
  // Another reader's first view of the same document finds its parts and
  // the group kept: only the session check is left.
  View other = view(docURL(intro_, "intro"), otherCookie_);
  EXPECT_TRUE(has(other.body, "tv-usermenu__name\">Bob Reader<"));
  EXPECT_FALSE(has(other.body, "tv-usermenu__name\">Ann Reader<"));
  EXPECT_LE(other.statements, 3u);
  // Once the session is dropped, the same cookies are checked again before
  // the kept page is shown.
  tv::session::dropKeptSessions();
  EXPECT_GT(view(docURL(intro_, "intro"), readerCookie_).statements, 0u);
}

// Repeat views of the home page, the 404 page and a document page for
// visitors cost no statement at all.
TEST_F(PageQueries, RepeatAnonymousViewsCostNothing) {
  struct Case {
    const char* what;
    std::string target;
    int status;
  } cases[] = {
      {"portal home page", "/", 200},
      {"404 page", "/no/such/page", 404},
      {"document page", docURL(intro_, "intro"), 200},
  };
  for (const Case& c : cases) {
    View first = view(c.target);
    ASSERT_EQ(first.status, c.status) << c.what;
    View second = view(c.target);
    View third = view(c.target);
    EXPECT_EQ(third.status, c.status) << c.what;
    EXPECT_EQ(third.body, first.body) << c.what;
    EXPECT_EQ(third.statements, 0u) << c.what << " (views took " << first.statements << ", " << second.statements
                                    << ")";
  }
  // An announced change drops them.
  tv::site::dropKeptPages();
  EXPECT_GT(view("/").statements, 0u);
}

// More spellings of a document's address than the document views hold
// (its ID under other names, each answered by a redirect) share the
// document's one kept view: afterwards its page costs at most a third of a first
// view of another document, though the outer tables gave the spellings'
// redirects their places.
TEST_F(PageQueries, SpellingsOfOneDocumentShareItsKeptView) {
  const std::string canonical = docURL(intro_, "intro");
  ASSERT_EQ(view(canonical).status, 200);
  for (int i = 0; i < 1100; i++) {
    View v = view("/guide/" + tv::docs::EncodeID(intro_) + "/name-" + std::to_string(i));
    ASSERT_EQ(v.status, 301) << i;
  }
  const View another = view("/guide/second");
  ASSERT_GT(another.statements, 0u);
  const View after = view(canonical);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(has(after.body, "Text of the page."));
  // The document's row, project and author come from its kept view.
  EXPECT_LE(after.statements * 3, another.statements) << listed(after.sql);
}

// A path of thousands of segments that look like document IDs (all digits,
// or nine and more letters and digits) costs the same few statements as a
// short one; an ID still counts among the last two segments only.
TEST_F(PageQueries, IDLikeSegmentsCostAFixedNumberOfStatements) {
  auto repeat = [](const std::string& seg, int n) {
    std::string p;
    for (int i = 0; i < n; i++) p += "/" + seg + std::to_string(i);
    return p;
  };
  // What a path naming no document answers, and where the document's
  // address leads.
  const View missing = view("/guide/no-such-page");
  const std::string canonical = docURL(intro_, "intro");
  struct Case {
    const char* what;
    std::string target;
    bool found;
  } cases[] = {
      {"3,000 decimal segments", "/guide" + repeat("", 3000), false},
      {"3,000 long letter-and-digit segments", "/guide" + repeat("abcdefghi", 3000), false},
      {"6,000 mixed segments", "/guide" + repeat("7", 3000) + repeat("zz99yy88x", 3000), false},
      {"an ID after many segments", "/guide" + repeat("", 3000) + "/" + tv::docs::EncodeID(intro_), true},
      {"an ID and its name after many segments",
       "/guide" + repeat("abcdefghi", 3000) + "/" + tv::docs::EncodeID(intro_) + "/intro", true},
  };
  for (const Case& c : cases) {
    View v = view(c.target);
    if (c.found) {
      EXPECT_EQ(v.status, 301) << c.what;
      EXPECT_TRUE(has(v.location, canonical)) << c.what << ": " << v.location;
    } else {
      EXPECT_EQ(v.status, missing.status) << c.what;
      EXPECT_EQ(v.location, missing.location) << c.what;
      EXPECT_FALSE(has(v.body, "Text of the page.")) << c.what;
    }
    EXPECT_LE(v.statements, 30u) << c.what;
  }
  // An ID segment before the last two is a folder name like any other.
  View early = view("/guide/" + tv::docs::EncodeID(intro_) + "/a/b");
  EXPECT_EQ(early.status, missing.status);
  EXPECT_TRUE(early.location.empty()) << early.location;
  EXPECT_FALSE(has(early.body, "Text of the page."));
}

// A crawler of made-up addresses finds every one of them new: the first
// view of each is served from the caches the site already keeps (the
// directory tree, the settings, the navigation, the names documents
// carry), at a small fixed cost however many such addresses come, signed
// in or not. Below a known directory the answer is the document page
// without a document; elsewhere the 404 page.
TEST_F(PageQueries, FirstViewsOfUnknownAddressesCostFewStatements) {
  std::mt19937 random(20260516);
  auto word = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; i++) w += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    return w;
  };
  // The caches fill on the first requests, whatever they ask for.
  const View notFound = view("/" + word(12));
  ASSERT_EQ(notFound.status, 404);
  const View missing = view("/guide/" + word(12));
  ASSERT_FALSE(has(missing.body, "Text of the page."));
  struct Case {
    const char* what;
    std::function<std::string()> target;
    std::string cookie;
    int status;
  } cases[] = {
      {"a top-level name", [&] { return "/" + word(7); }, "", 404},
      {"a deeper made-up path", [&] { return "/" + word(6) + "/" + word(5) + "/" + word(9) + ".php"; }, "", 404},
      {"a top-level name, signed in", [&] { return "/" + word(7); }, readerCookie_, 404},
      {"a page under a known directory", [&] { return "/guide/" + word(8); }, "", missing.status},
      {"a file name with an extension", [&] { return "/guide/" + word(6) + ".php"; }, "", missing.status},
      {"a folder path under a known directory", [&] { return "/guide/" + word(4) + "/" + word(6); }, "",
       missing.status},
      {"an address that looks like a document ID", [&] { return "/guide/" + word(10) + "/" + word(5); }, "",
       missing.status},
      {"a page under a known directory, signed in", [&] { return "/guide/" + word(8); }, readerCookie_, missing.status},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; i++) {
      std::string target = c.target();
      View v = view(target, c.cookie);
      EXPECT_EQ(v.status, c.status) << c.what << " " << target;
      EXPECT_TRUE(v.location.empty()) << c.what << " " << v.location;
      EXPECT_FALSE(has(v.body, "Text of the page.")) << c.what;
      EXPECT_LE(v.statements, 5u) << c.what << " " << target << listed(v.sql);
    }
  }
  // Pages that exist are still found by their paths: a document, a
  // folder's default document, and a document published meanwhile (its
  // save announces the change).
  auto found = [&](const std::string& target, const std::string& canonical) {
    View v = view(target);
    EXPECT_EQ(v.status, 301) << target << " " << v.body.substr(0, 200);
    EXPECT_TRUE(has(v.location, canonical)) << target << " -> " << v.location;
  };
  found("/guide/intro", docURL(intro_, "intro"));
  found("/guide/INTRO.md", docURL(intro_, "intro"));
  found("/guide", "/guide/");
  auto fresh = mysql_->db()->InsertPrepared(
      "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, published_at, "
      "created_at, updated_at) SELECT project_id, 'Fresh', 'guide/fresh-page', '# Fresh', 1, 1, author_id, "
      "published_at, created_at, updated_at FROM tv_documents WHERE id = ?",
      {intro_});
  ASSERT_TRUE(fresh.ok()) << fresh.err.message();
  tv::docs::invalidateDocumentTrees();
  found("/guide/fresh-page", docURL(fresh.value, "fresh-page"));
}

class RedirectHomeQueries : public PageQueries {
 protected:
  std::string siteSettings() const override { return R"({"app": {"homepage_mode": "redirect"}})"; }
};

// In redirect mode the home page answers with the default document's
// address; repeats of it cost nothing either.
TEST_F(RedirectHomeQueries, RepeatRedirectsCostNothing) {
  View first = view("/");
  ASSERT_EQ(first.status, 302) << first.body.substr(0, 300);
  EXPECT_TRUE(has(first.location, "/guide/")) << first.location;
  view("/");
  View third = view("/");
  EXPECT_EQ(third.status, 302);
  EXPECT_EQ(third.location, first.location);
  EXPECT_EQ(third.statements, 0u);
}

}  // namespace
