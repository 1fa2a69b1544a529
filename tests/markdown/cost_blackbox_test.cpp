// Markdown whose rendering could cost far more than its size, sent to the
// running server through the live preview and the save. Conversions run in
// the server's renderer processes: every request is answered within its
// budget, another writer's small preview is not held up meanwhile, a
// conversion whose client leaves is stopped, memory of refused documents
// goes back to the system, and the server keeps running.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "author/save_fixture.h"
#include "base/json.h"
#include "support/text.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

using Clock = std::chrono::steady_clock;

using tvtest::repeat;

// A header row of `columns` cells, its delimiter row, then `rows` rows "||".
std::string shortRowsTable(size_t columns, size_t rows) {
  return repeat("|a", columns) + "|\n" + repeat("|-", columns) + "|\n" + repeat("||\n", rows);
}

// One start tag with `n` distinct attributes.
std::string manyAttributes(size_t n) {
  std::string out = "<span";
  for (size_t i = 0; i < n; i++) out += " a" + std::to_string(i) + "=\"1\"";
  return out + ">x</span>\n";
}

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The server's renderer processes (its children).
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::string stat = readAll("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

size_t rssKB(pid_t pid) {
  std::string status = readAll("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

// CPU seconds of a process; negative once it is gone.
double cpuSeconds(pid_t pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; i++)
    if (i >= 14) ticks += std::stoull(field);
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server and its renderers together.
size_t totalRssKB(pid_t server) {
  size_t kb = rssKB(server);
  for (pid_t c : childrenOf(server)) kb += rssKB(c);
  return kb;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class MarkdownCost : public tvtest::WriterSite {
 protected:
  Reply preview(Browser& b, const std::string& md) {
    return postJSON(b, "/user/document_preview_render", tv::Value::object({{"content", md}}));
  }
  // bob's small preview, answered with its HTML.
  double smallPreviewSeconds(Browser& bob) {
    auto t0 = Clock::now();
    Reply r = preview(bob, "# Small\n\nA *small* preview.");
    double took = seconds(Clock::now() - t0);
    EXPECT_TRUE(r.success()) << r.http.body.substr(0, 300);
    EXPECT_NE(r.json.get("data").get("html").text().find("<em>small</em>"), std::string::npos);
    return took;
  }
};

TEST_F(MarkdownCost, CostlyShapesAreAnsweredInTimeAndOthersDoNotWait) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  ASSERT_LT(smallPreviewSeconds(bob), 30) << "the renderers start";
  struct Row {
    const char* name;
    std::string md;
    bool refused;  // refused rather than rendered
  } rows[] = {
      {"\"#\\n\" x 20,000", repeat("#\n", 20000), false},
      {"one tag with 40,000 attributes", manyAttributes(40000), false},
      {"\"a <?\" x 100,000", repeat("a <?", 100000), true},
      {"\"a <![CDATA[\" x 50,000", repeat("a <![CDATA[", 50000), true},
      {"\"![[]()\" x 40,000", repeat("![[]()", 40000), true},
      {"short rows under a wide header, 7 KB", shortRowsTable(1500, 330), true},
      {"short rows under a wide header, 26 KB", shortRowsTable(1000, 7300), true},
      {"100,000 nested block quotes", repeat(">", 100000) + " a\n", true},
      {"1,000,000 emphasis openers", repeat("_a ", 1000000), true},
      {"a 10 MB line", std::string(10 << 20, 'x'), false},
  };
  // Before, the slowest of these rows held a conversion (and every other
  // writer's) for 13 to 111 seconds. Now a conversion ends within its
  // budget (2 s of CPU time plus 1 s per MiB; a loaded machine stretches it
  // up to four times), and another writer's preview never waits for it:
  // at most a couple of seconds on a loaded machine, well under the costly
  // conversion's own time.
  auto answerBound = [](const std::string& md) {
    return 4 * (2 + static_cast<double>(md.size()) / (1 << 20)) + 15;
  };
  int n = 0;
  for (const Row& row : rows) {
    for (bool save : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (save ? " (save)" : " (preview)"));
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      Reply r;
      double took = 0;
      std::string title = "Costly " + std::to_string(++n);
      std::thread costly([&] {
        auto t0 = Clock::now();
        r = save ? this->save(ann, {{"project_id", site_},
                                    {"directory_id", guideDir_},
                                    {"title", title},
                                    {"content", row.md},
                                    {"file_path", "costly-" + std::to_string(n) + ".md"},
                                    {"action", "draft"}})
                 : preview(ann, row.md);
        took = seconds(Clock::now() - t0);
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
      });
      // bob writes on while ann's document converts, a preview every tenth
      // of a second or so.
      double worst = 0;
      int sent = 0;
      for (;;) {
        worst = std::max(worst, smallPreviewSeconds(bob));
        sent++;
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) break;
      }
      costly.join();
      ASSERT_EQ(r.http.status, 200) << "no answer";
      ASSERT_TRUE(r.json.isMap()) << r.http.body.substr(0, 300);
      EXPECT_EQ(r.success(), !row.refused) << r.message();
      if (row.refused) {
        EXPECT_NE(r.message().find("too complex"), std::string::npos) << r.message();
      }
      EXPECT_LT(took, answerBound(row.md)) << "seconds to answer";
      EXPECT_LT(worst, std::max(2.0, took / 2)) << "seconds another writer's small preview took";
      ASSERT_TRUE(srv().running()) << srv().log().substr(0, 2000);
      std::printf("%-40s %-8s %9zu bytes: %-8s in %5.2f s; %3d small previews meanwhile, slowest %.2f s\n", row.name,
                  save ? "save" : "preview", row.md.size(), r.success() ? "rendered" : "refused", took, sent, worst);
    }
  }
  // The reason is the bound that was passed.
  Reply slow = preview(ann, repeat("a <?", 100000));
  EXPECT_NE(slow.message().find("time allowance"), std::string::npos) << slow.message();
  Reply wide = preview(ann, shortRowsTable(1500, 330));
  EXPECT_NE(wide.message().find("table"), std::string::npos) << wide.message();
}

// Many costly previews at once from one writer: beyond a couple they are
// refused at once as busy, so they hold neither renderers nor the server's
// request threads, and a visitor's page is served meanwhile.
TEST_F(MarkdownCost, OneWritersFloodLeavesTheSiteAnswering) {
  Browser ann = as(annSession_);
  std::string costly = repeat("a <?", 100000);
  std::atomic<int> answered{0}, busy{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 40; i++)
    flood.emplace_back([&] {
      Browser b = as(annSession_);
      Reply r = preview(b, costly);
      if (r.http.status == 200) answered++;
      if (r.message().find("still being rendered") != std::string::npos) busy++;
    });
  double worst = 0;
  for (int i = 0; i < 5; i++) {
    auto t0 = Clock::now();
    tvtest::HttpResponse home = srv().get("/");
    worst = std::max(worst, seconds(Clock::now() - t0));
    EXPECT_EQ(home.status, 200);
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_GE(busy.load(), 30) << "previews refused as busy";
  // Before, 52 s; a loaded machine may take a few seconds.
  EXPECT_LT(worst, 5) << "seconds a visitor's home page took";
  std::printf("40 costly previews at once: %d refused as busy; home page at most %.2f s\n", busy.load(), worst);
}

// A preview whose client hangs up is stopped: its renderer is killed long
// before the conversion's budget would have ended it.
TEST_F(MarkdownCost, AConversionWhoseClientLeavesIsStopped) {
  Browser bob = as(bobSession_);
  smallPreviewSeconds(bob);  // the renderers are up
  const pid_t server = srv().pid();
  // 4 MB: a budget of about 6 s of CPU time.
  std::string body = tv::json::encode(tv::Value::object({{"content", repeat("a <?", 1000000)}}));
  std::string request = "POST /user/document_preview_render HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                        "application/json\r\nCookie: " + annSession_.header() +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::pair<pid_t, double>> before;
  for (pid_t c : childrenOf(server)) before.emplace_back(c, cpuSeconds(c));
  int fd = tvtest::dialLoopback(srv().port());
  ASSERT_GE(fd, 0);
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  // The conversion has started once a renderer is busy.
  pid_t busy = 0;
  double cpu = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!busy && Clock::now() < deadline) {
    for (pid_t c : childrenOf(server)) {
      double base = 0;
      for (auto& [p, s] : before)
        if (p == c) base = s;
      double now = cpuSeconds(c);
      if (now - base > 0.3) {
        busy = c;
        cpu = now;
      }
    }
    if (!busy) std::this_thread::yield();
  }
  ASSERT_NE(busy, 0) << "no renderer took the conversion";
  ::close(fd);
  // Gone while it had used far less than its budget.
  while (Clock::now() < deadline) {
    double now = cpuSeconds(busy);
    if (now < 0) break;
    cpu = now;
    std::this_thread::yield();
  }
  EXPECT_LT(cpuSeconds(busy), 0) << "the renderer still runs";
  EXPECT_LT(cpu, 3.0) << "CPU seconds the renderer used before it was stopped";
  std::printf("client left: renderer %d stopped after %.2f s of CPU\n", static_cast<int>(busy), cpu);
  // The server goes on converting for others.
  EXPECT_LT(smallPreviewSeconds(bob), 30);
}

// Refused documents leave no memory behind: their renderer's memory goes
// back to the system.
TEST_F(MarkdownCost, RefusedPreviewsGiveTheirMemoryBack) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  smallPreviewSeconds(bob);
  const pid_t server = srv().pid();
  std::string md = repeat("*a", 500000);  // 1 MB, past the parser's memory budget
  Reply first = preview(ann, md);
  EXPECT_FALSE(first.success());
  size_t start = totalRssKB(server);
  size_t workersBefore = childrenOf(server).size();
  // A renderer started meanwhile (a spare kept ready) holds only what
  // any idle one holds: as much as the smallest one now.
  size_t idleKB = SIZE_MAX;
  for (pid_t c : childrenOf(server)) idleKB = std::min(idleKB, rssKB(c));
  if (idleKB == SIZE_MAX) idleKB = 0;
  size_t peak = start;
  for (int i = 0; i < 24; i++) {
    Reply r = preview(ann, md);
    EXPECT_FALSE(r.success()) << i;
    EXPECT_NE(r.message().find("memory"), std::string::npos) << r.message();
    peak = std::max(peak, totalRssKB(server));
  }
  size_t end = totalRssKB(server);
  size_t workersAfter = childrenOf(server).size();
  size_t moreWorkers = workersAfter > workersBefore ? workersAfter - workersBefore : 0;
  EXPECT_LE(end, start + (300 << 10) + moreWorkers * idleKB) << "KB resident in the server and its renderers";
  std::printf("24 refused 1 MB previews: server and renderers %zu -> %zu KB (peak %zu), renderers %zu -> %zu\n",
              start, end, peak, workersBefore, workersAfter);
}

}  // namespace
