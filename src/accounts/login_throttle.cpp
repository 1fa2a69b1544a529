/*
 * Throttles sign-in attempts with in-memory counters, each class guarding its map with its own
 * mutex. ThrottledAttempt ties them together for one sign-in: it counts the attempt as a failure
 * on the address, the pair and the account before the password is checked, so parallel guesses see
 * each other. The counts stay if the password was wrong and are handed back if it was right or
 * never tried. Callers therefore go through admitAddress, admitAccount, passwordTried and, on a
 * match, succeeded, in that order.
 */
#include "accounts/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/strings.h"

namespace tv::accounts {

FailureCounter::FailureCounter(ThrottlePolicy policy, size_t maxKeys)
    : policy_(policy), maxKeys_(std::max<size_t>(1, maxKeys)) {}

std::chrono::seconds FailureCounter::waitFor(const State& s, int freeFailures,
                                             std::chrono::steady_clock::time_point now) const {
  if (s.failures < freeFailures) return std::chrono::seconds(0);
  // The wait doubles with each failure past the free ones: with 5 free and a first wait of 1 s, 5
  // failures give 1 s, 6 give 2 s and 8 give 8 s. Capping the exponent at 20 keeps the shift in
  // range however high the count climbs.
  const int doublings = std::min(s.failures - freeFailures, 20);
  const auto wait = std::min(policy_.firstWait * (int64_t{1} << doublings), policy_.longestWait);
  const auto until = s.last + wait;
  if (now >= until) return std::chrono::seconds(0);
  // Rounded up: a refusal never says "0 seconds".
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

void FailureCounter::makeRoomLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    it = now - it->second.last >= policy_.forgetAfter ? keys_.erase(it) : std::next(it);
  }
  // Still full of recent keys (a flood of names): drop an eighth, so the
  // sweep does not run again on every new key; keys below the free failures
  // go before keys that must wait.
  size_t drop = keys_.size() >= maxKeys_ ? std::max<size_t>(1, maxKeys_ / 8) : 0;
  // The first pass takes keys below the free failures, the second those at or above them. With
  // room for 800 keys, 100 must go; if only 30 are below, the second pass drops the other 70.
  for (bool waiting : {false, true}) {
    for (auto it = keys_.begin(); it != keys_.end() && drop > 0;) {
      if ((it->second.failures >= policy_.freeFailures) == waiting) {
        it = keys_.erase(it);
        --drop;
      } else {
        ++it;
      }
    }
  }
}

// The caller holds mu_ and must keep it while using the returned reference, since another thread
// could erase the entry.
FailureCounter::State& FailureCounter::stateLocked(std::string_view key, std::chrono::steady_clock::time_point now) {
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    // Room is made before the insert, so the sweep cannot evict the new entry.
    if (keys_.size() >= maxKeys_) makeRoomLocked(now);
    it = keys_.emplace(std::string(key), State{0, now}).first;
  }
  State& s = it->second;
  if (s.failures > 0 && now - s.last >= policy_.forgetAfter) s.failures = 0;
  return s;
}

std::chrono::seconds FailureCounter::begin(std::string_view key) { return begin(key, policy_.freeFailures); }

// Test and count share one lock, so simultaneous attempts cannot all pass on the same old count. A
// refused attempt changes neither the count nor its time, so retrying early does not lengthen the
// wait.
std::chrono::seconds FailureCounter::begin(std::string_view key, int freeFailures) {
  std::lock_guard lock(mu_);
  const auto now = clock::steadyNow();
  State& s = stateLocked(key, now);
  if (auto wait = waitFor(s, freeFailures, now); wait.count() > 0) return wait;
  ++s.failures;
  s.last = now;
  return std::chrono::seconds(0);
}

void FailureCounter::count(std::string_view key) {
  std::lock_guard lock(mu_);
  const auto now = clock::steadyNow();
  State& s = stateLocked(key, now);
  ++s.failures;
  s.last = now;
}

int FailureCounter::failures(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return 0;
  if (clock::steadyNow() - it->second.last >= policy_.forgetAfter) return 0;
  return it->second.failures;
}

void FailureCounter::reset(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = keys_.find(key); it != keys_.end()) keys_.erase(it);
}

void FailureCounter::takeBack(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  // The entry may have been reset or evicted since it was counted.
  if (it == keys_.end()) return;
  if (--it->second.failures <= 0) keys_.erase(it);
}

size_t FailureCounter::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

SuccessRecord::SuccessRecord(std::chrono::seconds memory, size_t maxKeys)
    : memory_(memory), maxKeys_(std::max<size_t>(1, maxKeys)) {}

void SuccessRecord::note(std::string_view key) {
  std::lock_guard lock(mu_);
  const auto now = clock::steadyNow();
  // A known key only gets a fresh time and needs no room.
  if (auto it = keys_.find(key); it != keys_.end()) {
    it->second = now;
    return;
  }
  if (keys_.size() >= maxKeys_) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      it = now - it->second >= memory_ ? keys_.erase(it) : std::next(it);
    }
  }
  if (keys_.size() >= maxKeys_) {
    // Still full: the oldest eighth goes, so this runs once per eighth.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(keys_.size());
    for (const auto& [k, t] : keys_) times.push_back(t);
    const size_t drop = std::max<size_t>(1, maxKeys_ / 8);
    // Puts the drop-th oldest time at index drop - 1. With room for 80 keys, drop is 10 and
    // times[9] is the cutoff; keys sharing that time could exceed 10, hence the separate count in
    // the loop.
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(drop - 1), times.end());
    const auto cutoff = times[drop - 1];
    size_t dropped = 0;
    for (auto it = keys_.begin(); it != keys_.end() && dropped < drop;) {
      if (it->second <= cutoff) {
        it = keys_.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
  }
  keys_.emplace(std::string(key), now);
}

bool SuccessRecord::has(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  return it != keys_.end() && clock::steadyNow() - it->second < memory_;
}

size_t SuccessRecord::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

LoginThrottle& GetLoginThrottle() {
  static LoginThrottle* throttle = new LoginThrottle();  // lives as long as the process
  return *throttle;
}

ThrottledAttempt::ThrottledAttempt(LoginThrottle& throttle, std::string address)
    : t_(throttle), address_(std::move(address)) {}

// An attempt that ended early, by a refusal or a failed user lookup, leaves no failure behind.
ThrottledAttempt::~ThrottledAttempt() {
  if (!tried_) takeBackAll();
}

std::chrono::seconds ThrottledAttempt::admitAddress() {
  auto wait = t_.addresses.begin(address_);
  addressCounted_ = wait.count() == 0;
  return wait;
}

std::chrono::seconds ThrottledAttempt::admitAccount(std::string account) {
  account_ = std::move(account);
  // The address comes last and never holds a line feed, so no two pairs
  // share a key.
  pair_ = account_ + "\n" + address_;
  const bool underAttack = t_.accounts.failures(account_) >= kAccountThrottle.freeFailures;
  const int freeFailures =
      underAttack && !t_.signedInFrom.has(pair_) ? kPairFreeFailuresUnderAttack : kPairThrottle.freeFailures;
  // A refused pair returns before the account is counted, so hammering from a waiting address does
  // not push the account's count up.
  if (auto wait = t_.pairs.begin(pair_, freeFailures); wait.count() > 0) return wait;
  pairCounted_ = true;
  t_.accounts.count(account_);
  accountCounted_ = true;
  return std::chrono::seconds(0);
}

void ThrottledAttempt::succeeded() {
  tried_ = true;
  if (pairCounted_) {
    t_.pairs.reset(pair_);
    t_.signedInFrom.note(pair_);
  }
  // The reset already dropped this attempt's count; taking it back again could remove one that a
  // parallel attempt has just added. Address and account lose only this attempt and keep earlier
  // failures.
  pairCounted_ = false;
  takeBackAll();
}

void ThrottledAttempt::takeBackAll() {
  if (addressCounted_) t_.addresses.takeBack(address_);
  if (pairCounted_) t_.pairs.takeBack(pair_);
  if (accountCounted_) t_.accounts.takeBack(account_);
  addressCounted_ = pairCounted_ = accountCounted_ = false;
}

std::string accountThrottleKey(int64_t userID, std::string_view typedLogin) {
  // One key per existing account, whatever form of the login was typed. The prefixes keep a typed
  // name such as "id:7" ("name:id:7") apart from account 7.
  if (userID > 0) return "id:" + std::to_string(userID);
  return "name:" + str::asciiLower(str::trimSpace(typedLogin));
}

// Registration and captcha limits in the handlers use this key too, so a change here regroups
// their clients as well.
std::string addressBucket(std::string_view ip) {
  std::string text(str::trimSpace(ip));
  unsigned char b[16];
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), b) != 1) return text;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4 address written in IPv6 form shares the bucket of its plain form.
  if (std::equal(kMapped, kMapped + 12, b)) {
    char v4[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, b + 12, v4, sizeof v4) != nullptr) return v4;
  }
  char out[48];
  // Keeps the first 8 of 16 bytes, as one client can usually pick any address within its /64.
  // Bytes 0x20 and 0x01 print as "2001"; the longest result is 24 characters.
  std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", (b[0] << 8) | b[1], (b[2] << 8) | b[3], (b[4] << 8) | b[5],
                (b[6] << 8) | b[7]);
  return out;
}

}  // namespace tv::accounts
