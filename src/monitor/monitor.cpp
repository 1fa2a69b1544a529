/*
 * Samples the process's thread and memory counters, compares each sample with the one before and
 * logs lines when the numbers suggest a leak or pressure. StartMonitor launches one detached
 * thread that seeds a MonitorEvaluator, then takes a sample per interval and writes what Evaluate
 * returns, until StopMonitor closes the shared stop signal. The evaluator carries the previous
 * sample, a warning counter and a short heap history from tick to tick. The formatting helpers
 * turn byte counts and nanoseconds into the text used in warnings and detail blocks.
 */
#include "monitor/monitor.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/localtime.h"
#include "base/log.h"

namespace tv::monitor {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kHistoryMax = 5;

// Reads "Threads:" and "VmRSS:" from /proc/self/status.
void readProcStatus(int64_t& threads, uint64_t& rssBytes) {
  // If the file cannot be opened the loop never runs and both outputs keep the values the caller
  // gave them.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      // The offset 8 is the length of "Threads:"; strtoll skips the blanks that follow and stops
      // at the first non-digit.
      threads = std::strtoll(line.c_str() + 8, nullptr, 10);
    } else if (line.rfind("VmRSS:", 0) == 0) {
      rssBytes = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;  // reported in kB
    }
  }
}

// The affinity mask comes first because it can be narrower than the machine: a process pinned to 2
// of 16 processors reports 2. The online count is the fallback, and 1 the last resort, so the
// result is never below 1.
int usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

RuntimeStats GetRuntimeStats() {
  RuntimeStats s;
  s.Timestamp = std::chrono::system_clock::now();
  int64_t threads = 0;
  readProcStatus(threads, s.MemorySys);
  // A count of 0 means the status file gave none; the calling thread exists in any case, hence 1.
  s.TaskCount = threads > 0 ? threads : 1;

  struct mallinfo2 mi = mallinfo2();
  const uint64_t inUse = mi.uordblks + mi.hblkhd;  // arena chunks plus mmapped chunks
  s.MemoryAlloc = inUse;
  s.MemoryHeapAlloc = inUse;
  s.MemoryHeapInuse = inUse;
  s.MemoryHeapSys = mi.arena + mi.hblkhd;
  s.MemoryHeapIdle = mi.fordblks;
  s.NumCPU = usableCPUs();
  return s;
}

// Finds the largest power of 1024 not above b and divides by it once, in floating point. For
// 10485760, n starts at 10240, one pass makes div 1048576 and exp 1, n becomes 10 and the loop
// ends: "10.00 MB". The largest 64-bit value stops at exp 5, the last letter of the unit string.
std::string formatBytes(uint64_t b) {
  constexpr uint64_t unit = 1024;
  if (b < unit) return fmt::format("{} B", b);
  uint64_t div = unit;
  int exp = 0;
  for (uint64_t n = b / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return fmt::format("{:.2f} {}B", static_cast<double>(b) / static_cast<double>(div), "KMGTPE"[exp]);
}

namespace {

// Rounds d to a multiple of m, halves away from zero.
int64_t roundTo(int64_t d, int64_t m) {
  // The remainder takes the sign of d, so the negative branch flips it before comparing. With d =
  // -1500 and m = 1000, r becomes 500, twice that is not below 1000, and the result is -2000.
  int64_t r = d % m;
  if (d < 0) {
    r = -r;
    return r + r < m ? d + r : d - (m - r);
  }
  return r + r < m ? d - r : d + (m - r);
}

// "whole" followed by the fraction digits without trailing zeros.
std::string withFraction(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // Padding to the full digit count keeps leading zeros of the fraction: v = 1050 with 3 digits
    // gives "050", trimmed to "05", so the text is "1.05" and not "1.5".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// The compact duration text: units below a second carry a fraction, longer
// spans lead with hours and minutes.
std::string durationText(int64_t d) {
  if (d == 0) return "0s";
  std::string sign = d < 0 ? "-" : "";
  // Adding 1 before negating keeps the smallest int64_t from overflowing, as its magnitude does
  // not fit the signed type.
  uint64_t u = d < 0 ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + withFraction(u, 3) + "µs";
  if (u < 1000000000) return sign + withFraction(u, 6) + "ms";
  // Only the part below one minute goes into the seconds text; 65000000000 gives "5s" here and 1
  // minute below, so "1m5s".
  std::string secs = withFraction(u % 60000000000ULL, 9) + "s";
  uint64_t mins = u / 60000000000ULL;
  if (mins == 0) return sign + secs;
  uint64_t hours = mins / 60;
  mins %= 60;
  // Once there are hours the minutes are written even when zero: 3600 seconds read "1h0m0s".
  if (hours == 0) return sign + std::to_string(mins) + "m" + secs;
  return sign + std::to_string(hours) + "h" + std::to_string(mins) + "m" + secs;
}

}  // namespace

// Picks the rounding step from the magnitude, so the text shows whole units. Rounding may carry
// into the next unit: 999600 ns rounds to 1000000 and prints as "1ms", and 1.5 s becomes "2s".
std::string formatDuration(int64_t ns) {
  const int64_t a = ns < 0 ? -ns : ns;
  int64_t d = ns;
  if (a < 1000) {
    d = ns;
  } else if (a < 1000000) {
    d = roundTo(ns, 1000);
  } else if (a >= 1000000000) {
    d = roundTo(ns, 1000000000);
  } else {
    d = roundTo(ns, 1000000);
  }
  return durationText(d);
}

std::vector<std::string> DetailBlock(const RuntimeStats& s) {
  const std::string when = formatLocalTime(std::chrono::system_clock::to_time_t(s.Timestamp), "%Y-%m-%d %H:%M:%S");
  const std::string p = "[Monitor Detail] ";
  return {
      p + "========================================",
      p + "Time: " + when,
      p + fmt::format("Threads: {}", s.TaskCount),
      p + fmt::format("CPU cores: {}", s.NumCPU),
      p + "Memory:",
      p + "  Current alloc: " + formatBytes(s.MemoryAlloc),
      p + "  Total alloc: " + formatBytes(s.MemoryTotalAlloc),
      p + "  System memory: " + formatBytes(s.MemorySys),
      p + "Heap memory:",
      p + "  Heap alloc: " + formatBytes(s.MemoryHeapAlloc),
      p + "  Heap sys: " + formatBytes(s.MemoryHeapSys),
      p + "  Heap idle: " + formatBytes(s.MemoryHeapIdle),
      p + "  Heap in use: " + formatBytes(s.MemoryHeapInuse),
      p + "  Heap released: " + formatBytes(s.MemoryHeapReleased),
      p + fmt::format("  Heap objects: {}", s.MemoryHeapObjects),
      p + "GC:",
      p + fmt::format("  GC count: {}", s.NumGC),
      p + "  Next GC threshold: " + formatBytes(s.NextGC),
      p + "  GC pause total: " + formatDuration(static_cast<int64_t>(s.PauseTotalNs)),
      p + "Allocation:",
      p + fmt::format("  Mallocs: {}", s.MemoryMallocs),
      p + fmt::format("  Frees: {}", s.MemoryFrees),
      p + fmt::format("  Pointer lookups: {}", s.MemoryLookups),
      p + "========================================",
  };
}

// ---- evaluation ----

void MonitorEvaluator::Begin(const RuntimeStats& first) {
  // Replaces any old history with one entry. The previous sample is not set here, so the first
  // Evaluate on a new evaluator skips the comparisons between samples.
  std::unique_lock lock(historyMutex_);
  history_.assign(1, first.MemoryAlloc);
}

std::vector<uint64_t> MonitorEvaluator::History() const {
  std::shared_lock lock(historyMutex_);
  return {history_.begin(), history_.end()};
}

void MonitorEvaluator::ClearHistory() {
  std::unique_lock lock(historyMutex_);
  history_.clear();
}

std::vector<std::string> MonitorEvaluator::Evaluate(const RuntimeStats& s) {
  std::vector<std::string> warnings;

  // Only the level above 1000 raises the warning counter; 501 to 1000 threads produce a line but
  // do not count.
  if (s.TaskCount > 1000) {
    warnings.push_back(fmt::format("Thread count is extremely high ({}); possible thread leak", s.TaskCount));
    ++warnings_;
  } else if (s.TaskCount > 500) {
    warnings.push_back(fmt::format("Thread count is high ({}); please monitor", s.TaskCount));
  }

  if (prev_) {
    const RuntimeStats& prev = *prev_;
    // Samples under 10 MiB are not recorded, so neighbours in the history need not come from
    // consecutive ticks.
    if (s.MemoryAlloc >= 10 * kMiB) {
      {
        std::unique_lock lock(historyMutex_);
        history_.push_back(s.MemoryAlloc);
        if (history_.size() > kHistoryMax) history_.pop_front();
      }
      const double ratio = static_cast<double>(s.MemoryAlloc) / static_cast<double>(prev.MemoryAlloc);
      // The first comparison protects the unsigned subtraction, which would wrap to a huge number
      // if the heap had shrunk. Growth from 20 to 32 MiB passes both tests (ratio 1.6, 12 MiB
      // more); 6 to 10.5 MiB has ratio 1.75 but gains only 4.5 MiB and fails.
      const bool grewEnough = s.MemoryAlloc > prev.MemoryAlloc && s.MemoryAlloc - prev.MemoryAlloc > 5 * kMiB;
      if (ratio > 1.5 && s.NumGC == prev.NumGC && grewEnough) {
        bool rising = false;
        {
          std::shared_lock lock(historyMutex_);
          // The current sample is already the last entry. At least three entries are needed and
          // each must exceed the one before it: 12, 20, 32 MiB count as rising, 12, 20, 20 do not.
          if (history_.size() >= 3) {
            rising = true;
            for (size_t i = 1; i < history_.size(); ++i) {
              if (history_[i] <= history_[i - 1]) rising = false;
            }
          }
        }
        if (rising) {
          warnings.push_back(fmt::format("Memory is continuously growing ({} → {}, +{:.1f}%) without GC; possible leak",
                                         formatBytes(prev.MemoryAlloc), formatBytes(s.MemoryAlloc), (ratio - 1) * 100));
          ++warnings_;
        }
      }
    }
    // Both counts are signed, so a drop gives a negative difference and no warning.
    if (s.TaskCount - prev.TaskCount > 50) {
      warnings.push_back(fmt::format("Thread count is increasing rapidly ({} → {}); possible thread leak",
                                     prev.TaskCount, s.TaskCount));
      ++warnings_;
    }
  }

  if (s.MemoryAlloc > 500 * kMiB) warnings.emplace_back("Memory usage exceeds 500MB");
  // The zero check keeps a sample without heap figures out of the division.
  if (s.MemoryHeapSys != 0 &&
      static_cast<double>(s.MemoryHeapInuse) / static_cast<double>(s.MemoryHeapSys) * 100 > 90) {
    warnings.emplace_back("Heap memory usage exceeds 90%");
  }
  if (prev_ && s.NumGC > prev_->NumGC && s.Timestamp - prev_->Timestamp < std::chrono::seconds(1)) {
    warnings.emplace_back("GC is running very frequently; possible memory pressure");
  }

  std::vector<std::string> lines;
  for (const std::string& w : warnings) lines.push_back("[Monitor Warning] " + w);
  if (warnings_ > 0 && warnings_ % 10 == 0) {
    auto block = DetailBlock(s);
    lines.insert(lines.end(), block.begin(), block.end());
  }
  if (warnings_ > 0 && warnings_ % 5 == 0) {
    auto block = DetailBlock(s);
    lines.insert(lines.end(), block.begin(), block.end());
  }
  // Must stay after the comparisons, otherwise the sample would be compared with itself.
  prev_ = s;
  return lines;
}

// ---- the process-wide monitor ----

namespace {

// Owned jointly by the monitor state and the running thread, so it outlives StopMonitor dropping
// its reference while the thread is still waking up.
struct StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
};

// The mutex guards running and stop. The evaluator locks its own history, because StopMonitor
// clears that from another thread; its previous sample and counter are touched only by the monitor
// thread.
struct MonitorState {
  std::shared_mutex mu;
  bool running = false;
  std::shared_ptr<StopSignal> stop;
  MonitorEvaluator evaluator;
};

// Never destroyed: the task may still be waking up while the process exits.
MonitorState& state() {
  static MonitorState* s = new MonitorState();
  return *s;
}

std::once_flag startOnce;

struct WebStats {
  std::mutex mu;
  std::map<std::string, int64_t> requests;
  std::map<std::string, int64_t> statuses;
  std::chrono::system_clock::time_point start{};
};

WebStats& webStats() {
  static WebStats* w = new WebStats();
  return *w;
}

void runMonitor(std::chrono::milliseconds interval, std::shared_ptr<StopSignal> stop) {
  MonitorEvaluator& eval = state().evaluator;
  eval.Begin(GetRuntimeStats());
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock lock(stop->mu);
      // Returns true only when closed is set and false at the deadline. The predicate is tested
      // before sleeping too, so a stop signalled earlier is not missed.
      if (stop->cv.wait_until(lock, next, [&] { return stop->closed; })) return;
    }
    // Advancing from the old deadline, not from the present time, keeps the work of a tick from
    // shifting the schedule.
    next += interval;
    for (const std::string& line : eval.Evaluate(GetRuntimeStats())) log::line(line);
  }
}

}  // namespace

void InitWebStats() {
  WebStats& w = webStats();
  std::lock_guard lock(w.mu);
  w.requests.clear();
  w.statuses.clear();
  w.start = std::chrono::system_clock::now();
}

void StartMonitor(std::chrono::milliseconds interval) {
  std::call_once(startOnce, [interval] {
    // The once flag is spent even when this returns early, so a first call with a zero or negative
    // interval rules out a later start.
    if (interval <= std::chrono::milliseconds::zero()) return;
    std::shared_ptr<StopSignal> stop;
    {
      std::unique_lock lock(state().mu);
      if (state().running) return;
      state().running = true;
      state().stop = std::make_shared<StopSignal>();
      stop = state().stop;
    }
    // Nobody joins the thread; it holds its own copy of the signal, which is its only way to learn
    // that it should end.
    std::thread(runMonitor, interval, stop).detach();
  });
}

void StopMonitor() {
  std::shared_ptr<StopSignal> stop;
  {
    std::unique_lock lock(state().mu);
    if (!state().running) return;
    // Taking the pointer out and clearing running under one lock means that of several callers
    // only one goes on to signal.
    stop = std::move(state().stop);
    state().running = false;
  }
  // The signal and the history have locks of their own; neither is taken
  // while the monitor lock is held.
  {
    std::lock_guard sl(stop->mu);
    // Set under the signal's mutex, so the change cannot fall between the thread's test of closed
    // and its going to sleep, where the notification would be lost.
    stop->closed = true;
  }
  stop->cv.notify_all();
  state().evaluator.ClearHistory();
}

// Tells whether a stop was requested, not whether the thread has ended: it turns false before the
// thread is signalled.
bool MonitorRunning() {
  std::shared_lock lock(state().mu);
  return state().running;
}

}  // namespace tv::monitor
