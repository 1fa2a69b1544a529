// A value shared by many readers and replaced by writers: the one shape of
// every process-wide cache. Readers take a snapshot (a shared_ptr that stays
// valid while they hold it); writers are serialised, and each publication
// carries a version so that a slower writer can never replace a newer value
// with an older one. Building the new value (queries, file reads) happens
// outside any lock: only the pointer swap is guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tv {

template <typename T>
class Published {
 public:
  using Ptr = std::shared_ptr<const T>;

  Published() = default;
  explicit Published(Ptr initial) : value_(std::move(initial)) {}

  // The current value (nullptr before the first publication).
  Ptr snapshot() const {
    std::shared_lock lock(mu_);
    return value_;
  }

  // A ticket taken before a writer starts building its value: publish() with
  // it is refused once a value built from a later ticket has been published.
  uint64_t begin() {
    std::lock_guard lock(writeMu_);
    return ++nextTicket_;
  }

  // Publishes next unless a writer that began later already published.
  // Returns whether next is now the current value.
  bool publish(Ptr next, uint64_t ticket) {
    std::unique_lock lock(mu_);
    if (ticket < publishedTicket_) return false;
    publishedTicket_ = ticket;
    value_ = std::move(next);
    return true;
  }

  // Publishes unconditionally (a writer that needs no ordering).
  void publish(Ptr next) { publish(std::move(next), begin()); }

  // Whether a value built from a later ticket than this one has been
  // published (publish() with this ticket would be refused). A writer that
  // must do more than swap the pointer (write a file first) checks this
  // under its own lock before it commits.
  bool superseded(uint64_t ticket) const {
    std::shared_lock lock(mu_);
    return ticket < publishedTicket_;
  }

  // Read-modify-write under the writer lock: f gets the current value and
  // returns the next one (or nullptr to keep the current). Writers through
  // update() never lose each other's changes, and a ticketed publication
  // that lands while f runs makes f run again on the newer value. f must not
  // block for long.
  template <typename F>
  Ptr update(F&& f) {
    std::lock_guard wlock(updateMu_);
    while (true) {
      uint64_t ticket = begin();
      Ptr cur = snapshot();
      Ptr next = f(cur);
      if (!next) return cur;
      if (publish(next, ticket)) return next;
    }
  }

  // Marks every value built from a ticket taken before now as stale: a
  // writer that began earlier can no longer publish (used by invalidation).
  void invalidate(Ptr empty = nullptr) { publish(std::move(empty), begin()); }

 private:
  mutable std::shared_mutex mu_;
  std::mutex writeMu_;
  std::mutex updateMu_;
  Ptr value_;
  uint64_t nextTicket_ = 0;
  uint64_t publishedTicket_ = 0;
};

}  // namespace tv
