// The debug runtime monitor: samples the process's memory and thread counters
// at a fixed interval and logs warnings that suggest a leak or memory pressure,
// with a detailed block of all numbers now and then.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tv::monitor {

// One sample. On this platform the counters come from the kernel (threads,
// resident memory) and the C allocator (mallinfo2); counters the platform does
// not keep (collector cycles and pauses, pointer lookups, allocation counts)
// stay 0, which keeps the warnings that depend on them silent.
struct RuntimeStats {
  std::chrono::system_clock::time_point Timestamp{};
  int64_t TaskCount = 1;     // live threads of the process
  uint64_t MemoryAlloc = 0;  // heap bytes in use
  uint64_t MemoryTotalAlloc = 0;
  uint64_t MemorySys = 0;  // resident set size
  uint64_t MemoryLookups = 0;
  uint64_t MemoryMallocs = 0;
  uint64_t MemoryFrees = 0;
  uint64_t MemoryHeapAlloc = 0;  // heap bytes in use
  uint64_t MemoryHeapSys = 0;    // heap bytes obtained from the system
  uint64_t MemoryHeapIdle = 0;   // free bytes held by the allocator
  uint64_t MemoryHeapInuse = 0;
  uint64_t MemoryHeapReleased = 0;
  uint64_t MemoryHeapObjects = 0;
  uint32_t NumGC = 0;
  uint64_t LastGC = 0;
  uint64_t NextGC = 0;
  uint64_t PauseTotalNs = 0;
  int NumCPU = 1;  // processors this process may run on
};

RuntimeStats GetRuntimeStats();

// Resets the web-statistics record.
void InitWebStats();
// The first call starts the monitor task; every later call does nothing, also
// after StopMonitor.
void StartMonitor(std::chrono::milliseconds interval);
void StopMonitor();
bool MonitorRunning();

// "512 B", "1.50 KB", "10.00 MB", ... (powers of 1024).
std::string formatBytes(uint64_t bytes);
// Nanoseconds rounded by magnitude and written compactly: 850ns, 12µs, 15ms,
// 2s, 1m5s, 1h2m3s; zero is 0s.
std::string formatDuration(int64_t ns);

// The detailed block of one sample, one log line per entry.
std::vector<std::string> DetailBlock(const RuntimeStats& s);

// The state of one monitor task: the previous sample, the warning counter
// (only grows) and the recent heap sizes.
class MonitorEvaluator {
 public:
  // Seeds the history with the first sample; there is no previous sample yet.
  void Begin(const RuntimeStats& first);
  // Evaluates one tick's sample and returns the log lines to write, in order
  // (warnings as "[Monitor Warning] ...", then any detailed blocks).
  std::vector<std::string> Evaluate(const RuntimeStats& sample);
  int64_t WarningCount() const { return warnings_; }
  std::vector<uint64_t> History() const;
  void ClearHistory();

 private:
  mutable std::shared_mutex historyMutex_;
  std::deque<uint64_t> history_;
  std::optional<RuntimeStats> prev_;
  int64_t warnings_ = 0;
};

}  // namespace tv::monitor
