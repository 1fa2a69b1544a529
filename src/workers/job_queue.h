// Who runs next: the sharing rules of a worker pool, without processes or
// threads (workers/pool.* runs them).
//
// Every job, waiting or running, holds one of the server's request threads,
// so together they may hold only a bounded share of them; past it a job is
// refused as busy at once. Inside the share:
// - small jobs (the caller's size class) may use every worker and are taken
//   before costly ones; costly ones always leave one worker to them, and
//   capped costly ones one more to exempt ones, so a small job never waits
//   behind others' costly jobs;
// - a capped job's account runs one job at a time and may have a few
//   waiting; a client address (colleagues behind one router; an IPv6 client
//   by its /64) runs up to half the workers;
// - exempt jobs skip the account and address caps and keep a part of the
//   share that capped ones cannot take: their caller bounds them otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace tv::workers {

// What the queue knows of a job.
struct QueueJob {
  std::string account;  // fairness keys; empty when unknown
  std::string address;
  bool exempt = false;  // skips the account and address caps
  bool small = false;   // in the small size class
};

struct QueueLimits {
  size_t workers = 4;
  size_t costlyWorkers = 3;        // workers costly jobs may hold together
  size_t cappedCostlyWorkers = 2;  // of those, capped costly jobs
  size_t addressShare = 2;         // running jobs per client address
  size_t jobsPerAccount = 2;       // waiting or running, per account (per address: times addressShare)
  size_t share = 7;                // waiting or running jobs at once: the request threads they hold
  size_t cappedShare = 5;          // of those, capped jobs
  size_t cappedCostlyShare = 3;    // of those, capped costly jobs
  // The limits for a pool of `workers` processes.
  static QueueLimits forWorkers(size_t workers);
};

// What a spell of jobs (from the first one to the moment none is left)
// looked like, once it was more than the workers could take at once.
struct BusySpell {
  size_t admitted = 0;
  size_t refused = 0;      // refused as busy at once, past a share or a cap
  size_t mostHeld = 0;     // most jobs waiting or running at once
  size_t smallWaited = 0;  // small jobs that found no worker for them while costly ones ran
};

class JobQueue {
 public:
  using Ticket = uint64_t;  // 0: refused

  explicit JobQueue(QueueLimits limits) : limits_(limits) {}

  // Admits a job to wait for its turn, or refuses it (0) as busy.
  Ticket admit(const QueueJob& job);
  // True when the waiting job t is the one that takes the next worker.
  bool mayStart(Ticket t) const;
  // The job t (for which mayStart was true) now runs.
  void start(Ticket t);
  // The job t ends (running) or gives up (waiting); refusedBusy when it
  // was refused as busy after all (its wait ran out, its worker died).
  // Returns the spell's summary when this was the last job of a spell in
  // which some were refused or small ones waited.
  std::optional<BusySpell> leave(Ticket t, bool refusedBusy = false);

  const QueueLimits& limits() const { return limits_; }
  size_t held() const { return held_; }
  size_t running() const { return running_; }

 private:
  struct Entry {
    QueueJob job;
    bool running = false;
  };
  bool eligible(const QueueJob& j) const;
  void countKeys(const QueueJob& j, int delta, std::unordered_map<std::string, size_t>& table);
  static std::string accountKey(const QueueJob& j);
  static std::string addressKey(const QueueJob& j);
  static size_t of(const std::unordered_map<std::string, size_t>& table, const std::string& key);
  void countRunning(const QueueJob& j, int delta);

  QueueLimits limits_;
  Ticket nextTicket_ = 1;
  std::unordered_map<Ticket, Entry> entries_;
  std::list<Ticket> waiting_;                          // in order of arrival
  std::unordered_map<std::string, size_t> jobs_;       // capped jobs waiting or running, per key
  std::unordered_map<std::string, size_t> runningOf_;  // capped running jobs, per key
  size_t held_ = 0, cappedHeld_ = 0, cappedCostlyHeld_ = 0;
  size_t running_ = 0, runningCostly_ = 0, runningCappedCostly_ = 0;
  BusySpell spell_;
};

}  // namespace tv::workers
