// One path, one document, on the running server and the test MariaDB: saves
// and imports of one path sent at once, and an import request whose server
// is killed while its files are being written.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/transaction.h"
#include "import_form.h"
#include "save_fixture.h"
#include "support/wait_for.h"

using tvtest::Browser;
using tvtest::Reply;

namespace paths_race {

constexpr const char* kPathTaken =
    "A document with this path already exists in this category (the recycle bin included).";
// The renders of requests past the render workers' share are refused at
// once with this, before anything is written: such a request is sent again.
constexpr const char* kRenderBusy = "Your other documents are still being rendered. Please try again in a moment.";

bool renderBusy(const Reply& r) { return r.http.body.find(kRenderBusy) != std::string::npos; }

class DocumentPaths : public tvtest::WriterSite {
 protected:
  // The import's answer as it came (none from a killed server).
  tvtest::HttpResponse send(Browser& b, const std::vector<tvtest::FormPart>& parts, const tvtest::Headers& extra = {}) {
    const std::string boundary = "----tvpaths0Qm3VbR8sLxe";
    tvtest::Headers headers{{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept-Language", "en"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return b.request("POST", "/user/document_upload", headers, tvtest::multipartBody(parts, boundary));
  }
  Reply upload(Browser& b, const std::vector<tvtest::FormPart>& parts, const tvtest::Headers& extra = {}) {
    return tvtest::parseReply(send(b, parts, extra));
  }
  // The request sent from an address of its own until it is not refused as
  // busy (a bound on the tries only catches a server that never lets it in).
  template <typename Send>
  static Reply untilRendered(Send&& send) {
    const tvtest::Headers from{tvtest::freshClientAddress()};
    Reply r;
    for (int tries = 0; tries < 1000; ++tries) {
      r = send(from);
      if (!renderBusy(r)) break;
      std::this_thread::yield();
    }
    return r;
  }
  std::vector<tvtest::FormPart> importOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(site_)},
                                        {"directory_id", "", std::to_string(guideDir_)},
                                        {"action", "", "draft"}};
    for (const auto& [path, content] : files) parts.push_back({"paths", "", path});
    for (const auto& [path, content] : files) parts.push_back({"files", path, content});
    return parts;
  }
  std::vector<std::string> slugsLike(const std::string& pattern) {
    auto rows = db().GetAllPrepared("SELECT slug FROM tv_documents WHERE slug LIKE ? ORDER BY id", {pattern});
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    std::vector<std::string> out;
    if (rows.ok())
      for (const auto& r : rows.value) out.push_back(text(r, "slug"));
    return out;
  }
  // n writers of the registered group, each signed in. One writer's renders
  // take turns (a writer's requests beyond their share are answered busy),
  // so requests that race each other come from writers of their own.
  std::vector<Browser> writers(size_t n) {
    std::vector<Browser> out;
    for (size_t i = 0; i < n; ++i) {
      const std::string name = "racer" + std::to_string(i);
      out.push_back(as(seedSession(addUser(name, name + "@example.com", "x"), name)));
    }
    return out;
  }
  // Runs each of n calls on its own thread, all let go at once.
  template <typename Call>
  static void atOnce(size_t n, Call&& call) {
    std::latch ready(static_cast<std::ptrdiff_t>(n));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        call(i);
      });
    }
    for (auto& t : threads) t.join();
  }
};

TEST_F(DocumentPaths, SavesOfOneNewPathAtOnceStoreOneDocument) {
  constexpr size_t kSaves = 10;
  std::vector<Browser> browsers = writers(kSaves);
  std::vector<Reply> replies(kSaves);
  atOnce(kSaves, [&](size_t i) {
    const tv::Value body(tv::Map{{"project_id", site_},
                                 {"directory_id", guideDir_},
                                 {"title", "Race " + std::to_string(i)},
                                 {"content", "x"},
                                 {"file_path", "race.md"},
                                 {"action", "draft"}});
    replies[i] = untilRendered([&](const tvtest::Headers& from) {
      tvtest::Headers headers{{"Content-Type", "application/json"}, {"Accept-Language", "en"}};
      headers.insert(headers.end(), from.begin(), from.end());
      return tvtest::parseReply(browsers[i].request("POST", "/user/document_save", headers, tv::json::encode(body)));
    });
  });
  size_t stored = 0;
  for (const Reply& r : replies) {
    if (r.success()) ++stored;
    else EXPECT_EQ(r.message(), kPathTaken) << r.http.body;
  }
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(slugsLike("docs/guide/race%"), (std::vector<std::string>{"docs/guide/race"}));
}

TEST_F(DocumentPaths, ImportsOfOneFileAtOnceStoreDistinctPaths) {
  constexpr size_t kImports = 8;
  std::vector<Browser> browsers = writers(kImports);
  std::vector<Reply> replies(kImports);
  atOnce(kImports, [&](size_t i) {
    const std::vector<tvtest::FormPart> parts = importOf({{"race2/x.md", "# x " + std::to_string(i)}});
    replies[i] = untilRendered([&](const tvtest::Headers& from) { return upload(browsers[i], parts, from); });
  });
  for (const Reply& r : replies) {
    EXPECT_TRUE(r.success()) << r.http.body;
    EXPECT_EQ(tv::toInt64(r.json.get("data").get("success_count")), 1) << r.http.body;
  }
  std::vector<std::string> slugs = slugsLike("docs/guide/race2/%");
  std::set<std::string> distinct(slugs.begin(), slugs.end());
  std::set<std::string> expected{"docs/guide/race2/x"};
  for (size_t n = 2; n <= kImports; ++n) expected.insert("docs/guide/race2/x-" + std::to_string(n));
  EXPECT_EQ(slugs.size(), kImports);
  EXPECT_EQ(distinct, expected);
}

TEST_F(DocumentPaths, AnImportCutByAKillLeavesNoneOfItsFiles) {
  // The test holds the path of one of the request's files in a transaction of
  // its own: the import's insert of that file waits for it, with the files
  // before it written, and the server is killed while it waits.
  constexpr int kFiles = 40, kHeld = 30;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= kFiles; ++i) files.push_back({"kill/f" + std::to_string(i) + ".md", "# f" + std::to_string(i)});
  auto held = tv::db::Transaction::Begin(mysql_->db());
  ASSERT_TRUE(held.ok()) << held.err.message();
  const std::string heldSlug = "docs/guide/kill/f" + std::to_string(kHeld);
  auto blocker = held.value.Insert(
      "INSERT INTO tv_documents (project_id, title, slug, status, author_id, created_at, updated_at) "
      "VALUES (?, 'held', ?, 0, ?, 1714552200, 1714552200)",
      {site_, heldSlug, ann_});
  ASSERT_TRUE(blocker.ok()) << blocker.err.message();

  // The import's rows, written or not yet committed, as a session of its own
  // that reads uncommitted rows counts them.
  auto side = tv::db::OpenDatabase(mysql_->config());
  ASSERT_TRUE(side.ok()) << side.err.message();
  auto peek = side.value->GetDB()->Acquire();
  ASSERT_TRUE(peek.ok()) << peek.err.message();
  ASSERT_TRUE(peek.value->Exec("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED").ok());
  auto importRows = [&] {
    auto n = peek.value->Query("SELECT COUNT(*) AS n FROM tv_documents WHERE slug LIKE ? AND slug <> ?",
                               {"docs/guide/kill/%", heldSlug});
    EXPECT_TRUE(n.ok() && !n.value.empty()) << n.err.message();
    return n.ok() && !n.value.empty() ? num(n.value.front(), "n") : int64_t{-1};
  };

  Browser ann = as(annSession_);
  tvtest::HttpResponse cut;
  std::atomic<bool> answered{false};
  std::thread request([&] {
    cut = send(ann, importOf(files));
    answered = true;
  });
  // An answer before the kill fails the test without leaving the thread
  // behind.
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{request};
  // Every file before the held one written: the request waits for the held
  // path and cannot end while the test holds it.
  const int64_t written = tvtest::pollUntil(
      "the files before the held one to be written", importRows, [&](int64_t n) { return n == kHeld - 1 || answered; },
      [](int64_t n) { return n; }, tvtest::Patience{30000, std::chrono::milliseconds(5)});
  if (answered) {
    request.join();
    FAIL() << "answered before the kill: " << cut.body.substr(0, 300) << "\n" << srv().log();
  }
  ASSERT_EQ(written, kHeld - 1);
  ASSERT_EQ(::kill(srv().pid(), SIGKILL), 0);
  srv().waitExit();
  held.value.Rollback();
  request.join();
  EXPECT_EQ(cut.status, 0) << "no answer from a killed server";
  // The dead server's connection ends once its waiting statement does, and
  // what it had not committed goes with it: then no row is uncommitted.
  auto committed = [&] {
    auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE slug LIKE ?", {"docs/guide/kill/%"});
    return n.ok() ? tv::toInt64(n.value) : int64_t{-1};
  };
  EXPECT_TRUE(
      tvtest::waitUntil("no uncommitted row of the killed request", [&] { return importRows() == committed(); }));
  peek.value.reset();
  EXPECT_EQ(slugsLike("docs/guide/kill/%"), std::vector<std::string>{});

  // Sent again, as the dialog's failed request would be, every file is
  // stored under its own name.
  startServer(server_, extraConfig());
  Browser again = as(annSession_);
  Reply r = upload(again, importOf(files));
  ASSERT_TRUE(r.success()) << r.http.body.substr(0, 400);
  EXPECT_EQ(tv::toInt64(r.json.get("data").get("success_count")), kFiles);
  std::vector<std::string> slugs = slugsLike("docs/guide/kill/%");
  ASSERT_EQ(slugs.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(slugs.front(), "docs/guide/kill/f1");
  EXPECT_EQ(slugs.back(), "docs/guide/kill/f" + std::to_string(kFiles));
}

}  // namespace paths_race
