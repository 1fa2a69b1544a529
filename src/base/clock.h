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
  return std::chrono::steady_clock::now() +
         std::chrono::seconds(detail::offsetSeconds().load(std::memory_order_relaxed));
}

// For tests: move the clock forward (or back) by delta seconds.
inline void advanceForTest(int64_t deltaSeconds) { detail::offsetSeconds().fetch_add(deltaSeconds); }
// For tests: pin nowUnix() to t (0 releases it).
inline void setForTest(int64_t t) { detail::fixedSeconds().store(t); }
// For tests: back to the real clock.
inline void resetForTest() {
  detail::offsetSeconds().store(0);
  detail::fixedSeconds().store(0);
}

}  // namespace tv::clock
