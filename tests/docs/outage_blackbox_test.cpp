// The public site while its database is unreachable, against the running
// server: the database sits behind a relay that the test cuts and restores.
// A read that failed is the server's failure, answered busy (503 with
// Retry-After), never "not found", an empty list or a zero; a kept page may
// still be served whole; once the database is back every answer is back,
// without a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "docs/reactions_seed.h"
#include "support/db_relay.h"
#include "support/wait_for.h"

using tvtest::HttpResponse;

namespace {

bool mentions(const std::string& hay, const std::string& needle) {
  return tv::str::toLower(hay).find(tv::str::toLower(needle)) != std::string::npos;
}

class Outage : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    auto env = tv::testsupport::MySQLTestEnv::fromEnv();
    relay_ = std::make_unique<tvtest::DatabaseRelay>(env.host, std::stoi(env.port));
    ASSERT_TRUE(relay_->ok());
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    page_ = doc(guide_, "Page", "guide/page", 1, 1, "# Page\n\nThe kept words.\n");
    other_ = doc(guide_, "Other", "guide/sub/other", 1, 1, "# Other\n\nOther words.\n");
    // A second directory whose tree nobody asks for before the outage.
    int64_t manualDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'manual', 'manual', 'Manual', 3, 1, 0, 1)");
    int64_t manual = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Manual', 'manual', 0, ?, "
        "1)",
        {manualDir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {manual, manualDir});
    doc(manual, "Setup", "manual/setup", 1, 1, "# Setup\n\nSetup words.\n");
    restart();
  }
  // The server reaches its database through the relay.
  tv::Map extraConfig() const override {
    tv::db::Settings c = mysql_->config();
    c.host = "127.0.0.1";
    c.port = std::to_string(relay_->port());
    return {{"database", tvtest::databaseConfig(c)}};
  }

  std::string url(int64_t id, const std::string& name) const { return "/guide/" + pid(id) + "/" + name; }

  std::unique_ptr<tvtest::DatabaseRelay> relay_;
  int64_t page_ = 0, other_ = 0;
};

struct Ask {
  const char* what;
  std::string method, target, body;
  bool page;  // asked as a browser asks for a page
  // Asked (twice) before the database went, or answered from what the
  // server builds off the request: it may be served from what is kept.
  // The others are asked first while the database is gone.
  bool kept;
  std::string sign;  // what the answer holds when the database is there
  int status = 200;  // and its status
};

TEST_F(Outage, ReadsWhileTheDatabaseIsGoneAreAnsweredBusyAndComeBackWithIt) {
  const std::string id = pid(page_);
  const std::vector<Ask> asks = {
      {"a kept page", "GET", url(page_, "page"), "", true, true, "The kept words."},
      {"a kept landing page", "GET", "/guide", "", true, true, "User Guide"},
      {"the kept tree", "GET", "/api/docs/filesystem/tree?directory=guide", "", false, true, "\"success\":true"},
      {"a kept project list", "GET", "/api/projects/slug/guide/documents", "", false, true, "\"success\":true"},
      {"a page by its ID", "GET", "/guide/sub/" + pid(other_) + "/other", "", true, false, "Other words."},
      {"a page by its path", "GET", "/guide/sub/other", "", true, false, "/guide/sub/" + pid(other_) + "/other", 301},
      {"a path that names nothing", "GET", "/guide/nothing-here", "", true, false, "Nothing to read here"},
      {"a first segment that names nothing", "GET", "/nowhere/else", "", true, false, "not found", 404},
      {"a folder's landing page", "GET", "/guide/sub", "", true, false, "sub - User Guide"},
      {"the tree of a folder", "GET", "/api/docs/filesystem/tree?directory=guide&subpath=sub", "", false, true,
       "\"other\""},
      // Every directory's tree is built at the start, asked for or not.
      {"a tree no reader asked for", "GET", "/api/docs/filesystem/tree?directory=manual", "", false, true, "\"setup\""},
      {"a landing page no reader asked for", "GET", "/manual", "", true, false, "Setup"},
      {"the read API by ID", "GET", "/api/documents/" + id, "", false, false, "The kept words."},
      {"the read API by path", "GET", "/api/documents/directory/guide/page", "", false, false, "The kept words."},
      {"the latest documents", "GET", "/api/documents/latest", "", false, false, "\"total\":3"},
      {"a document's neighbours", "GET", "/api/documents/" + id + "/navigation", "", false, false, "\"next\""},
      {"the like state", "GET", "/api/documents/" + id + "/like", "", false, false, "\"success\":true"},
      {"the favourite state", "GET", "/api/documents/" + id + "/favorite", "", false, false, "\"success\":true"},
      {"a like", "POST", "/api/documents/" + id + "/like", "", false, false, "\"success\":true"},
      {"a view", "POST", "/api/documents/" + id + "/view", "", false, false, "\"success\":true"},
  };
  auto ask = [&](const Ask& a) {
    tvtest::Headers h;
    if (a.page) h.emplace_back("Accept", "text/html,application/xhtml+xml");
    return srv().request(a.method, a.target, h, a.body);
  };
  for (const Ask& a : asks) {
    if (!a.kept) continue;
    ask(a);
    HttpResponse before = ask(a);
    ASSERT_EQ(before.status, a.status) << a.what << ": " << before.body.substr(0, 300);
    ASSERT_TRUE(mentions(before.body, a.sign)) << a.what << ": " << before.body.substr(0, 300);
  }

  relay_->cut();
  for (const Ask& a : asks) {
    for (int round = 0; round < 2; round++) {
      HttpResponse during = ask(a);
      SCOPED_TRACE(std::string(a.what) + ", round " + std::to_string(round) + ": " + during.body.substr(0, 300));
      EXPECT_NE(during.status, 404);
      EXPECT_FALSE(mentions(during.body, "not found"));
      if (a.kept && during.status == a.status) {
        EXPECT_TRUE(mentions(during.body, a.sign));
        continue;
      }
      EXPECT_EQ(during.status, 503);
      EXPECT_FALSE(during.header("Retry-After").empty());
      EXPECT_EQ(during.header("Cache-Control"), "no-store");
    }
  }

  relay_->restore();
  for (const Ask& a : asks) {
    HttpResponse back = tvtest::pollUntil(
        std::string(a.what) + " to be back", [&] { return ask(a); },
        [&](const HttpResponse& h) { return h.status == a.status && mentions(h.body, a.sign); },
        [](const HttpResponse& h) { return std::to_string(h.status) + " " + h.body.substr(0, 300); });
    EXPECT_EQ(back.status, a.status) << a.what;
  }
}

// The trees are built when something changed, so while the database is
// gone readers are served the last good ones, never an empty one; the kept
// views live a moment here, so the landing page is made again from the
// tree it keeps (or answered busy), and everything is whole once the
// database is back.
TEST_F(Outage, TheTreesBuiltBeforeAnOutageAreServedWholeDuringIt) {
  ::setenv("TOLVEX_TEST_KEPT_VIEW_SECONDS", "1", 1);
  restart();
  ::unsetenv("TOLVEX_TEST_KEPT_VIEW_SECONDS");
  const std::string tree = "/api/docs/filesystem/tree?directory=guide&subpath=sub";
  HttpResponse before = srv().get(tree);
  ASSERT_TRUE(mentions(before.body, "\"other\"")) << before.body;
  ASSERT_TRUE(mentions(srv().get("/guide", {{"Accept", "text/html"}}).body, "/guide/sub/" + pid(other_) + "/other"));

  relay_->cut();
  // The server has met the outage: a page it must read is busy.
  HttpResponse unread = srv().get("/guide/sub/other", {{"Accept", "text/html"}});
  ASSERT_EQ(unread.status, 503) << unread.body.substr(0, 300);
  HttpResponse during = srv().get(tree);
  EXPECT_EQ(during.status, 200);
  EXPECT_EQ(during.body, before.body);
  HttpResponse landing = srv().get("/guide", {{"Accept", "text/html"}});
  if (landing.status == 200) {
    EXPECT_TRUE(mentions(landing.body, "/guide/sub/" + pid(other_) + "/other")) << landing.body.substr(0, 400);
  } else {
    EXPECT_EQ(landing.status, 503);
  }

  relay_->restore();
  HttpResponse back = tvtest::pollUntil(
      "the landing page to be back",
      [&] {
        return srv().get("/guide", {{"Accept", "text/html"}});
      },
      [&](const HttpResponse& h) { return h.status == 200; },
      [](const HttpResponse& h) { return std::to_string(h.status) + " " + h.body.substr(0, 300); });
  EXPECT_TRUE(mentions(back.body, "/guide/sub/" + pid(other_) + "/other"));
  EXPECT_EQ(srv().get(tree).body, before.body);
}

}  // namespace
