// Markdown whose rendering could cost far more than its size, sent to the
// running server through the live preview and the save. Conversions run in
// the server's renderer processes: every request costs at most its budget,
// another writer's small preview is not held up meanwhile (not even by a
// flood of costly previews from many accounts and addresses), a conversion
// whose client leaves is stopped, memory of refused documents goes back to
// the system, and the server keeps running.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "author/save_fixture.h"
#include "base/json.h"
#include "support/text.h"

using tvtest::Browser;
using tvtest::Headers;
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

// CPU seconds of the server, its reaped renderers and its live ones: what
// the server has spent, whatever else holds the machine.
double serverAndRenderersCpuSeconds(pid_t server) {
  std::string stat = readAll("/proc/" + std::to_string(server) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // utime, stime, cutime, cstime
  for (int i = 3; i <= 17 && rest >> field; i++)
    if (i >= 14) ticks += std::stoull(field);
  double total = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (pid_t c : childrenOf(server)) total += std::max(0.0, cpuSeconds(c));
  return total;
}

// The summaries the render pool logs after a spell of more conversions
// than its workers took at once.
struct Spells {
  size_t lines = 0, refused = 0, mostHeld = 0, share = 0, smallWaited = 0;
};
Spells spellsIn(const std::string& log) {
  static const std::regex line(
      R"(busy spell over: (\d+) conversions, (\d+) refused as busy, at most (\d+) waiting or running of (\d+), (\d+) small)");
  Spells s;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    s.lines++;
    s.refused += std::stoul((*it)[2]);
    s.mostHeld = std::max<size_t>(s.mostHeld, std::stoul((*it)[3]));
    s.share = std::stoul((*it)[4]);
    s.smallWaited += std::stoul((*it)[5]);
  }
  return s;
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
  void smallPreview(Browser& bob, const Headers& headers = {}) {
    Reply r =
        parseReply(bob.request("POST", "/user/document_preview_render",
                               with({{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, headers),
                               tv::json::encode(tv::Value::object({{"content", "# Small\n\nA *small* preview."}}))));
    EXPECT_TRUE(r.success()) << r.message() << r.http.body.substr(0, 300);
    EXPECT_NE(r.json.get("data").get("html").text().find("<em>small</em>"), std::string::npos);
  }
  static Headers with(Headers a, const Headers& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(MarkdownCost, CostlyShapesAreAnsweredInTimeAndOthersDoNotWait) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  smallPreview(bob);  // the renderers start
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
      {"2,000,000 emphasis openers", repeat("_a ", 2000000), true},  // past the parser's memory ceiling
      {"a 10 MB line", std::string(10 << 20, 'x'), false},
  };
  // Before, the slowest of these rows held a conversion (and every other
  // writer's) for 13 to 111 seconds. Now a conversion ends within its
  // budget (2 s of CPU time plus 1 s per MiB): the server and its renderers
  // spend no more than that and their own handling of the request and of
  // bob's previews; and another writer's preview never waits for it.
  auto cpuBound = [](const std::string& md, int previews) {
    return 2 + static_cast<double>(md.size()) / (1 << 20) + 3 + 0.25 * previews;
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
      const double cpu0 = serverAndRenderersCpuSeconds(srv().pid());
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
      int sent = 0;
      for (;;) {
        smallPreview(bob);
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
      const double cpu = serverAndRenderersCpuSeconds(srv().pid()) - cpu0;
      EXPECT_LT(cpu, cpuBound(row.md, sent)) << "CPU seconds of the server and its renderers";
      ASSERT_TRUE(srv().running()) << srv().log().substr(0, 2000);
      std::printf("%-40s %-8s %9zu bytes: %-8s in %5.2f s, %5.2f CPU s; %3d small previews meanwhile\n", row.name,
                  save ? "save" : "preview", row.md.size(), r.success() ? "rendered" : "refused", took, cpu, sent);
    }
  }
  // No small preview of bob's found the workers taken by costly ones.
  EXPECT_EQ(spellsIn(srv().log()).smallWaited, 0u);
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
  for (int i = 0; i < 5; i++) {
    tvtest::HttpResponse home = srv().get("/");
    EXPECT_EQ(home.status, 200);
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_GE(busy.load(), 30) << "previews refused as busy";
  // Before, the visitor's page waited 52 s for request threads the
  // previews held; now they hold only the pool's share, well under the
  // server's threads (at least 32).
  ASSERT_TRUE(srv().waitForLog("busy spell over"));
  Spells spells = spellsIn(srv().log());
  EXPECT_GE(spells.refused, 30u);
  EXPECT_LE(spells.mostHeld, spells.share);
  EXPECT_LE(spells.share, 16u) << "request threads conversions may hold";
  std::printf("40 costly previews at once: %d refused as busy; at most %zu conversions held request threads\n",
              busy.load(), spells.mostHeld);
}

// Costly previews looped by many writers from several addresses (an IPv6
// client using many addresses of its /64 among them): they hold at most the
// pool's share of the request threads, the rest are refused as busy at
// once, and meanwhile another writer's small previews and saves never find
// the workers taken by costly ones, and readers' pages answer.
TEST_F(MarkdownCost, AFloodFromManyAccountsLeavesOthersUntouched) {
  constexpr int kWriters = 16;
  struct Flooder {
    tvtest::Session session;
    std::string address;
  };
  std::vector<Flooder> flooders;
  for (int i = 0; i < kWriters; i++) {
    std::string name = "flood" + std::to_string(i);
    int64_t id = addUser(name, name + "@example.com", bcrypt("Flood#Pass1"));
    // Four clients: three IPv4 addresses, and one IPv6 /64 that uses a new
    // address for every writer.
    std::string address =
        i % 4 == 3 ? "2001:db8:5:6::" + std::to_string(100 + i) : "203.0.113." + std::to_string(i % 4 + 1);
    flooders.push_back({seedSession(id, name), address});
  }
  // A published document, read once so that its page is kept.
  int64_t page = insert(
      "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, "
      "published_at, created_at, updated_at) VALUES (?, 'Kept', 'docs/guide/kept', '# Kept\n\nA *kept* "
      "page.', 1, 1, ?, 1714552200, 1714552200, 1714552200)",
      {site_, ann_});
  ASSERT_GT(page, 0);
  startServer(server_, extraConfig());  // paths are resolved from the names read at start-up
  auto readPage = [&] {
    tvtest::HttpResponse p =
        srv().get("/docs/guide/kept", {{"Accept-Language", "en"}, {"X-Forwarded-For", "198.51.100.9"}});
    if (p.status == 301)
      p = srv().get(p.header("Location"), {{"Accept-Language", "en"}, {"X-Forwarded-For", "198.51.100.9"}});
    EXPECT_EQ(p.status, 200);
    EXPECT_NE(p.body.find("<em>kept</em>"), std::string::npos) << p.body.substr(0, 300);
  };
  readPage();
  Browser bob = as(bobSession_);
  const Headers bobs = {{"X-Forwarded-For", "198.51.100.7"}};
  smallPreview(bob, bobs);  // the renderers start

  const std::string costly = tvtest::repeat("a <?", 100000);
  std::atomic<bool> stop{false};
  std::atomic<int> refusedBusy{0}, refusedCostly{0}, other{0}, noAnswer{0};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> flood;
  for (const Flooder& f : flooders) {
    for (int j = 0; j < 2; j++) {
      flood.emplace_back([&, f] {
        Browser b = as(f.session);
        while (!stop.load()) {
          tvtest::HttpResponse h = b.request(
              "POST", "/user/document_preview_render",
              {{"Content-Type", "application/json"}, {"Accept-Language", "en"}, {"X-Forwarded-For", f.address}},
              tv::json::encode(tv::Value::object({{"content", costly}})));
          tv::Value reply;
          std::string message = tv::json::parse(h.body, reply) ? reply.get("message").text() : "";
          if (h.status == 0) noAnswer++;
          else if (message.find("still being rendered") != std::string::npos) refusedBusy++;
          else if (message.find("too complex") != std::string::npos) refusedCostly++;
          else other++;
          std::lock_guard lock(mu);
          cv.notify_all();
        }
      });
    }
  }
  // The flood is on once conversions have run to their budget and others
  // have been turned away.
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return refusedCostly.load() >= 4 && refusedBusy.load() >= 8; });
  }
  const size_t busyBefore = spellsIn(srv().log()).lines;
  int saved = 0;
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE("round " + std::to_string(i));
    smallPreview(bob, bobs);
    Reply save = parseReply(bob.request(
        "POST", "/user/document_save", with({{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, bobs),
        tv::json::encode(tv::Value::object({{"project_id", site_},
                                            {"directory_id", guideDir_},
                                            {"title", "Small " + std::to_string(i)},
                                            {"content", "# Small\n\nA *small* draft " + std::to_string(i) + "."},
                                            {"file_path", "small-" + std::to_string(i) + ".md"},
                                            {"action", "draft"}}))));
    EXPECT_TRUE(save.success()) << save.message();
    saved += save.success();
    tvtest::HttpResponse home = srv().get("/", {{"X-Forwarded-For", "198.51.100.8"}});
    EXPECT_EQ(home.status, 200);
    readPage();
  }
  // The IPv6 client's conversions ran, under its /64.
  EXPECT_TRUE(srv().waitForLog("client 2001:db8:5:6::/64)"));
  const int busyMeanwhile = refusedBusy.load();
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_EQ(other.load(), 0) << "flood previews answered otherwise";
  // On a machine loaded to many times its cores the server may drop one of
  // the load's own connections as a slow sender; never more than a few.
  EXPECT_LE(noAnswer.load() * 20, refusedBusy.load() + refusedCostly.load()) << "flood previews not answered";
  EXPECT_GT(busyMeanwhile, 8) << "the flood went on while bob wrote";
  // Every spell has ended once the last conversion has.
  ASSERT_TRUE(srv().waitForLog("busy spell over"));
  Spells spells = spellsIn(srv().log());
  EXPECT_GE(spells.lines, 1u);
  EXPECT_GE(spells.lines, busyBefore);
  EXPECT_EQ(spells.smallWaited, 0u) << "small jobs that found every worker taken by costly ones";
  EXPECT_LE(spells.mostHeld, spells.share);
  EXPECT_LE(spells.share, 16u) << "request threads conversions may hold";
  EXPECT_GE(spells.refused, static_cast<size_t>(refusedBusy.load()));
  // The IPv6 client counted as one, by its /64, never by an address.
  EXPECT_EQ(srv().log().find("client 2001:db8:5:6::1"), std::string::npos);
  ASSERT_TRUE(srv().running());
  if (HasFailure()) {
    std::istringstream lines(srv().log());
    for (std::string l; std::getline(lines, l);)
      if (l.find("[render]") != std::string::npos && l.find("stopped") == std::string::npos)
        std::printf("%s\n", l.c_str());
  }
  std::printf(
      "flood of %d writers: %d refused as busy, %d ran to their budget; bob saved %d drafts; at most %zu of "
      "%zu conversions held request threads\n",
      kWriters, refusedBusy.load(), refusedCostly.load(), saved, spells.mostHeld, spells.share);
}

// A preview whose client hangs up is stopped: its renderer is killed long
// before the conversion's budget would have ended it.
TEST_F(MarkdownCost, AConversionWhoseClientLeavesIsStopped) {
  Browser bob = as(bobSession_);
  smallPreview(bob);  // the renderers are up
  const pid_t server = srv().pid();
  // 4 MB: a budget of about 6 s of CPU time.
  std::string body = tv::json::encode(tv::Value::object({{"content", repeat("a <?", 1000000)}}));
  std::string request =
      "POST /user/document_preview_render HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nCookie: " +
      annSession_.header() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
  smallPreview(bob);
}

// Refused documents leave no memory behind: their renderer's memory goes
// back to the system.
TEST_F(MarkdownCost, RefusedPreviewsGiveTheirMemoryBack) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  smallPreview(bob);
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
  std::printf("24 refused 1 MB previews: server and renderers %zu -> %zu KB (peak %zu), renderers %zu -> %zu\n", start,
              end, peak, workersBefore, workersAfter);
}

}  // namespace
