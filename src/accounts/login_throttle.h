// Failed sign-ins counted per account and per client address. After a few
// failures a key must wait before its next attempt, and the wait doubles with
// every further failure; a quiet spell forgets the failures. Time comes from
// tv::clock, so tests can move it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tv::accounts {

struct ThrottlePolicy {
  int freeFailures;                  // failures before the first wait
  std::chrono::seconds firstWait;    // the wait after freeFailures failures
  std::chrono::seconds longestWait;  // the doubling stops here
  std::chrono::seconds forgetAfter;  // failures this old (since the last attempt) no longer count
};

// One account: five failures within a quarter of an hour, then 30 s, 60 s, ...
// up to 15 minutes. One address is shared by everyone behind it, so it gets
// more room before the waits start.
inline constexpr ThrottlePolicy kAccountThrottle{5, std::chrono::seconds(30), std::chrono::seconds(900),
                                                 std::chrono::seconds(900)};
inline constexpr ThrottlePolicy kAddressThrottle{20, std::chrono::seconds(30), std::chrono::seconds(900),
                                                 std::chrono::seconds(900)};
inline constexpr size_t kThrottleMaxKeys = 100000;

// Failures per key under one policy. An attempt is counted as a failure when
// it begins, so parallel attempts can never slip past the limit together; a
// success takes its count back.
class FailureCounter {
 public:
  explicit FailureCounter(ThrottlePolicy policy, size_t maxKeys = kThrottleMaxKeys);

  // Zero when key may try now (the attempt is counted), else how long it must
  // still wait (at least one second; nothing is counted).
  std::chrono::seconds begin(std::string_view key);
  // The attempt that begin() counted succeeded: forget every failure of key.
  void reset(std::string_view key);
  // The attempt that begin() counted succeeded: take back that one count, keep
  // the others (an address's earlier failures stay).
  void takeBack(std::string_view key);
  // Keys tracked now.
  size_t size() const;

 private:
  struct State {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::chrono::seconds waitFor(const State& s, std::chrono::steady_clock::time_point now) const;
  void makeRoomLocked(std::chrono::steady_clock::time_point now);

  const ThrottlePolicy policy_;
  const size_t maxKeys_;
  mutable std::mutex mu_;
  std::map<std::string, State, std::less<>> keys_;
};

// The two counters of sign-in.
struct LoginThrottle {
  FailureCounter accounts{kAccountThrottle};
  FailureCounter addresses{kAddressThrottle};
};
LoginThrottle& GetLoginThrottle();

// The throttle key of a sign-in name: the account id when the name was found
// ("id:42"), else the typed name in lower case ("name:alice"), so unknown
// names are throttled like known ones and a lock tells nothing about which
// names exist.
std::string accountThrottleKey(int64_t userID, std::string_view typedLogin);

// The client address as one visitor's bucket: an IPv4 address as it is, an
// IPv6 address as its /64 network (one subscriber usually holds a whole /64),
// a v4-mapped IPv6 address as the IPv4 address. Text that is no address is
// returned unchanged.
std::string addressBucket(std::string_view ip);

}  // namespace tv::accounts
