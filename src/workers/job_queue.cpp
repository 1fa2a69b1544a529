/*
 * Decides by counters alone which jobs get in and which takes the next worker. A ticket from admit
 * waits until mayStart picks it, start moves it to the running counts, and leave takes it out of
 * whichever counts it is in. The class takes no lock, so callers on several threads must serialise
 * their calls.
 */
#include "workers/job_queue.h"

#include <algorithm>

namespace tv::workers {

// Four workers give 3 costly, 2 capped costly, 2 per address and shares of 7, 5 and 3. The floors
// of 1 let a single worker still run every class, at the price of the reserve. share is at least
// 4, so the subtraction below can't wrap.
QueueLimits QueueLimits::forWorkers(size_t workers) {
  QueueLimits l;
  l.workers = std::max<size_t>(1, workers);
  l.costlyWorkers = std::max<size_t>(1, l.workers - 1);
  l.cappedCostlyWorkers = std::max<size_t>(1, l.workers > 2 ? l.workers - 2 : 1);
  l.addressShare = std::max<size_t>(1, l.workers / 2);
  l.jobsPerAccount = 2;
  // The workers' jobs and a few waiting: two of them for exempt jobs only.
  l.share = l.workers + 3;
  l.cappedShare = l.share - 2;
  l.cappedCostlyShare = l.cappedCostlyWorkers + 1;
  return l;
}

// An unknown account or address counts as 0 and so never meets a cap. find, unlike [], adds no
// entry.
size_t JobQueue::of(const std::unordered_map<std::string, size_t>& table, const std::string& key) {
  if (key.empty()) return 0;
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

// An account and an address never share a key, whatever their text.
std::string JobQueue::accountKey(const QueueJob& j) { return j.account.empty() ? "" : "u" + j.account; }
std::string JobQueue::addressKey(const QueueJob& j) { return j.address.empty() ? "" : "a" + j.address; }

void JobQueue::countKeys(const QueueJob& j, int delta, std::unordered_map<std::string, size_t>& table) {
  if (j.exempt) return;
  for (const std::string& k : {accountKey(j), addressKey(j)}) {
    if (k.empty()) continue;
    size_t& n = table[k];
    // A delta of -1 wraps in size_t and so subtracts one. Erasing at zero keeps the table to keys
    // that have jobs.
    n += delta;
    if (n == 0) table.erase(k);
  }
}

void JobQueue::countRunning(const QueueJob& j, int delta) {
  running_ += delta;
  if (!j.small) {
    runningCostly_ += delta;
    if (!j.exempt) runningCappedCostly_ += delta;
  }
  countKeys(j, delta, runningOf_);
}

bool JobQueue::eligible(const QueueJob& j) const {
  if (running_ >= limits_.workers) return false;
  if (!j.small) {
    if (runningCostly_ >= limits_.costlyWorkers) return false;
    if (!j.exempt && runningCappedCostly_ >= limits_.cappedCostlyWorkers) return false;
  }
  if (j.exempt) return true;
  // An account's second job waits even when workers are idle.
  return of(runningOf_, accountKey(j)) == 0 && of(runningOf_, addressKey(j)) < limits_.addressShare;
}

// Exempt jobs meet only the total share. With four workers a capped account may hold 2 jobs and an
// address 2 * 2 = 4.
JobQueue::Ticket JobQueue::admit(const QueueJob& job) {
  bool refuse = held_ >= limits_.share;
  if (!job.exempt && !refuse) {
    refuse = cappedHeld_ >= limits_.cappedShare || (!job.small && cappedCostlyHeld_ >= limits_.cappedCostlyShare) ||
             of(jobs_, accountKey(job)) >= limits_.jobsPerAccount ||
             of(jobs_, addressKey(job)) >= limits_.jobsPerAccount * limits_.addressShare;
  }
  if (refuse) {
    spell_.refused++;
    return 0;
  }
  if (job.small && !eligible(job) && runningCostly_ > 0) spell_.smallWaited++;
  Ticket t = nextTicket_++;
  entries_.emplace(t, Entry{job, false});
  waiting_.push_back(t);
  held_++;
  if (!job.exempt) {
    cappedHeld_++;
    if (!job.small) cappedCostlyHeld_++;
  }
  countKeys(job, 1, jobs_);
  spell_.admitted++;
  spell_.mostHeld = std::max(spell_.mostHeld, held_);
  return t;
}

// Jobs that can't run now are passed over, so they don't block later ones. One ticket wins at a
// time, and it keeps winning until it is started, leaves or the state changes.
bool JobQueue::mayStart(Ticket t) const {
  // Small jobs first, then exempt costly ones, then capped ones; each lane
  // in order of arrival, among the jobs that may run now.
  for (int lane = 0; lane < 3; lane++) {
    for (Ticket w : waiting_) {
      const QueueJob& j = entries_.at(w).job;
      int its = j.small ? 0 : j.exempt ? 1 : 2;
      if (its == lane && eligible(j)) return w == t;
    }
  }
  return false;
}

void JobQueue::start(Ticket t) {
  auto it = entries_.find(t);
  if (it == entries_.end() || it->second.running) return;
  waiting_.remove(t);
  it->second.running = true;
  countRunning(it->second.job, 1);
}

// An unknown ticket, such as one that already left, changes nothing.
std::optional<BusySpell> JobQueue::leave(Ticket t, bool refusedBusy) {
  auto it = entries_.find(t);
  if (it == entries_.end()) return std::nullopt;
  if (refusedBusy) spell_.refused++;
  const QueueJob& j = it->second.job;
  if (it->second.running) {
    countRunning(j, -1);
  } else {
    waiting_.remove(t);
  }
  held_--;
  if (!j.exempt) {
    cappedHeld_--;
    if (!j.small) cappedCostlyHeld_--;
  }
  countKeys(j, -1, jobs_);
  // j refers into this entry, so the erase must follow its last use.
  entries_.erase(it);
  if (held_ > 0) return std::nullopt;
  BusySpell s = spell_;
  // Reset before the check below, so that a quiet spell's counts don't carry over into the next.
  spell_ = BusySpell{};
  if (s.refused == 0 && s.smallWaited == 0) return std::nullopt;
  return s;
}

}  // namespace tv::workers
