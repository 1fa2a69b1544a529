// Site-wide work off the reader's road, counted in the test's own process
// (the real start-up and route table on the test MariaDB, each request
// handed to the handler on the calling thread, its statements counted on
// that thread): the large site of about 26,000 documents (folders of 8,000,
// 4,000 and 80 x 100) and its small twin of about 200, each seeded once per
// test binary. The directory trees, the names index and the attachments'
// reference index are built by builders of their own: a reader's request
// never builds one, and what one costs does not grow with the site.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attach/references.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/known_names.h"
#include "docs/publicid.h"
#include "docs/search_index.h"
#include "docs/tree.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/admin_csrf.h"
#include "pages/pages_fixture.h"
#include "site/kept_pages.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"
#include "support/large_site_fixture.h"
#include "support/wait_for.h"

namespace siteindexes {
namespace {

using tvtest::LargeSite;

constexpr uint64_t kStatementsMax = 20;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Whether a statement reads the documents a tree is built of: the
// builder's read of all a directory's projects at once, or one project's.
bool isTreeRead(const std::string& sql) {
  return has(sql, "SELECT d.project_id, d.id, d.title, d.slug FROM") || has(sql, "SELECT d.id, d.title, d.slug FROM");
}

std::string listed(const std::vector<std::string>& sql) {
  std::string out;
  for (const auto& s : sql) out += "\n  " + s.substr(0, 200);
  return out;
}

// An id of the seeded site by its logical path.
tvtest::SeededDocument documentAt(const tv::db::DatabasePtr& db, const std::string& slug) {
  tvtest::SeededDocument d;
  auto row = db->GetRowPrepared("SELECT id, title, short_id FROM tv_documents WHERE slug = ?", {slug});
  if (!row.ok() || !row.value) return d;
  d.id = tv::toInt64((*row.value)["id"]);
  d.title = (*row.value)["title"].asString();
  d.slug = slug;
  d.shortID = (*row.value)["short_id"].asString();
  return d;
}

class SiteIndexes : public ::testing::Test {
 protected:
  void open(bool small) {
    TOLVEX_REQUIRE_MYSQL();
    LargeSite::Seeded& s = LargeSite::seededDatabase("idx", small);
    ASSERT_TRUE(s.ok) << tv::testsupport::lastFixtureError();
    db_ = s.db->db();
    tvtest::InProcessSite::Options options;
    options.record = true;
    site_ = std::make_unique<tvtest::InProcessSite>(s.db->config(), options);
    // The builders' first builds, so that every request below finds them.
    // Their time only bounds a hang on a loaded machine.
    ASSERT_TRUE(tv::docs::awaitKnownNames(tv::db::GetDB(), std::chrono::minutes(5)));
    ASSERT_TRUE(tvtest::waitUntil("the directory's tree", [&] {
      tv::Value v;
      if (!tv::json::parse(get("/api/docs/filesystem/tree?directory=guide").reply.body(), v) || !v.get("data").isList())
        return false;
      for (const tv::Value& item : v.get("data").asList())
        if (item.get("path").text() == "vast") return true;
      return false;
    }));
    ASSERT_TRUE(tv::attach::keptReferenceIndex(std::chrono::minutes(5)).ok());
    ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(5)));
  }
  void TearDown() override {
    site_.reset();
    db_.reset();
  }

  tvtest::Exchange serve(const std::string& method, const std::string& target, const std::string& cookie = "",
                         const std::string& body = "") {
    tv::http::Request r = tv::pages::testing::makeRequest(method, target, {{"Host", "docs.test"}});
    if (!cookie.empty()) r.header.add("Cookie", cookie);
    // The console's writes carry its security token.
    if (method == "POST" && has(target, "/admin/")) r.header.add("X-CSRF-Token", tv::pages::AdminCSRFToken(r));
    if (!body.empty()) {
      r.header.add("Content-Type", "application/json");
      r.body = body;
    }
    return site_->serve(std::move(r), /*keptPagesFirst=*/true);
  }
  tvtest::Exchange get(const std::string& target, const std::string& cookie = "") {
    return serve("GET", target, cookie);
  }
  tv::Value json(const std::string& target) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(get(target).reply.body(), v)) << target;
    return v;
  }

  tv::db::DatabasePtr db_;
  std::unique_ptr<tvtest::InProcessSite> site_;
};

// What each public GET route costs, on the small site and on the large
// one: at most kStatementsMax statements, and the same on both (the site's
// size shows in no request). The administrator's and the writer's
// attachment lists count too: their reference index is built off the
// request.
TEST_F(SiteIndexes, EveryRouteCostsTheSameOnTwoHundredDocumentsAndTwentyThousand) {
  struct Target {
    std::string name, target;
    bool admin = false, writer = false;
    // The read API's project tree reads the project's rows itself.
    bool ownTreeRead = false;
  };
  auto targets = [&] {
    tvtest::SeededDocument big = documentAt(db_, "guide/big/p0001");
    tvtest::SeededDocument vast = documentAt(db_, "guide/vast/p0002");
    tvtest::SeededDocument shelf = documentAt(db_, "guide/shelves/s02/p0001");
    std::vector<Target> out = {
        {"home", "/"},
        {"directory", "/guide/"},
        {"folder address", "/guide/vast"},
        {"document page", big.url()},
        {"document page, wide folder", vast.url()},
        {"document page, shelf", shelf.url()},
        {"document by path", "/guide/shelves/s02/p0001"},
        {"missing path", "/guide/vast/no-such-page"},
        {"not found", "/no-such-page"},
        {"search page", "/search?q=Vast"},
        {"built-in page", "/help"},
        {"announcements", "/announcements"},
        {"robots.txt", "/robots.txt"},
        {"sitemap.xml", "/sitemap.xml"},
        {"search API", "/api/search?q=Vast"},
        {"projects", "/api/projects"},
        {"directories", "/api/directories"},
        {"project documents", "/api/projects/guide/documents"},
        {"latest", "/api/documents/latest"},
        {"document API", "/api/documents/" + vast.shortID},
        {"navigation", "/api/documents/" + vast.shortID + "/navigation"},
        {"navigation in a directory", "/api/documents/" + shelf.shortID + "/navigation?directory=guide"},
        {"project tree", "/api/docs/tree?project_slug=guide", false, false, true},
        {"tree root", "/api/docs/filesystem/tree?directory=guide"},
        {"tree level", "/api/docs/filesystem/tree?directory=guide&subpath=vast&offset=0&limit=200"},
        {"tree, no such folder", "/api/docs/filesystem/tree?directory=guide&subpath=nosuchfolder"},
        {"tree, another spelling", "/api/docs/filesystem/tree?directory=guide&subpath=BIG"},
        {"tree, trailing slash", "/api/docs/filesystem/tree?directory=guide&subpath=big/"},
        {"admin attachments", "/admin/attachments", true},
        {"user attachments", "/user/attachments", false, true},
    };
    return out;
  };
  struct Cost {
    uint64_t statements = 0;
    int status = 0;
    std::vector<std::string> sql;
    bool ownTreeRead = false;
  };
  auto census = [&](bool small) {
    std::map<std::string, Cost> out;
    open(small);
    if (HasFatalFailure()) return out;
    const std::string admin = LargeSite::sessionOf(true).adminHeader();
    const std::string writer = LargeSite::sessionOf(false).header();
    // Each target is asked twice: the first fills what a site fills once
    // (templates, settings, the session), the second, right after with
    // the kept pages dropped, is counted. The clock is held meanwhile, so
    // the session the first kept is still kept for the second however
    // slowly a loaded machine runs.
    for (const Target& t : targets()) {
      const std::string& cookie = t.admin ? admin : t.writer ? writer : "";
      tv::clock::pinSteadyForTest();
      get(t.target, cookie);
      tv::site::dropKeptPages();
      tvtest::Exchange e = get(t.target, cookie);
      tv::clock::resetForTest();
      out[t.name] = {e.statements, e.reply.status(), std::move(e.sql), t.ownTreeRead};
    }
    site_.reset();
    return out;
  };
  std::map<std::string, Cost> small = census(true);
  if (HasFatalFailure() || IsSkipped()) return;
  std::map<std::string, Cost> large = census(false);
  if (HasFatalFailure() || IsSkipped()) return;
  for (const auto& [name, cost] : large) {
    SCOPED_TRACE(name);
    EXPECT_LT(cost.status, 500);
    EXPECT_LE(cost.statements, kStatementsMax) << listed(cost.sql);
    EXPECT_EQ(cost.statements, small[name].statements)
        << "large:" << listed(cost.sql) << "\nsmall:" << listed(small[name].sql);
    if (!cost.ownTreeRead) {
      for (const std::string& s : cost.sql) EXPECT_FALSE(isTreeRead(s)) << "a tree built in the request";
    }
  }
}

// The navigation route and the tree route answer from the kept tree what a
// walk built now gives: the same neighbours, the ends included, and the
// same levels; a sub-path the tree does not hold lists nothing.
TEST_F(SiteIndexes, NavigationAndTreeRoutesAgreeWithAWalkBuiltNow) {
  open(false);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<tv::docs::TreeItem> walk = tv::docs::TreeBuilder(db_).walk("guide");
  ASSERT_GT(walk.size(), 20000u);
  std::map<int64_t, size_t> at;
  for (size_t i = 0; i < walk.size(); ++i) at.emplace(walk[i].id.value_or(0), i);
  auto summaryURL = [&](size_t i) { return walk[i].url.value_or(""); };
  for (const char* slug : {"guide/admin-notes/p0001", "guide/vast/p8000", "guide/shelves/s01/p0100",
                           "guide/shelves/s80/p0001", "guide/p0005", "guide/nest/a/b/p0001"}) {
    SCOPED_TRACE(slug);
    tvtest::SeededDocument d = documentAt(db_, slug);
    ASSERT_GT(d.id, 0);
    ASSERT_TRUE(at.count(d.id));
    size_t i = at[d.id];
    tvtest::Exchange e = get("/api/documents/" + d.shortID + "/navigation");
    EXPECT_LE(e.statements, kStatementsMax) << listed(e.sql);
    tv::Value nav;
    ASSERT_TRUE(tv::json::parse(e.reply.body(), nav)) << e.reply.body();
    ASSERT_EQ(nav.get("success"), tv::Value(true)) << e.reply.body();
    tv::Value prev = nav.get("data").get("prev"), next = nav.get("data").get("next");
    EXPECT_EQ(prev.isNull() ? "" : prev.get("url").text(), i > 0 ? summaryURL(i - 1) : "");
    EXPECT_EQ(next.isNull() ? "" : next.get("url").text(), i + 1 < walk.size() ? summaryURL(i + 1) : "");
  }
  // The ends of the walk.
  auto ends = [&](size_t i) {
    tv::Value nav = json("/api/documents/" + tv::docs::EncodeID(walk[i].id.value_or(0)) + "/navigation");
    return nav.get("data");
  };
  EXPECT_TRUE(ends(0).get("prev").isNull());
  EXPECT_TRUE(ends(walk.size() - 1).get("next").isNull());

  struct Level {
    std::string subpath;
    size_t total;
  } levels[] = {{"vast", 8000},      {"shelves", 80}, {"shelves/s42", 100},
                {"nosuchfolder", 0}, {"BIG", 0},      {"vast/p0001", 0}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.subpath);
    tvtest::Exchange e = get("/api/docs/filesystem/tree?directory=guide&subpath=" + l.subpath + "&offset=0&limit=1000");
    EXPECT_LE(e.statements, kStatementsMax) << listed(e.sql);
    tv::Value v;
    ASSERT_TRUE(tv::json::parse(e.reply.body(), v));
    EXPECT_EQ(v.get("success"), tv::Value(true));
    EXPECT_EQ(v.get("total"), tv::Value(static_cast<int64_t>(l.total)));
    std::vector<tv::docs::TreeItem> built = tv::docs::TreeBuilder(db_).listing("guide", l.subpath);
    size_t shown = std::min<size_t>(built.size(), 1000);
    ASSERT_EQ(v.get("data").asList().size(), shown);
    for (size_t i = 0; i < shown; ++i) ASSERT_EQ(v.get("data").asList()[i].get("path").text(), built[i].path) << i;
  }
}

// Writers saving drafts in a loop change nothing readers are served: no
// kept page is dropped, no tree is rebuilt for them, and no reader's
// request builds a tree or costs more than a page built anew. A change
// readers can see reaches them without any reader building it.
TEST_F(SiteIndexes, DraftSavesLeaveReadersPagesKept) {
  open(false);
  if (HasFatalFailure() || IsSkipped()) return;
  auto [firstDraft, lastDraft] = std::pair<int64_t, int64_t>{0, 0};
  {
    auto row = db_->GetRowPrepared("SELECT MIN(id) AS a, MAX(id) AS b FROM tv_documents WHERE status = 0", {});
    ASSERT_TRUE(row.ok() && row.value);
    firstDraft = tv::toInt64((*row.value)["a"]);
    lastDraft = tv::toInt64((*row.value)["b"]);
  }
  ASSERT_GT(lastDraft, firstDraft);
  std::vector<std::string> pages = {documentAt(db_, "guide/vast/p4000").url(), documentAt(db_, "guide/big/p2000").url(),
                                    documentAt(db_, "guide/shelves/s40/p0050").url(), "/guide/vast", "/"};
  for (const std::string& p : pages) ASSERT_EQ(get(p).reply.status(), p == "/" ? 200 : 200) << p;
  const std::string admin = LargeSite::sessionOf(true).adminHeader();
  const uint64_t keptVersion = tv::site::keptPagesVersion();

  constexpr int kWriters = 4, kSavesEach = 40, kReaders = 2;
  std::atomic<int> writing{kWriters}, saved{0};
  std::atomic<uint64_t> readerViews{0}, readerTreeBuilds{0}, readerMostStatements{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int n = 0; n < kSavesEach; ++n) {
        int64_t id = firstDraft + (w * kSavesEach + n) % (lastDraft - firstDraft + 1);
        tv::Value body = tv::Value::object({{"id", id},
                                            {"project_id", int64_t{1}},
                                            {"title", "Draft " + std::to_string(w) + "-" + std::to_string(n)},
                                            {"content", "# Draft\n\nline " + std::to_string(n) + "\n"},
                                            {"action", "draft"}});
        tvtest::Exchange e = serve("POST", "/user/document_save", admin, tv::json::encode(body));
        tv::Value reply;
        if (tv::json::parse(e.reply.body(), reply) && reply.get("success") == tv::Value(true)) saved++;
      }
      writing--;
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      // At least one round of views, then until the writers are done.
      do {
        for (const std::string& p : pages) {
          tvtest::Exchange e = get(p);
          readerViews++;
          for (const std::string& s : e.sql)
            if (isTreeRead(s)) readerTreeBuilds++;
          uint64_t most = readerMostStatements.load();
          while (e.statements > most && !readerMostStatements.compare_exchange_weak(most, e.statements)) {
          }
        }
      } while (writing.load() > 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(saved.load(), kWriters * kSavesEach);
  EXPECT_GT(readerViews.load(), 0u);
  EXPECT_EQ(readerTreeBuilds.load(), 0u) << "a reader's request built a tree";
  EXPECT_LE(readerMostStatements.load(), kStatementsMax);
  EXPECT_EQ(tv::site::keptPagesVersion(), keptVersion) << "a draft save dropped the kept pages";

  // A change readers see: the new title reaches the tree route after the
  // builder's next build, and no reader's request built it.
  const uint64_t builds = tv::docs::documentTreeBuilds();
  tvtest::SeededDocument shown = documentAt(db_, "guide/shelves/s07/p0007");
  tv::Value body = tv::Value::object({{"id", shown.id},
                                      {"project_id", int64_t{1}},
                                      {"title", "Renamed shelf page"},
                                      {"content", "# Renamed\n"},
                                      {"action", "publish"}});
  tv::Value reply;
  ASSERT_TRUE(tv::json::parse(serve("POST", "/user/document_save", admin, tv::json::encode(body)).reply.body(), reply));
  ASSERT_EQ(reply.get("success"), tv::Value(true)) << tv::json::encode(reply);
  EXPECT_NE(tv::site::keptPagesVersion(), keptVersion);
  EXPECT_TRUE(tvtest::waitUntil("the renamed page in the tree", [&] {
    tvtest::Exchange e = get("/api/docs/filesystem/tree?directory=guide&subpath=shelves/s07");
    for (const std::string& s : e.sql)
      if (isTreeRead(s)) return false;
    return has(e.reply.body(), "Renamed shelf page");
  }));
  EXPECT_GT(tv::docs::documentTreeBuilds(), builds);
}

// A tree's build reads what it needs in a few statements however many
// folders the directory holds (the large site has about a hundred, the
// small twin the same names with a few documents each): the rows under
// each folder are listed in memory.
TEST_F(SiteIndexes, ATreesStatementsDoNotGrowWithItsFolders) {
  std::map<bool, uint64_t> statements;
  std::map<bool, size_t> documents, folders;
  for (bool small : {true, false}) {
    open(small);
    if (HasFatalFailure() || IsSkipped()) return;
    const uint64_t before = tv::db::statementsOnThisThread();
    tv::docs::TreeBuilder builder(tv::db::GetDB());
    std::vector<tv::docs::TreeItem> walk = builder.walk("guide");
    statements[small] = tv::db::statementsOnThisThread() - before;
    EXPECT_TRUE(builder.complete());
    documents[small] = walk.size();
    std::set<std::string> seen;
    for (const tv::docs::TreeItem& d : walk) {
      std::string path = d.path;
      seen.insert(path.substr(0, path.rfind('/')));
    }
    folders[small] = seen.size();
    site_.reset();
  }
  EXPECT_GT(documents[false], 20000u);
  EXPECT_LT(documents[true], 1000u);
  EXPECT_GT(folders[false], 90u);
  EXPECT_EQ(statements[false], statements[true]);
  EXPECT_LE(statements[false], 12u);
}

// A whole walk of the large directory (every level listed, as a build
// lists them), in this thread's processor time: reported for the record,
// not asserted. The best of three, so that a first run's faults do not
// count.
TEST_F(SiteIndexes, ATreesWalkIsReportedInProcessorTime) {
  open(false);
  if (HasFatalFailure() || IsSkipped()) return;
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  // The whole walk, and a second walk of the same builder (its rows read
  // already): the listing alone.
  double best = 1e9, listing = 1e9;
  size_t documents = 0;
  for (int round = 0; round < 3; ++round) {
    const double start = cpu();
    tv::docs::TreeBuilder builder(tv::db::GetDB());
    auto walk = builder.walk("guide");
    const double read = cpu();
    best = std::min(best, read - start);
    documents = walk.size();
    auto again = builder.walk("guide");
    listing = std::min(listing, cpu() - read);
    EXPECT_EQ(again.size(), documents);
  }
  RecordProperty("walk_documents", static_cast<int>(documents));
  RecordProperty("walk_cpu_ms", static_cast<int>(best * 1000));
  RecordProperty("listing_cpu_ms", static_cast<int>(listing * 1000));
  std::printf("tree walk of %zu documents: %.0f ms of processor time, %.0f ms of it listing\n", documents, best * 1000,
              listing * 1000);
  EXPECT_GT(documents, 20000u);
}

// A folder's page names the first document below the folder: the kept
// tree's index of each folder's first document finds the one a scan of
// the walk finds, for every folder of the tree in the spellings a reader
// may send, and finds none where a scan finds none.
TEST_F(SiteIndexes, EachFoldersFirstDocumentIsTheOneAScanOfTheWalkFinds) {
  open(false);
  if (HasFatalFailure() || IsSkipped()) return;
  tv::docs::BuiltTreePtr tree = tv::docs::directoryTree(tv::db::GetDB(), "guide");
  ASSERT_GT(tree->walk.size(), 20000u);
  std::vector<std::string> lower;
  lower.reserve(tree->walk.size());
  for (const tv::docs::TreeItem* item : tree->walk) lower.push_back(tv::str::asciiLower(item->path));
  auto scan = [&](const std::string& sub) -> std::optional<size_t> {
    const std::string folder = tv::str::asciiLower("guide/" + sub + "/");
    for (size_t i = 0; i < lower.size(); ++i)
      if (tv::str::hasPrefix(lower[i], folder)) return i;
    return std::nullopt;
  };
  auto indexed = [&](const std::string& sub) -> std::optional<size_t> {
    auto it = tree->folderFirst.find(tv::str::asciiLower("guide/" + sub + "/"));
    if (it == tree->folderFirst.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> subs = {
      "nosuchfolder", "vast/p0001", "vast/p0001.md", "shelves/s4", "nest/a/b/c", "admin-notes/x", ""};
  for (const auto& [path, trail] : tree->folderTrail) {
    subs.push_back(path);
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    subs.push_back(upper);
  }
  size_t found = 0;
  for (const std::string& sub : subs) {
    std::optional<size_t> want = scan(sub);
    EXPECT_EQ(indexed(sub), want) << sub;
    if (want) found++;
  }
  EXPECT_GT(found, 180u);
}

// Readers of a site nobody changes bring no build, whatever spelling of
// the directory they send: the trees built after the start serve them all.
TEST_F(SiteIndexes, ReadersOfAnUnchangedSiteBringNoTreeBuild) {
  open(true);
  if (HasFatalFailure() || IsSkipped()) return;
  // The builds the start asked for; their time only bounds a hang.
  ASSERT_TRUE(tv::docs::awaitDirectoryTrees(std::chrono::minutes(5)));
  const uint64_t builds = tv::docs::documentTreeBuilds();
  tvtest::SeededDocument doc = documentAt(db_, "guide/big/p0001");
  std::vector<std::string> targets = {"/", "/guide/", "/guide/vast", doc.url(),
                                      "/api/documents/" + doc.shortID + "/navigation"};
  for (int n = 1; n <= 300; n++) targets.push_back("/api/docs/filesystem/tree?directory=guide" + std::string(n, '/'));
  for (const char* s : {"GUIDE", "Guide", "gUIDE/", "%20guide", "guide%2F"})
    targets.push_back(std::string("/api/docs/filesystem/tree?directory=") + s);
  for (const std::string& t : targets) {
    tvtest::Exchange e = get(t);
    EXPECT_LT(e.reply.status(), 500) << t;
    for (const std::string& s : e.sql) EXPECT_FALSE(isTreeRead(s)) << t << ": a tree built in the request";
  }
  ASSERT_TRUE(tv::docs::awaitDirectoryTrees(std::chrono::minutes(5)));
  EXPECT_EQ(tv::docs::documentTreeBuilds(), builds);
}

// The lists every reader gets alike are kept once per list, whatever else
// the request spells: after the first answer, a query the list does not
// read, or a number written another way, is answered from the kept text.
TEST_F(SiteIndexes, SharedListsAreKeptOncePerListWhateverTheRequestSpells) {
  open(true);
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    std::string first;
    std::vector<std::string> same;
  } cases[] = {
      {"/api/projects/guide/documents",
       {"/api/projects/guide/documents?x=1", "/api/projects/guide/documents?utm_source=a&y=2",
        "/api/projects/guide/documents?"}},
      {"/api/projects/1/documents", {"/api/projects/01/documents", "/api/projects/1/documents?page=3"}},
      {"/api/docs/tree?project_slug=guide",
       {"/api/docs/tree?project_slug=guide&x=1", "/api/docs/tree?x=9&project_slug=guide",
        "/api/docs/tree?project_slug=guide&project_id=7"}},
      {"/api/docs/tree?project_id=1&parent_id=0",
       {"/api/docs/tree?parent_id=0&project_id=1", "/api/docs/tree?project_id=01&parent_id=00&z=1"}},
  };
  // The clock is held, so the kept answers outlive a slow machine's requests.
  tv::clock::pinSteadyForTest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    tvtest::Exchange first = get(c.first);
    ASSERT_EQ(first.reply.status(), 200);
    for (const std::string& target : c.same) {
      tvtest::Exchange e = get(target);
      EXPECT_EQ(e.statements, 0u) << target << listed(e.sql);
      EXPECT_EQ(e.reply.body(), first.reply.body()) << target;
    }
  }
  tv::clock::resetForTest();
}

// A database that refuses the reference index's read of the documents.
class RefusingDocumentTexts : public tvtest::RecordingDatabase {
 public:
  using RecordingDatabase::RecordingDatabase;
  tv::Result<tv::db::Rows> GetAllPrepared(std::string_view q, const tv::db::Args& a) override {
    if (refuse && has(std::string(q), "content_md, content FROM")) return {{}, tv::Error::make("refused by the test")};
    return RecordingDatabase::GetAllPrepared(q, a);
  }
  std::atomic<bool> refuse{false};
};

// A failed read of the documents deletes nothing: the list says why (and
// may show every file as unreferenced), the detail says why, and the
// deletion of unreferenced files removes none of them.
TEST_F(SiteIndexes, AFailedReferenceReadDeletesNothing) {
  TOLVEX_REQUIRE_MYSQL();
  auto fresh = tv::testsupport::MySQLTestDatabase::Create("idx_refs");
  ASSERT_TRUE(fresh) << tv::testsupport::lastFixtureError();
  ASSERT_TRUE(LargeSite::seedInto(fresh->db(), true)) << tv::testsupport::lastFixtureError();
  // Two files: one a document links, one no document names.
  tvtest::SeededDocument doc = documentAt(fresh->db(), "guide/big/p0001");
  ASSERT_TRUE(
      fresh->db()
          ->UpdatePrepared("UPDATE tv_documents SET content_md = ? WHERE id = ?", {"![x](/attach/dl/f_linked)", doc.id})
          .ok());
  for (const char* key : {"f_linked", "f_loose"})
    tvtest::insertRow(*fresh->db(),
                      "INSERT INTO tv_doc_attachments (user_id, project_id, document_id, attach_key, filename, "
                      "status, created_at, updated_at) VALUES (1, 1, 0, ?, ?, 1, 1, 1)",
                      {std::string(key), std::string(key) + ".png"});
  tvtest::InProcessSite::Options options;
  site_ = std::make_unique<tvtest::InProcessSite>(fresh->config(), options);
  auto refusing = std::make_shared<RefusingDocumentTexts>(tv::db::GetDB());
  tv::db::SetDB(refusing);
  const std::string admin = LargeSite::sessionOf(true).adminHeader();

  // Unrefused, the loose file alone is unreferenced.
  tv::docs::noteHiddenDocumentChange();
  auto index = tv::attach::keptReferenceIndex();
  ASSERT_TRUE(index.ok()) << index.err.message();
  EXPECT_TRUE(index.value->isReferenced("f_linked", "f_linked.png"));
  EXPECT_FALSE(index.value->isReferenced("f_loose", "f_loose.png"));

  refusing->refuse = true;
  tv::docs::noteHiddenDocumentChange();
  EXPECT_FALSE(tv::attach::keptReferenceIndex().ok());
  tvtest::Exchange list = get("/admin/attachments", admin);
  EXPECT_EQ(list.reply.status(), 200);
  EXPECT_TRUE(has(list.reply.body(), "The documents could not be read")) << list.reply.body().substr(0, 400);
  auto idOf = [&](const char* key) {
    auto v = fresh->db()->GetOnePrepared("SELECT id FROM tv_doc_attachments WHERE attach_key = ?", {std::string(key)});
    return tv::toInt64(v.value);
  };
  tv::Value detail;
  ASSERT_TRUE(
      tv::json::parse(get("/admin/attachment-get?id=" + std::to_string(idOf("f_linked")), admin).reply.body(), detail));
  EXPECT_EQ(detail.get("success"), tv::Value(false));
  EXPECT_TRUE(has(detail.get("message").text(), "could not be read")) << tv::json::encode(detail);

  for (const char* target : {"/admin/attachment-delete-unreferenced", "/user/attachment-delete-unreferenced"}) {
    SCOPED_TRACE(target);
    tvtest::Exchange e = serve("POST", target, admin, "{}");
    tv::Value v;
    ASSERT_TRUE(tv::json::parse(e.reply.body(), v)) << e.reply.body();
    EXPECT_EQ(v.get("success"), tv::Value(false));
  }
  auto active = [&] {
    auto n = fresh->db()->GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE status = 1", {});
    return tv::toInt64(n.value);
  };
  EXPECT_EQ(active(), 2) << "no file was deleted";

  // Read again, the same deletion removes the loose file alone.
  refusing->refuse = false;
  tv::Value done;
  ASSERT_TRUE(tv::json::parse(serve("POST", "/admin/attachment-delete-unreferenced", admin, "{}").reply.body(), done));
  EXPECT_EQ(done.get("success"), tv::Value(true)) << tv::json::encode(done);
  auto kept = fresh->db()->GetOnePrepared("SELECT attach_key FROM tv_doc_attachments WHERE status = 1", {});
  EXPECT_EQ(active(), 1);
  EXPECT_EQ(kept.value.text(), "f_linked");
  site_.reset();
}

}  // namespace
}  // namespace siteindexes
