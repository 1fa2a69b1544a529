/*
 * Monitor behaviour is checked from made-up samples: an evaluator is started with Begin, fed
 * samples through Evaluate, and the log lines it returns are searched for warnings and detail
 * blocks. The order of calls matters, since the first Evaluate after Begin has nothing to compare
 * with and comparisons start at the second. The formatting tests need no evaluator, while the last
 * two tests read the real process and run the real monitor, so they depend on live threads and on
 * timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "monitor/monitor.h"

namespace mon = tv::monitor;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// By default a sample sets off no warning: heap use is a quarter of the heap size, and NumGC keeps
// its default, so two samples look as if no collection ran between them. Timestamps come from the
// clock, which puts successive samples well under a second apart.
mon::RuntimeStats sample(uint64_t alloc, int64_t tasks = 10) {
  mon::RuntimeStats s;
  s.Timestamp = std::chrono::system_clock::now();
  s.TaskCount = tasks;
  s.MemoryAlloc = alloc;
  s.MemoryHeapInuse = alloc;
  s.MemoryHeapSys = alloc * 4;  // far from the heap warning
  s.NumCPU = 2;
  return s;
}

// The prefix "[Monitor Warning] " is 18 characters long, so substr(18) leaves the bare message.
// Detail lines are dropped.
std::vector<std::string> warningsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind("[Monitor Warning] ", 0) == 0) out.push_back(l.substr(18));
  return out;
}

// A block opens and closes with the same ruler line, hence the division by two.
size_t detailBlocks(const std::vector<std::string>& lines) {
  return static_cast<size_t>(
      std::count(lines.begin(), lines.end(), "[Monitor Detail] ========================================") / 2);
}

// Searching backwards from position 0 can match at the start alone, which makes rfind a prefix
// test.
bool hasPrefix(const std::vector<std::string>& v, std::string_view p) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(p, 0) == 0; });
}

}  // namespace

TEST(MonitorFormat, Bytes) {
  struct Case {
    uint64_t bytes;
    std::string want;
  };
  // Units step by 1024, and plain bytes have no decimals. UINT64_MAX is a hair under 16 * 2^60
  // bytes, so two decimals round it up to 16.00 EB.
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {512, "512 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.00 KB"},
                                         {1536, "1.50 KB"},
                                         {10485760, "10.00 MB"},
                                         {16 * MiB, "16.00 MB"},
                                         {1024ULL * 1024 * 1024 * 3, "3.00 GB"},
                                         {UINT64_MAX, "16.00 EB"}}) {
    EXPECT_EQ(mon::formatBytes(c.bytes), c.want) << c.bytes;
  }
}

TEST(MonitorFormat, Duration) {
  struct Case {
    int64_t ns;
    std::string want;
  };
  // Rounding can carry into the next unit: 999600 ns is 999.6 µs, which rounds to 1000 µs and is
  // written 1ms, and 999.5 ms becomes 1s in the same way. From an hour on, zero minutes and
  // seconds are still written, as in 1h0m0s.
  for (const Case& c : std::vector<Case>{{0, "0s"},
                                         {850, "850ns"},
                                         {999, "999ns"},
                                         {12345, "12µs"},
                                         {12500, "13µs"},  // halves round away from zero
                                         {999600, "1ms"},
                                         {15400000, "15ms"},
                                         {999500000, "1s"},
                                         {2400000000, "2s"},
                                         {65000000000, "1m5s"},
                                         {3723000000000, "1h2m3s"},
                                         {3600000000000, "1h0m0s"}}) {
    EXPECT_EQ(mon::formatDuration(c.ns), c.want) << c.ns;
  }
}

TEST(MonitorEvaluate, FirstTickHasNoComparisons) {
  mon::MonitorEvaluator ev;
  ev.Begin(sample(12 * MiB));
  // Huge growth and a jump in threads, but there is no previous sample yet.
  auto w = warningsOf(ev.Evaluate(sample(600 * MiB, 100)));
  // The 500MB limit looks at the sample alone, so it fires on the first tick too. It doesn't add
  // to WarningCount, and the first tick's 600 MiB isn't put in the history either.
  EXPECT_EQ(w, std::vector<std::string>{"Memory usage exceeds 500MB"});
  EXPECT_EQ(ev.WarningCount(), 0);
  EXPECT_EQ(ev.History(), std::vector<uint64_t>{12 * MiB});
}

TEST(MonitorEvaluate, ContinuousGrowthWarning) {
  mon::MonitorEvaluator ev;
  ev.Begin(sample(12 * MiB));
  EXPECT_TRUE(ev.Evaluate(sample(14 * MiB)).empty());
  EXPECT_EQ(ev.History(), std::vector<uint64_t>{12 * MiB});
  EXPECT_TRUE(ev.Evaluate(sample(16 * MiB)).empty());
  EXPECT_EQ(ev.History(), (std::vector<uint64_t>{12 * MiB, 16 * MiB}));
  // The previous sample had 16 MiB, so the rise is 14/16 = 87.5%. The history 12, 16, 30 is rising
  // and no collection ran, so the warning is given and counted.
  auto w = warningsOf(ev.Evaluate(sample(30 * MiB)));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "Memory is continuously growing (16.00 MB → 30.00 MB, +87.5%) without GC; possible leak");
  EXPECT_EQ(ev.WarningCount(), 1);
}

TEST(MonitorEvaluate, GrowthNeedsAllConditions) {
  struct Case {
    const char* name;
    double start;
    std::vector<double> ticks;  // MiB
    bool collect;               // a collection before the last tick
    bool warns;
  };
  // Growth is measured from the preceding sample, even one too small to be recorded: 9 to 14 is
  // exactly 5 MiB and stays silent, 14.01 is just over. From 16 to 24 is a ratio of exactly 1.5,
  // also silent. In the "not rising" case 20 is followed by 11, and in the "too short" case the
  // history has just 12 and 30, as the first tick's 14 isn't recorded.
  const std::vector<Case> cases = {
      {"baseline", 12, {14, 16, 30}, false, true},
      {"collection in between", 12, {14, 16, 30}, true, false},
      {"ratio exactly 1.5", 12, {14, 16, 24}, false, false},
      {"growth of exactly 5 MiB", 10, {10.5, 11, 9, 14}, false, false},
      {"growth just over 5 MiB", 10, {10.5, 11, 9, 14.01}, false, true},
      {"below 10 MiB nothing is recorded", 12, {14, 16, 6, 9.9}, false, false},
      {"history not rising", 12, {14, 20, 11, 30}, false, false},
      {"history too short", 12, {14, 30}, false, false},
  };
  for (const Case& c : cases) {
    mon::MonitorEvaluator ev;
    ev.Begin(sample(static_cast<uint64_t>(c.start * MiB)));
    std::vector<std::string> last;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      auto s = sample(static_cast<uint64_t>(c.ticks[i] * MiB));
      // The collection count changes on the last tick alone, so the final comparison is the one
      // that sees a collection in between.
      if (c.collect && i + 1 == c.ticks.size()) s.NumGC = 1;
      // Overwritten on each tick, so the earlier ticks' warnings don't affect the result.
      last = warningsOf(ev.Evaluate(s));
    }
    EXPECT_EQ(hasPrefix(last, "Memory is continuously growing"), c.warns) << c.name;
  }
}

TEST(MonitorEvaluate, HistoryKeepsFiveNewest) {
  mon::MonitorEvaluator ev;
  ev.Begin(sample(10 * MiB));
  for (uint64_t m = 11; m <= 20; ++m) ev.Evaluate(sample(m * MiB));
  // Begin records 10, the first tick's 11 is skipped, and 12 to 20 are recorded. That makes ten
  // values, of which the five newest stay, oldest first.
  EXPECT_EQ(ev.History(), (std::vector<uint64_t>{16 * MiB, 17 * MiB, 18 * MiB, 19 * MiB, 20 * MiB}));
  ev.ClearHistory();
  EXPECT_TRUE(ev.History().empty());
}

TEST(MonitorEvaluate, ThreadCountWarnings) {
  struct Case {
    int64_t prev, cur;
    std::vector<std::string> prefixes;
    int64_t counted;
  };
  // The limits are exclusive: 500 isn't high, 501 is. Above 1000 the extreme warning takes the
  // place of the high one, so 900 to 1001 gives two messages and not three. The plain high warning
  // is shown but not counted.
  const std::vector<Case> cases = {
      {10, 500, {"Thread count is increasing rapidly"}, 1},
      {480, 501, {"Thread count is high"}, 0},
      {990, 1001, {"Thread count is extremely high"}, 1},
      {900, 1001, {"Thread count is extremely high", "Thread count is increasing rapidly"}, 2},
      {100, 150, {}, 0},  // +50 is not more than 50
  };
  for (const Case& c : cases) {
    mon::MonitorEvaluator ev;
    ev.Begin(sample(MiB, c.prev));
    // Begin alone gives no previous sample, so the starting count is fed once more before the tick
    // under test.
    ev.Evaluate(sample(MiB, c.prev));
    auto w = warningsOf(ev.Evaluate(sample(MiB, c.cur)));
    // The sizes must agree before the loop below, which indexes the expected prefixes by the
    // position of the warning.
    ASSERT_EQ(w.size(), c.prefixes.size()) << c.prev << "->" << c.cur;
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].rfind(c.prefixes[i], 0), 0u) << w[i];
    // The first tick (no previous sample) of the same count: at most the level warning.
    EXPECT_EQ(ev.WarningCount(), c.counted + (c.prev > 1000 ? 1 : 0)) << c.prev << "->" << c.cur;
  }
}

TEST(MonitorEvaluate, HeapAndGcWarnings) {
  mon::MonitorEvaluator ev;
  ev.Begin(sample(MiB));
  auto s = sample(MiB);
  s.MemoryHeapSys = 0;  // never divides by zero, never warns
  s.MemoryHeapInuse = 5 * MiB;
  EXPECT_TRUE(ev.Evaluate(s).empty());

  // 91 of 100 is above 90%, and the collection count goes from 0 to 3 between samples taken
  // moments apart, so both warnings appear.
  s = sample(MiB);
  s.MemoryHeapSys = 100;
  s.MemoryHeapInuse = 91;
  s.NumGC = 3;
  auto w = warningsOf(ev.Evaluate(s));
  EXPECT_EQ(w, (std::vector<std::string>{"Heap memory usage exceeds 90%",
                                         "GC is running very frequently; possible memory pressure"}));

  // The collection count rises again, from 3 to 4, but the later timestamp keeps the frequency
  // warning away. Neither heap nor GC warnings are counted, so the total stays 0.
  s = sample(MiB);
  s.MemoryHeapSys = 100;
  s.MemoryHeapInuse = 90;  // exactly 90 is not above
  s.NumGC = 4;
  s.Timestamp += 2s;  // more than a second after the previous sample
  EXPECT_TRUE(ev.Evaluate(s).empty());
  EXPECT_EQ(ev.WarningCount(), 0);
}

TEST(MonitorEvaluate, DetailBlockEveryFifthCountedWarning) {
  mon::MonitorEvaluator ev;
  // With 2000 threads every tick gives one counted warning, the first one included, since the
  // level check needs no previous sample.
  ev.Begin(sample(MiB, 2000));
  std::vector<size_t> blocks;
  for (int i = 1; i <= 10; ++i) blocks.push_back(detailBlocks(ev.Evaluate(sample(MiB, 2000))));
  EXPECT_EQ(ev.WarningCount(), 10);
  // Blocks appear when the count reaches a multiple of 5, one for each five counted so far: one at
  // 5, two at 10.
  EXPECT_EQ(blocks, (std::vector<size_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 2}));
  // While the counter rests on a multiple of 5, every sample repeats the block.
  auto quiet = sample(MiB, 10);
  auto lines = ev.Evaluate(quiet);
  EXPECT_EQ(detailBlocks(lines), 2u);
}

TEST(MonitorDetail, BlockLines) {
  mon::RuntimeStats s;
  // tm_year counts from 1900 and tm_mon from 0, so this is 2 January 2026. mktime reads it as
  // local time and the block is expected to print the same wall clock, whatever the time zone.
  struct tm tm {};
  tm.tm_year = 2026 - 1900, tm.tm_mon = 0, tm.tm_mday = 2, tm.tm_hour = 3, tm.tm_min = 4, tm.tm_sec = 5;
  s.Timestamp = std::chrono::system_clock::from_time_t(mktime(&tm));
  s.TaskCount = 7;
  s.NumCPU = 4;
  s.MemoryAlloc = 1536;
  s.MemorySys = 10485760;
  s.MemoryHeapObjects = 42;
  s.PauseTotalNs = 15400000;
  s.MemoryMallocs = 9;
  auto lines = mon::DetailBlock(s);
  // Stops the test on a wrong length, as the lines below index up to 23.
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "[Monitor Detail] ========================================");
  EXPECT_EQ(lines[1], "[Monitor Detail] Time: 2026-01-02 03:04:05");
  EXPECT_EQ(lines[2], "[Monitor Detail] Threads: 7");
  EXPECT_EQ(lines[3], "[Monitor Detail] CPU cores: 4");
  EXPECT_EQ(lines[5], "[Monitor Detail]   Current alloc: 1.50 KB");
  EXPECT_EQ(lines[7], "[Monitor Detail]   System memory: 10.00 MB");
  EXPECT_EQ(lines[14], "[Monitor Detail]   Heap objects: 42");
  EXPECT_EQ(lines[18], "[Monitor Detail]   GC pause total: 15ms");
  EXPECT_EQ(lines[20], "[Monitor Detail]   Mallocs: 9");
  EXPECT_EQ(lines[23], lines[0]);
}

TEST(MonitorSample, ReadsTheProcess) {
  mon::RuntimeStats before = mon::GetRuntimeStats();
  EXPECT_GE(before.TaskCount, 1);
  EXPECT_GE(before.NumCPU, 1);
  EXPECT_GT(before.MemorySys, 0u);
  // The three threads stay alive until this flag is set, so the second sample is taken while they
  // all exist.
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
  mon::RuntimeStats during = mon::GetRuntimeStats();
  // Released and joined before the comparison, because destroying a std::thread that is still
  // joinable ends the process. The exact +3 also needs no other thread to start or end between the
  // two samples.
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(during.TaskCount, before.TaskCount + 3);
}

// The monitor's state belongs to the process, not to this test. Since a stopped monitor can't be
// started again, another test in the same process that starts it would change what is seen here.
TEST(MonitorLifecycle, RunsOnceOnly) {
  mon::InitWebStats();
  EXPECT_FALSE(mon::MonitorRunning());
  mon::StartMonitor(20ms);
  EXPECT_TRUE(mon::MonitorRunning());
  mon::StartMonitor(20ms);
  EXPECT_TRUE(mon::MonitorRunning());
  std::this_thread::sleep_for(60ms);  // a few ticks run
  mon::StopMonitor();
  EXPECT_FALSE(mon::MonitorRunning());
  // A second stop, with nothing running, has to return normally.
  mon::StopMonitor();
  mon::StartMonitor(20ms);  // the run-once guard keeps a stopped monitor stopped
  EXPECT_FALSE(mon::MonitorRunning());
}
