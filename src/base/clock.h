// The process clock: Unix seconds and a monotonic reading. Code that decides
// by time (expiries, throttles, caches) asks this clock, so tests can set it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tv::clock {

namespace detail {
inline std::atomic<int64_t>& offsetSeconds() {
  static std::atomic<int64_t> v{0};
  return v;
}
inline std::atomic<int64_t>& fixedSeconds() {
  static std::atomic<int64_t> v{0};  // 0: not fixed
  return v;
}
inline std::atomic<int64_t>& pinnedSteadyNanos() {
  static std::atomic<int64_t> v{0};  // 0: not pinned
  return v;
}
}  // namespace detail

// Unix seconds now (wall clock, shifted or fixed by tests).
inline int64_t nowUnix() {
  int64_t fixed = detail::fixedSeconds().load(std::memory_order_relaxed);
  if (fixed) return fixed;
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() +
         detail::offsetSeconds().load(std::memory_order_relaxed);
}

// A monotonic reading for measuring durations and deadlines (also shifted).
inline std::chrono::steady_clock::time_point steadyNow() {
  int64_t pinned = detail::pinnedSteadyNanos().load(std::memory_order_relaxed);
  auto base = pinned ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(pinned))
                     : std::chrono::steady_clock::now();
  return base + std::chrono::seconds(detail::offsetSeconds().load(std::memory_order_relaxed));
}

// For tests: move the clock forward (or back) by delta seconds.
inline void advanceForTest(int64_t deltaSeconds) { detail::offsetSeconds().fetch_add(deltaSeconds); }
// For tests: pin nowUnix() to t (0 releases it).
inline void setForTest(int64_t t) { detail::fixedSeconds().store(t); }
// For tests: stop steadyNow() at its present reading (shifts still apply),
// so that what a test does is not timed by how busy the machine is.
inline void pinSteadyForTest() {
  detail::pinnedSteadyNanos().store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
// For tests: back to the real clock.
inline void resetForTest() {
  detail::offsetSeconds().store(0);
  detail::fixedSeconds().store(0);
  detail::pinnedSteadyNanos().store(0);
}

}  // namespace tv::clock
