// A bounded table of kept answers (pages, page parts, sessions) read by many
// threads and added to on the fly. It is split into shards by key, each one
// an immutable map behind a pointer: a reader takes its shard's pointer and
// never waits for a writer, and adding an entry copies only its own shard,
// so that a flood of new keys neither copies the whole table per entry nor
// makes every writer wait for one lock.
//
// The byte bound is the whole table's, counted over every shard: the sum of
// the weights of all entries never exceeds it, and an entry that alone
// weighs more than maxBytes / kLargestShare is not kept at all. The entry
// bound is spread over the shards (each keeps maxEntries / kShards).
// Entries that are no longer usable are dropped from the shard an entry is
// added to, and at most once per kSweepInterval from every shard.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace tv {

// V is a shared pointer to an immutable entry.
template <typename V>
class KeptShards {
 public:
  static constexpr size_t kShards = 16;
  // An entry heavier than this share of the byte bound is not kept.
  static constexpr size_t kLargestShare = 8;
  static constexpr std::chrono::seconds kSweepInterval{1};

  KeptShards(size_t maxEntries, size_t maxBytes)
      : maxEntries_(std::max<size_t>(2, maxEntries / kShards)), maxBytes_(std::max<size_t>(1, maxBytes)) {}

  // The entry under key; null when there is none.
  V find(const std::string& key) const {
    auto table = shard(key).read();
    if (!table) return V{};
    auto it = table->find(key);
    return it == table->end() ? V{} : it->second.value;
  }

  // False when nothing was added since the last clear(): a hint that spares
  // a reader building a key (an addition racing a clear may be missed).
  bool mayHold() const { return any_.load(std::memory_order_relaxed); }

  // The weight of every entry kept now, and the bounds.
  size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  size_t maxBytes() const { return maxBytes_; }
  size_t largestEntry() const { return std::max<size_t>(1, maxBytes_ / kLargestShare); }

  // Keeps v under key, unless usable(v) no longer holds when it is added or
  // weight(v) exceeds largestEntry() (then an older entry under key goes).
  // Of the shard's other entries only the usable ones are carried over,
  // newest first, within the entry bound; when the table's bytes would pass
  // the byte bound, the oldest entries go, of this shard first, then of the
  // others. usable must hold for any entry of the table.
  template <typename Usable, typename Weight>
  void put(const std::string& key, const V& v, Usable&& usable, Weight&& weight) {
    size_t w = weight(v);
    Shard& s = shard(key);
    if (w > largestEntry()) {
      erase(s, key);
      return;
    }
    any_.store(true, std::memory_order_relaxed);
    for (int round = 0; round < 2; round++) {
      size_t missing = 0;
      {
        std::lock_guard lock(s.writeMu);
        if (!usable(v)) return;
        std::vector<const typename Table::value_type*> keep = usableOf(s, usable, &key);
        // The newest first; the count bound leaves room for the new entry.
        std::sort(keep.begin(), keep.end(), [](auto* a, auto* b) { return a->second.seq > b->second.seq; });
        if (keep.size() + 1 > maxEntries_) keep.resize(maxEntries_ - 1);
        size_t kept = 0;
        for (auto* e : keep) kept += e->second.bytes;
        bool fits = account(s, kept + w);
        while (!fits && !keep.empty()) {
          kept -= keep.back()->second.bytes;
          keep.pop_back();
          fits = account(s, kept + w);
        }
        if (!fits) account(s, kept);  // lowering always succeeds
        auto next = std::make_shared<Table>();
        for (auto* e : keep) next->emplace(e->first, e->second);
        if (fits) next->insert_or_assign(key, Slot{v, w, seq_.fetch_add(1, std::memory_order_relaxed)});
        else missing = w - std::min(w, maxBytes_ - std::min(maxBytes_, bytes()));
        s.publish(std::move(next));
        if (fits) break;
      }
      // The other shards hold the bytes: their oldest entries make room.
      if (round == 0) evictElsewhere(s, std::max<size_t>(missing, 1), usable);
    }
    sweepIfDue(s, usable);
  }

  // Drops every entry; an addition that began before cannot publish what
  // it read.
  void clear() {
    any_.store(false, std::memory_order_relaxed);
    for (auto& s : shards_) {
      std::lock_guard lock(s.writeMu);
      account(s, 0);
      s.publish(nullptr);
    }
  }

 private:
  struct Slot {
    V value;
    size_t bytes = 0;
    uint64_t seq = 0;  // order of addition, for dropping the oldest first
  };
  using Table = std::unordered_map<std::string, Slot>;
  struct Shard {
    mutable std::shared_mutex mu;  // guards only the pointer
    std::shared_ptr<const Table> table;
    std::mutex writeMu;  // serialises the shard's writers
    size_t bytes = 0;    // the weight of table's entries (under writeMu)
    std::shared_ptr<const Table> read() const {
      std::shared_lock lock(mu);
      return table;
    }
    void publish(std::shared_ptr<const Table> next) {
      std::unique_lock lock(mu);
      table.swap(next);
      // The old table is released outside the lock (next holds it).
      lock.unlock();
    }
  };

  // Sets the shard's bytes to n when the table's total stays within the
  // bound (always when n is not more than now). Under s.writeMu.
  bool account(Shard& s, size_t n) {
    if (n <= s.bytes) {
      bytes_.fetch_sub(s.bytes - n, std::memory_order_relaxed);
      s.bytes = n;
      return true;
    }
    size_t add = n - s.bytes;
    size_t cur = bytes_.load(std::memory_order_relaxed);
    while (cur + add <= maxBytes_)
      if (bytes_.compare_exchange_weak(cur, cur + add, std::memory_order_relaxed)) {
        s.bytes = n;
        return true;
      }
    return false;
  }

  // The shard's usable entries, but the one under skip. Under s.writeMu.
  template <typename Usable>
  std::vector<const typename Table::value_type*> usableOf(const Shard& s, Usable& usable, const std::string* skip) {
    std::vector<const typename Table::value_type*> out;
    if (s.table)
      for (const auto& e : *s.table)
        if ((!skip || e.first != *skip) && usable(e.second.value)) out.push_back(&e);
    return out;
  }

  // Rewrites the shard with only its usable entries, dropping the oldest
  // until at least need bytes are freed; returns the bytes freed.
  template <typename Usable>
  size_t trim(Shard& s, Usable& usable, size_t need) {
    std::lock_guard lock(s.writeMu);
    if (!s.table || s.table->empty()) return 0;
    std::vector<const typename Table::value_type*> keep = usableOf(s, usable, nullptr);
    size_t kept = 0;
    for (auto* e : keep) kept += e->second.bytes;
    if (s.bytes - kept < need) {
      std::sort(keep.begin(), keep.end(), [](auto* a, auto* b) { return a->second.seq > b->second.seq; });
      while (!keep.empty() && s.bytes - kept < need) {
        kept -= keep.back()->second.bytes;
        keep.pop_back();
      }
    }
    if (keep.size() == s.table->size()) return 0;
    size_t freed = s.bytes - kept;
    auto next = std::make_shared<Table>();
    for (auto* e : keep) next->emplace(e->first, e->second);
    account(s, kept);
    s.publish(std::move(next));
    return freed;
  }

  template <typename Usable>
  void evictElsewhere(const Shard& own, size_t need, Usable& usable) {
    size_t start = evictFrom_.fetch_add(1, std::memory_order_relaxed);
    size_t freed = 0;
    for (size_t i = 0; i < kShards && freed < need; i++) {
      Shard& s = shards_[(start + i) % kShards];
      if (&s != &own) freed += trim(s, usable, need - freed);
    }
  }

  // At most once per kSweepInterval: every other shard loses the entries
  // that are no longer usable.
  template <typename Usable>
  void sweepIfDue(const Shard& own, Usable& usable) {
    int64_t now = clock::steadyNow().time_since_epoch() / std::chrono::milliseconds(1);
    int64_t due = nextSweep_.load(std::memory_order_relaxed);
    if (now < due) return;
    int64_t next = now + std::chrono::milliseconds(kSweepInterval).count();
    if (!nextSweep_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
    for (Shard& s : shards_)
      if (&s != &own) trim(s, usable, 0);
  }

  void erase(Shard& s, const std::string& key) {
    std::lock_guard lock(s.writeMu);
    if (!s.table) return;
    auto it = s.table->find(key);
    if (it == s.table->end()) return;
    auto next = std::make_shared<Table>(*s.table);
    next->erase(key);
    account(s, s.bytes - it->second.bytes);
    s.publish(std::move(next));
  }

  Shard& shard(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }
  const Shard& shard(const std::string& key) const { return shards_[std::hash<std::string>{}(key) % kShards]; }

  size_t maxEntries_, maxBytes_;
  std::atomic<bool> any_{false};
  std::atomic<size_t> bytes_{0};
  std::atomic<uint64_t> seq_{0};
  std::atomic<size_t> evictFrom_{0};
  std::atomic<int64_t> nextSweep_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace tv
