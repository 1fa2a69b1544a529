// The render workers of the running server, as processes: a worker killed
// while idle or under a job is replaced and never taken for the document's
// fault, and a worker holds nothing of the server but its channel and its
// log.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "author/save_fixture.h"
#include "support/render_worker_processes.h"
#include "support/text.h"

namespace {

using tvtest::Browser;
using tvtest::Reply;

class RenderPool : public tvtest::WriterSite {
 protected:
  static constexpr int kRounds = 3;

  void SetUp() override {
    WriterSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < kRounds; i++) {
      auto r = db().InsertPrepared(
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, "
          "published_at, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1, ?, 1714552200, 1714552200, 1714552200)",
          {site_, "Fresh " + std::to_string(i), "docs/guide/fresh-" + std::to_string(i),
           "# Fresh " + std::to_string(i) + "\n\nA *healthy* page.\n", ann_});
      ASSERT_TRUE(r.ok()) << r.err.message();
    }
    // Paths are resolved from the names read at start-up.
    startServer(server_, extraConfig());
  }

  Reply preview(Browser& b, const std::string& md) {
    return postJSON(b, "/user/document_preview_render", tv::Value::object({{"content", md}}));
  }
  void smallPreview(Browser& b, const std::string& tag) {
    SCOPED_TRACE(tag);
    Reply r = preview(b, "# Small\n\nA *small* preview.");
    EXPECT_TRUE(r.success()) << r.message() << r.http.body.substr(0, 300);
    EXPECT_EQ(r.message().find("too complex"), std::string::npos) << r.message();
    EXPECT_NE(r.json.get("data").get("html").text().find("<em>small</em>"), std::string::npos);
  }
  tvtest::HttpResponse page(const std::string& path) {
    tvtest::HttpResponse p = srv().get(path, {{"Accept-Language", "en"}});
    if (p.status == 301) p = srv().get(p.header("Location"), {{"Accept-Language", "en"}});
    return p;
  }
  // Waits until every worker the server has is ready and has no job (one
  // kept ready may still be starting after a conversion).
  std::vector<pid_t> idleWorkers() {
    for (;;) {
      std::vector<pid_t> workers = tvtest::renderWorkersOf(srv().pid());
      bool idle = !workers.empty();
      for (pid_t w : workers) idle = idle && tvtest::waitsForAJob(w);
      if (idle) return workers;
      EXPECT_TRUE(srv().running());
      if (!srv().running()) return {};
      std::this_thread::yield();
    }
  }
};

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// Before, a dead idle worker stayed in the idle list and the next job was
// refused as too complex to render; a page view kept that refusal for every
// later reader.
TEST_F(RenderPool, KilledIdleWorkersAreNotTheDocumentsFault) {
  Browser bob = as(bobSession_);
  smallPreview(bob, "the workers start");
  size_t killed = 0;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> workers = idleWorkers();
    ASSERT_FALSE(workers.empty());
    for (pid_t w : workers) ASSERT_EQ(::kill(w, SIGKILL), 0);
    killed += workers.size();
    // A signalled process ends a moment later: until then the server sees it
    // idle and alive, and the job would meet it as a death under the job.
    for (pid_t w : workers) {
      while (tvtest::processState(w) != 'Z' && tvtest::processState(w) != 0) std::this_thread::yield();
    }
    // A page never converted before: its conversion meets the dead workers.
    tvtest::HttpResponse p = page("/docs/guide/fresh-" + std::to_string(round));
    ASSERT_EQ(p.status, 200) << p.body.substr(0, 300);
    EXPECT_NE(p.body.find("<em>healthy</em>"), std::string::npos);
    EXPECT_EQ(p.body.find("be shown"), std::string::npos);
    EXPECT_EQ(p.body.find("being prepared"), std::string::npos);
    for (int i = 0; i < 4; i++) smallPreview(bob, "preview " + std::to_string(i));
    // The page read again: what readers are served now.
    tvtest::HttpResponse again = page("/docs/guide/fresh-" + std::to_string(round));
    EXPECT_NE(again.body.find("<em>healthy</em>"), std::string::npos);
    // Every dead worker was reaped, none left a zombie.
    idleWorkers();
    EXPECT_EQ(tvtest::zombieChildrenOf(srv().pid()), 0u);
  }
  const std::string log = srv().log();
  EXPECT_GE(occurrences(log, "had ended while idle"), static_cast<size_t>(kRounds));
  EXPECT_LE(occurrences(log, "had ended while idle"), killed);
  EXPECT_EQ(log.find("too complex"), std::string::npos) << log.substr(0, 3000);
  ASSERT_TRUE(srv().running());
}

// A worker killed under a job (a crash would look the same) is not the
// document's fault: the job is tried once more on another worker; when
// that one dies too, the writer is told to try again, never that the
// document is too complex.
TEST_F(RenderPool, AWorkerKilledUnderAJobIsNotTheDocumentsFault) {
  Browser bob = as(bobSession_);
  smallPreview(bob, "the workers start");
  // About a second of a worker's CPU time, well within the budget.
  const std::string md = tvtest::repeat("a <?", 18000);
  for (int kills : {1, 2}) {
    SCOPED_TRACE(std::to_string(kills) + " worker(s) killed");
    // Two ready workers at least: the job's and the one it is tried on
    // again.
    std::vector<pid_t> ready = idleWorkers();
    for (int i = 0; i < 10 && ready.size() < 2; i++) {
      smallPreview(bob, "more workers");
      ready = idleWorkers();
    }
    ASSERT_GE(ready.size(), 2u);
    Reply answer;
    std::atomic<bool> answered{false};
    std::thread writer([&] {
      answer = preview(bob, md);
      answered = true;
    });
    // A worker seen waiting for a job that has left that read has one (a
    // worker still starting has never waited).
    std::vector<pid_t> waited = ready, killed;
    auto in = [](const std::vector<pid_t>& v, pid_t p) { return std::find(v.begin(), v.end(), p) != v.end(); };
    while (static_cast<int>(killed.size()) < kills && !answered.load() && srv().running()) {
      for (pid_t w : tvtest::renderWorkersOf(srv().pid())) {
        if (in(killed, w)) continue;
        if (tvtest::waitsForAJob(w)) {
          if (!in(waited, w)) waited.push_back(w);
          continue;
        }
        if (!in(waited, w) || tvtest::processState(w) == 0) continue;
        ASSERT_EQ(::kill(w, SIGKILL), 0);
        killed.push_back(w);
        break;
      }
      std::this_thread::yield();
    }
    writer.join();
    ASSERT_EQ(static_cast<int>(killed.size()), kills) << "the conversion ended before its worker was killed";
    EXPECT_EQ(answer.message().find("too complex"), std::string::npos) << answer.message();
    if (kills == 1) {
      EXPECT_TRUE(answer.success()) << answer.message();
      EXPECT_NE(answer.json.get("data").get("html").text().find("a &lt;?a"), std::string::npos);
    } else {
      EXPECT_FALSE(answer.success());
      EXPECT_NE(answer.message().find("try again"), std::string::npos) << answer.message();
    }
  }
  EXPECT_GE(occurrences(srv().log(), "a worker ended during a conversion"), 3u);
  smallPreview(bob, "after");
  EXPECT_EQ(tvtest::zombieChildrenOf(srv().pid()), 0u);
}

// Workers parse untrusted text: each holds standard input and output (its
// channel to the server) and standard error, no database connection and no
// client's socket.
TEST_F(RenderPool, WorkersHoldOnlyTheirChannel) {
  // Several at once, so that several workers start while the server holds
  // database connections and clients' sockets.
  std::vector<std::thread> writers;
  for (const tvtest::Session* s : {&annSession_, &bobSession_}) {
    writers.emplace_back([this, s] {
      Browser b = as(*s);
      for (int i = 0; i < 3; i++) smallPreview(b, "preview");
    });
  }
  for (int i = 0; i < 2; i++) EXPECT_EQ(page("/docs/guide/fresh-" + std::to_string(i)).status, 200);
  for (auto& t : writers) t.join();
  std::vector<pid_t> workers = idleWorkers();
  ASSERT_FALSE(workers.empty());
  for (pid_t w : workers) {
    SCOPED_TRACE("worker " + std::to_string(w));
    std::map<int, std::string> fds = tvtest::openDescriptors(w);
    std::string all;
    for (const auto& [fd, target] : fds) all += std::to_string(fd) + " -> " + target + "\n";
    EXPECT_EQ(fds.size(), 3u) << all;
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << all;
    EXPECT_EQ(fds[0].rfind("socket:", 0), 0u) << all;
    EXPECT_EQ(fds[1], fds[0]) << "one channel for both ways\n" << all;
    EXPECT_EQ(fds[2].rfind("socket:", 0), std::string::npos) << all;
  }
}

}  // namespace
