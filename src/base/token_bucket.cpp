/*
 * Keeps a fractional token count and a time for each key; take() refills a bucket from the time
 * passed when it is asked, so no timer runs. The clock is read under the lock, so a now function
 * given by the caller must not call back into the object.
 */
#include "base/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/clock.h"

namespace tv {

TokenBuckets::TokenBuckets(int burst, int perSecond, size_t maxKeys, NowFn now)
    : burst_(std::max(1, burst)),
      perSecond_(std::max(1, perSecond)),
      maxKeys_(std::max<size_t>(1, maxKeys)),
      now_(std::move(now)) {}

TokenBuckets::Clock::time_point TokenBuckets::now() const { return now_ ? now_() : clock::steadyNow(); }

void TokenBuckets::makeRoomLocked(Clock::time_point t) {
  const auto refill = std::chrono::duration<double>(burst_ / perSecond_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = t - it->second.last >= refill ? buckets_.erase(it) : std::next(it);
  }
  // With maxKeys 1000 this drops 125 buckets, with 5 just one. A dropped key starts again with a
  // full burst.
  for (size_t drop = buckets_.size() >= maxKeys_ ? std::max<size_t>(1, maxKeys_ / 8) : 0; drop > 0; --drop) {
    buckets_.erase(buckets_.begin());
  }
}

std::chrono::seconds TokenBuckets::take(std::string_view key) {
  std::lock_guard lock(mu_);
  const auto t = now();
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxKeys_) makeRoomLocked(t);
    it = buckets_.emplace(std::string(key), Bucket{burst_, t}).first;
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(t - b.last).count();
  if (elapsed > 0) b.tokens = std::min(burst_, b.tokens + elapsed * perSecond_);
  // Never moves back, or the same stretch of time would refill the bucket twice.
  b.last = std::max(b.last, t);
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return std::chrono::seconds(0);
  }
  // Less than one token is missing or exactly one, and perSecond_ is at least 1, so this comes to
  // one second.
  return std::chrono::seconds(std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1 - b.tokens) / perSecond_))));
}

size_t TokenBuckets::size() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

}  // namespace tv
