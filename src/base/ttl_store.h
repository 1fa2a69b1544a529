// A map from string keys to values that expire, each entry held for an owner
// (a client address, an account) and bounded in all and per owner, so that
// one owner adding without end only ever replaces its own entries. Safe for
// use from many threads; reads share a lock.
//
// Eviction, when an entry is added: the owner's entries that expire first go
// while it holds perOwner; then, while the store holds maxEntries, the
// entries that have expired; then the entry that expires first of the owner
// holding the most (the first such owner in key order).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"

namespace tv {

template <typename V>
class TtlStore {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  enum class AddResult { Added, KeyTaken };

  // Both bounds are at least one; now defaults to the process clock
  // (tv::clock::steadyNow).
  TtlStore(size_t maxEntries, size_t perOwner, NowFn now = nullptr)
      : maxEntries_(std::max<size_t>(1, maxEntries)), perOwner_(std::max<size_t>(1, perOwner)), now_(std::move(now)) {}
  TtlStore(const TtlStore&) = delete;
  TtlStore& operator=(const TtlStore&) = delete;

  // Stores value under key until now + lifetime, held for owner. A live
  // entry under key is never replaced (KeyTaken); an expired one is.
  AddResult add(std::string_view key, std::string_view owner, V value, Clock::duration lifetime) {
    std::unique_lock lock(mutex_);
    const auto t = now();
    if (auto it = map_.find(key); it != map_.end()) {
      if (t <= it->second.expires) return AddResult::KeyTaken;
      eraseLocked(it);
    }
    std::string ownerKey(owner);
    makeRoomLocked(ownerKey, t);
    const auto expires = t + lifetime;
    auto pos = map_.emplace(std::string(key), Entry{std::move(value), expires, ownerKey, {}, {}}).first;
    pos->second.byExpiry = expiry_.emplace(expires, pos->first);
    pos->second.byOwner = owners_[std::move(ownerKey)].emplace(expires, pos->first);
    return AddResult::Added;
  }

  // A copy of the value while now is not after its expiry; an expired entry
  // is removed.
  bool get(std::string_view key, V& out) {
    {
      std::shared_lock lock(mutex_);
      auto it = map_.find(key);
      if (it == map_.end()) return false;
      if (now() <= it->second.expires) {
        out = it->second.value;
        return true;
      }
    }
    // Expired: retake the lock for writing and look again, since another
    // thread may have replaced the entry meanwhile.
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    if (now() <= it->second.expires) {
      out = it->second.value;
      return true;
    }
    eraseLocked(it);
    return false;
  }

  // Calls use(V&) on the live entry under key, under the write lock; use
  // returns whether the entry stays. False when there is no live entry (an
  // expired one is removed) and use is not called.
  template <typename F>
  bool use(std::string_view key, F&& use) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    if (now() > it->second.expires) {
      eraseLocked(it);
      return false;
    }
    if (!std::forward<F>(use)(it->second.value)) eraseLocked(it);
    return true;
  }

  // Removes the entry under key, live or not, in one step: two callers never
  // both get it. The value (moved out) when it was live.
  bool take(std::string_view key, V& out) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    const bool live = now() <= it->second.expires;
    if (live) out = std::move(it->second.value);
    eraseLocked(it);
    return live;
  }

  void erase(std::string_view key) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) eraseLocked(it);
  }

  // Removes every entry that expired before now.
  void cleanup() {
    std::unique_lock lock(mutex_);
    eraseExpiredLocked(now());
  }

  size_t size() const {
    std::shared_lock lock(mutex_);
    return map_.size();
  }

  // Live and expired entries held for owner.
  size_t countFor(std::string_view owner) const {
    std::shared_lock lock(mutex_);
    auto it = owners_.find(owner);
    return it == owners_.end() ? 0 : it->second.size();
  }

 private:
  // Keys by expiry: of the whole store, and of each owner.
  using ByExpiry = std::multimap<Clock::time_point, std::string>;
  struct Entry {
    V value;
    Clock::time_point expires;
    std::string owner;
    typename ByExpiry::iterator byExpiry;
    typename ByExpiry::iterator byOwner;
  };
  using Map = std::map<std::string, Entry, std::less<>>;

  Clock::time_point now() const { return now_ ? now_() : clock::steadyNow(); }

  void eraseLocked(typename Map::iterator it) {
    expiry_.erase(it->second.byExpiry);
    auto owner = owners_.find(it->second.owner);
    owner->second.erase(it->second.byOwner);
    if (owner->second.empty()) owners_.erase(owner);
    map_.erase(it);
  }
  // The key is copied: the index node holding it goes with the entry.
  void eraseKeyLocked(std::string key) { eraseLocked(map_.find(key)); }

  void eraseExpiredLocked(Clock::time_point t) {
    while (!expiry_.empty() && expiry_.begin()->first < t) eraseKeyLocked(expiry_.begin()->second);
  }

  void makeRoomLocked(const std::string& owner, Clock::time_point t) {
    for (auto own = owners_.find(owner); own != owners_.end() && own->second.size() >= perOwner_;
         own = owners_.find(owner)) {
      eraseKeyLocked(own->second.begin()->second);
    }
    if (map_.size() < maxEntries_) return;
    eraseExpiredLocked(t);
    // Still full: the scan over the owners runs only when the whole store is
    // full of live entries.
    while (map_.size() >= maxEntries_ && !owners_.empty()) {
      auto largest = owners_.begin();
      for (auto o = owners_.begin(); o != owners_.end(); ++o) {
        if (o->second.size() > largest->second.size()) largest = o;
      }
      eraseKeyLocked(largest->second.begin()->second);
    }
  }

  const size_t maxEntries_;
  const size_t perOwner_;
  NowFn now_;
  mutable std::shared_mutex mutex_;
  Map map_;
  ByExpiry expiry_;
  std::map<std::string, ByExpiry, std::less<>> owners_;
};

}  // namespace tv
