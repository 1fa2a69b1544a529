// Token buckets by key (a client address, an account): each key may take a
// burst at once, then perSecond tokens a second. The table of keys is
// bounded: a bucket that has filled up again is the same as none and goes
// first; when that is not enough, an eighth of the table goes (the first
// keys in key order), so the sweep does not run on every new key. Safe for
// use from many threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tv {

class TokenBuckets {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  // burst, perSecond and maxKeys are at least one; now defaults to the
  // process clock (tv::clock::steadyNow).
  TokenBuckets(int burst, int perSecond, size_t maxKeys, NowFn now = nullptr);
  TokenBuckets(const TokenBuckets&) = delete;
  TokenBuckets& operator=(const TokenBuckets&) = delete;

  // Zero when key had a token (it is taken), else how long until it has one:
  // at least a second, rounded up to whole seconds. A clock that steps back
  // refills nothing.
  std::chrono::seconds take(std::string_view key);
  // Keys tracked now.
  size_t size() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  Clock::time_point now() const;
  void makeRoomLocked(Clock::time_point t);

  const double burst_;
  const double perSecond_;
  const size_t maxKeys_;
  NowFn now_;
  mutable std::mutex mu_;
  std::map<std::string, Bucket, std::less<>> buckets_;
};

}  // namespace tv
