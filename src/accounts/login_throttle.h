// Failed sign-ins counted per account and client address together, per
// address and per account. After a few failures of its own a pair or an
// address must wait before its next attempt, and the wait doubles with every
// further failure; a quiet spell forgets the failures. Time comes from
// tv::clock, so tests can move it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tv::accounts {

struct ThrottlePolicy {
  int freeFailures;                  // failures before the first wait
  std::chrono::seconds firstWait;    // the wait after freeFailures failures
  std::chrono::seconds longestWait;  // the doubling stops here
  std::chrono::seconds forgetAfter;  // failures this old (since the last attempt) no longer count
};

// One account from one address: five failures within a quarter of an hour,
// then 30 s, 60 s, ... up to 15 minutes. One address is shared by everyone
// behind it, so it gets more room before the waits start. The account as a
// whole (every address together) never makes anybody wait: past its count
// the account is under attack, and then an address that never signed in to
// it gets kPairFreeFailuresUnderAttack failures of its own instead of five
// (still room for two typos before the right password). Failures made
// elsewhere therefore never keep the owner out.
inline constexpr ThrottlePolicy kPairThrottle{5, std::chrono::seconds(30), std::chrono::seconds(900),
                                              std::chrono::seconds(900)};
inline constexpr int kPairFreeFailuresUnderAttack = 3;
inline constexpr ThrottlePolicy kAddressThrottle{20, std::chrono::seconds(30), std::chrono::seconds(900),
                                                 std::chrono::seconds(900)};
inline constexpr ThrottlePolicy kAccountThrottle{100, std::chrono::seconds(30), std::chrono::seconds(900),
                                                 std::chrono::seconds(900)};
inline constexpr size_t kThrottleMaxKeys = 100000;
// How long a successful sign-in from an address is remembered for its account.
inline constexpr std::chrono::hours kSignedInFromMemory{24 * 30};

// Failures per key under one policy. An attempt is counted as a failure when
// it begins, so parallel attempts can never slip past the limit together; a
// success takes its count back.
class FailureCounter {
 public:
  explicit FailureCounter(ThrottlePolicy policy, size_t maxKeys = kThrottleMaxKeys);

  // Zero when key may try now (the attempt is counted), else how long it must
  // still wait (at least one second; nothing is counted).
  std::chrono::seconds begin(std::string_view key);
  // The same with freeFailures in place of the policy's.
  std::chrono::seconds begin(std::string_view key, int freeFailures);
  // Counts an attempt of key without ever refusing it.
  void count(std::string_view key);
  // The attempt that begin() counted succeeded: forget every failure of key.
  void reset(std::string_view key);
  // The attempt that begin() counted succeeded: take back that one count, keep
  // the others (an address's earlier failures stay).
  void takeBack(std::string_view key);
  // Failures of key that still count now.
  int failures(std::string_view key) const;
  // Keys tracked now.
  size_t size() const;

 private:
  struct State {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::chrono::seconds waitFor(const State& s, int freeFailures, std::chrono::steady_clock::time_point now) const;
  void makeRoomLocked(std::chrono::steady_clock::time_point now);
  State& stateLocked(std::string_view key, std::chrono::steady_clock::time_point now);

  const ThrottlePolicy policy_;
  const size_t maxKeys_;
  mutable std::mutex mu_;
  std::map<std::string, State, std::less<>> keys_;
};

// Keys (account and address together) that signed in successfully within
// the memory, the oldest forgotten first when the table is full.
class SuccessRecord {
 public:
  explicit SuccessRecord(std::chrono::seconds memory = kSignedInFromMemory, size_t maxKeys = kThrottleMaxKeys);
  void note(std::string_view key);
  bool has(std::string_view key) const;
  size_t size() const;

 private:
  const std::chrono::seconds memory_;
  const size_t maxKeys_;
  mutable std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> keys_;
};

// The counters of sign-in (the common page and the console share them);
// every table holds at most maxKeys keys.
struct LoginThrottle {
  explicit LoginThrottle(size_t maxKeys = kThrottleMaxKeys)
      : pairs(kPairThrottle, maxKeys),
        addresses(kAddressThrottle, maxKeys),
        accounts(kAccountThrottle, maxKeys),
        signedInFrom(kSignedInFromMemory, maxKeys) {}
  FailureCounter pairs;        // account and address together
  FailureCounter addresses;    // one address, every name
  FailureCounter accounts;     // one account, every address: only says "under attack"
  SuccessRecord signedInFrom;  // account and address pairs that signed in
};
LoginThrottle& GetLoginThrottle();

// One sign-in attempt through the throttle. The address is admitted first
// (before the account is looked up), then the pair of account and address;
// every counter the attempt passed counts it as a failure until succeeded()
// says otherwise.
// An attempt that ends before a password was compared (a refusal, a failed
// lookup) takes its counts back when it goes out of scope.
class ThrottledAttempt {
 public:
  // address: the client address bucket (addressBucket).
  ThrottledAttempt(LoginThrottle& throttle, std::string address);
  ~ThrottledAttempt();
  ThrottledAttempt(const ThrottledAttempt&) = delete;
  ThrottledAttempt& operator=(const ThrottledAttempt&) = delete;

  // Zero, or how long the address must wait.
  std::chrono::seconds admitAddress();
  // Zero, or how long this account must wait from this address: the pair's
  // own failures decide, with fewer of them free while the account is under
  // attack and the address never signed in to it.
  std::chrono::seconds admitAccount(std::string account);
  // A password was compared: the counts stay (a wrong password is a failure).
  void passwordTried() { tried_ = true; }
  // The password was right: the pair forgets its failures and is noted as
  // signed in, the address and the account take back this attempt's count.
  void succeeded();

 private:
  void takeBackAll();
  LoginThrottle& t_;
  const std::string address_;
  std::string account_, pair_;
  bool addressCounted_ = false, pairCounted_ = false, accountCounted_ = false;
  bool tried_ = false;
};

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
