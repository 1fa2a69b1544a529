// Who converts next: the sharing rules of the render workers, without
// processes or threads (docs/render_workers.* runs them).
//
// Every conversion, waiting or running, holds one of the server's request
// threads, so together they may hold only a bounded share of them; past it a
// conversion is refused as busy at once. Inside the share:
// - small sources (below kSmallRenderSource) may use every worker and are
//   taken before costly ones; costly ones always leave one worker to them, and
//   writers' costly ones one more to readers, so a small preview or save never
//   waits behind others' costly jobs;
// - a writer's account runs one conversion at a time and may have a few
//   waiting; a client address (colleagues behind one router; an IPv6 client
//   by its /64) runs up to half the workers;
// - readers' conversions of stored documents (page views) skip the account
//   and address caps and keep a part of the share that writers cannot take:
//   they are bounded by one per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace tv::docs {

// A source below this many bytes converts in the small lane: whatever its
// shape, it converts in a small fraction of the base budget.
inline constexpr size_t kSmallRenderSource = size_t{16} << 10;

struct RenderJob {
  std::string account;  // fairness keys; empty when unknown
  std::string address;
  bool reader = false;  // a reader's conversion of a stored document
  bool small = false;   // a source below kSmallRenderSource
};

struct RenderQueueLimits {
  size_t workers = 4;
  size_t costlyWorkers = 3;        // workers costly jobs may hold together
  size_t writerCostlyWorkers = 2;  // of those, writers' costly jobs
  size_t addressShare = 2;         // running jobs per client address
  size_t jobsPerAccount = 2;       // waiting or running, per account (per address: times addressShare)
  size_t share = 7;                // waiting or running jobs at once: the request threads they hold
  size_t writerShare = 5;          // of those, writers' jobs
  size_t writerCostlyShare = 3;    // of those, writers' costly jobs
  // The limits for a pool of `workers` processes.
  static RenderQueueLimits forWorkers(size_t workers);
};

// What a spell of conversions (from the first one to the moment none is
// left) looked like, once it was more than the workers could take at once.
struct RenderSpell {
  size_t admitted = 0;
  size_t refused = 0;      // refused as busy at once, past a share or a cap
  size_t mostHeld = 0;     // most jobs waiting or running at once
  size_t smallWaited = 0;  // small jobs that found no worker for them while costly ones ran
};

class RenderQueue {
 public:
  using Ticket = uint64_t;  // 0: refused

  explicit RenderQueue(RenderQueueLimits limits) : limits_(limits) {}

  // Admits a job to wait for its turn, or refuses it (0) as busy.
  Ticket admit(const RenderJob& job);
  // True when the waiting job t is the one that takes the next worker.
  bool mayStart(Ticket t) const;
  // The job t (for which mayStart was true) now runs.
  void start(Ticket t);
  // The job t ends (running) or gives up (waiting); refusedBusy when it
  // was refused as busy after all (its wait ran out, its worker died).
  // Returns the spell's summary when this was the last job of a spell in
  // which some were refused or small ones waited.
  std::optional<RenderSpell> leave(Ticket t, bool refusedBusy = false);

  const RenderQueueLimits& limits() const { return limits_; }
  size_t held() const { return held_; }
  size_t running() const { return running_; }

 private:
  struct Entry {
    RenderJob job;
    bool running = false;
  };
  bool eligible(const RenderJob& j) const;
  void countKeys(const RenderJob& j, int delta, std::unordered_map<std::string, size_t>& table);
  static std::string accountKey(const RenderJob& j);
  static std::string addressKey(const RenderJob& j);
  static size_t of(const std::unordered_map<std::string, size_t>& table, const std::string& key);
  void countRunning(const RenderJob& j, int delta);

  RenderQueueLimits limits_;
  Ticket nextTicket_ = 1;
  std::unordered_map<Ticket, Entry> entries_;
  std::list<Ticket> waiting_;  // in order of arrival
  std::unordered_map<std::string, size_t> jobs_;     // writers' jobs waiting or running, per key
  std::unordered_map<std::string, size_t> runningOf_;  // writers' running jobs, per key
  size_t held_ = 0, writersHeld_ = 0, writerCostlyHeld_ = 0;
  size_t running_ = 0, runningCostly_ = 0, runningWriterCostly_ = 0;
  RenderSpell spell_;
};

}  // namespace tv::docs
