/*
 * Judges at each look whether a client keeps up, on a clock, owed_, that stands still while the
 * kernel holds nothing. start resets the account, then below advances it and compares it with the
 * earlier cut-off of the two rules.
 */
#include "http/send_floor.h"

#include <algorithm>
#include <limits>

namespace tv::http {

void SendFloor::start(int64_t now) {
  last_ = now;
  owed_ = 0;
  next_ = now;
  taken_ = 0;
  lastTake_ = 0;
}

int64_t SendFloor::interval() const { return std::clamp<int64_t>(rule_.silenceNs / 4, 1, 1'000'000'000); }

bool SendFloor::below(int64_t now, uint64_t taken, uint64_t held) {
  if (held > 0) owed_ += std::max<int64_t>(0, now - last_);
  last_ = now;
  if (taken > taken_) {
    taken_ = taken;
    lastTake_ = owed_;
  }
  if (held == 0) {
    next_ = now + interval();
    return false;
  }
  // When, on the owed clock, each rule cuts the client off.
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  int64_t cut = kNever;
  if (rule_.bytesPerSecond > 0) {
    // With 10 s of grace and 1024 bytes per second, 20480 bytes taken put the cut at 30 s owed.
    const double byRate = static_cast<double>(rule_.graceNs) +
                          static_cast<double>(taken_) * 1e9 / static_cast<double>(rule_.bytesPerSecond);
    if (byRate < static_cast<double>(kNever)) cut = static_cast<int64_t>(byRate);
  }
  if (taken_ <= rule_.silentBytes && lastTake_ <= rule_.graceNs) cut = std::min(cut, rule_.graceNs + rule_.silenceNs);
  if (owed_ >= cut) return true;
  next_ = now + std::min(interval(), cut - owed_);
  return false;
}

}  // namespace tv::http
