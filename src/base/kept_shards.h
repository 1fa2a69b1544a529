// A bounded table of kept answers (pages, page parts, sessions) read by many
// threads and added to on the fly. It is split into shards by key, each one
// a Published map: a reader takes its shard's snapshot and never waits for a
// writer, and adding an entry copies only its own shard, so that a flood of
// new keys neither copies the whole table per entry nor makes every writer
// wait for one lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/published.h"

namespace tv {

// V is a shared pointer to an immutable entry.
template <typename V>
class KeptShards {
 public:
  static constexpr size_t kShards = 16;

  // The bounds are for the whole table (spread over the shards); an entry
  // that alone exceeds a shard's byte bound is still kept, alone.
  KeptShards(size_t maxEntries, size_t maxBytes)
      : maxEntries_(std::max<size_t>(2, maxEntries / kShards)), maxBytes_(std::max<size_t>(1, maxBytes / kShards)) {}

  // The entry under key; null when there is none.
  V find(const std::string& key) const {
    auto table = shard(key).snapshot();
    if (!table) return V{};
    auto it = table->find(key);
    return it == table->end() ? V{} : it->second;
  }

  // False when nothing was added since the last clear(): a hint that spares
  // a reader building a key (an addition racing a clear may be missed).
  bool mayHold() const { return any_.load(std::memory_order_relaxed); }

  // Keeps v under key, unless usable(v) no longer holds when it is added. Of
  // the shard's other entries only the usable ones are carried over, within
  // the bounds; weight(entry) is an entry's size in bytes.
  template <typename Usable, typename Weight>
  void put(const std::string& key, const V& v, Usable&& usable, Weight&& weight) {
    any_.store(true, std::memory_order_relaxed);
    shard(key).update([&](const std::shared_ptr<const Table>& cur) -> std::shared_ptr<const Table> {
      if (!usable(v)) return nullptr;
      auto next = std::make_shared<Table>();
      size_t bytes = weight(v);
      if (cur)
        for (const auto& [k, e] : *cur) {
          if (k == key || !usable(e)) continue;
          if (next->size() + 1 >= maxEntries_ || bytes + weight(e) > maxBytes_) break;
          bytes += weight(e);
          next->emplace(k, e);
        }
      next->insert_or_assign(key, v);
      return next;
    });
  }

  // Drops every entry; an addition that began before cannot publish what
  // it read.
  void clear() {
    any_.store(false, std::memory_order_relaxed);
    for (auto& s : shards_) s.invalidate();
  }

 private:
  using Table = std::unordered_map<std::string, V>;
  Published<Table>& shard(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }
  const Published<Table>& shard(const std::string& key) const {
    return shards_[std::hash<std::string>{}(key) % kShards];
  }

  size_t maxEntries_, maxBytes_;
  std::atomic<bool> any_{false};
  std::array<Published<Table>, kShards> shards_;
};

}  // namespace tv
