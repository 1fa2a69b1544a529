// The one builder of a kept value: changes announced while a build runs
// bring exactly one build after it, a caller waits only for the build it
// asks for, and a quiet lifetime brings a build of its own.
#include "base/rebuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

// A build the test holds at its start until it lets it go.
struct HeldBuild {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, allowed = 0;
  std::atomic<int> finished{0};

  void run() {
    std::unique_lock lock(mu);
    started++;
    cv.notify_all();
    cv.wait(lock, [&] { return allowed >= started; });
    finished++;
  }
  void waitStarted(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
  void allow(int n) {
    std::lock_guard lock(mu);
    allowed = n;
    cv.notify_all();
  }
};

TEST(Rebuilder, ChangesDuringABuildBringOneMoreBuild) {
  static HeldBuild held;  // outlives the builder's thread
  static tv::Rebuilder* r = new tv::Rebuilder(
      "test", [] { held.run(); }, 0ms);
  r->changed();
  held.waitStarted(1);
  // However many changes come while the first build runs...
  for (int i = 0; i < 100; ++i) r->changed();
  uint64_t mark = r->changes();
  held.allow(1);
  held.waitStarted(2);
  // ...they bring one build, and a waiter asking for a build after them
  // gets this one.
  held.allow(2);
  EXPECT_TRUE(r->awaitBuild(mark - 1, 60s));
  EXPECT_TRUE(r->awaitCurrent(60s));
  EXPECT_EQ(held.finished.load(), 2);
  EXPECT_EQ(r->builds(), 2u);
  // Nothing announced since: a caller finds the value current at once.
  EXPECT_TRUE(r->awaitCurrent(0ms));
  EXPECT_EQ(r->builds(), 2u);
}

TEST(Rebuilder, TheFirstCallerWaitsForTheFirstBuild) {
  static std::atomic<int> builds{0};
  static tv::Rebuilder* r = new tv::Rebuilder(
      "first", [] { builds++; }, 0ms);
  EXPECT_EQ(r->builds(), 0u);
  EXPECT_TRUE(r->awaitCurrent(60s));
  EXPECT_EQ(builds.load(), 1);
}

TEST(Rebuilder, AQuietLifetimeBringsABuild) {
  static std::atomic<int> builds{0};
  static tv::Rebuilder* r = new tv::Rebuilder(
      "lifetime", [] { builds++; }, 20ms);
  ASSERT_TRUE(r->awaitCurrent(60s));
  // No change announced: the lifetime alone brings the next builds.
  const uint64_t after = r->builds();
  EXPECT_TRUE(tvtest::waitUntil("two builds of the lifetime", [&] { return r->builds() >= after + 2; }));
}

}  // namespace
