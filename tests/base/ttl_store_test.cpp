#include "base/ttl_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Store = tv::TtlStore<int>;

// A clock the test moves by hand.
struct TtlClock {
  Store::Clock::time_point t{std::chrono::hours(1000)};
  Store::NowFn fn() {
    return [this] { return t; };
  }
};

// The keys of keys that get() still finds.
std::vector<std::string> liveOf(Store& s, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  int v = 0;
  for (const std::string& k : keys) {
    if (s.get(k, v)) out.push_back(k);
  }
  return out;
}

}  // namespace

TEST(TtlStore, LiveUntilItsExpiryInclusiveAndRemovedByTheReadAfter) {
  TtlClock clock;
  Store s(10, 10, clock.fn());
  ASSERT_EQ(s.add("k", "o", 7, 30s), Store::AddResult::Added);
  int v = 0;
  clock.t += 30s;
  ASSERT_TRUE(s.get("k", v));
  EXPECT_EQ(v, 7);
  clock.t += 1ns;
  v = 0;
  EXPECT_FALSE(s.get("k", v));
  EXPECT_EQ(v, 0);  // untouched
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.countFor("o"), 0u);
  EXPECT_FALSE(s.get("never", v));
}

TEST(TtlStore, ALiveKeyIsKeptAnExpiredOneIsReplacedWithItsIndexes) {
  TtlClock clock;
  Store s(10, 10, clock.fn());
  ASSERT_EQ(s.add("k", "first", 1, 10s), Store::AddResult::Added);
  EXPECT_EQ(s.add("k", "first", 2, 60s), Store::AddResult::KeyTaken);
  EXPECT_EQ(s.add("k", "second", 2, 60s), Store::AddResult::KeyTaken);
  EXPECT_EQ(s.countFor("second"), 0u);
  clock.t += 11s;
  ASSERT_EQ(s.add("k", "second", 3, 60s), Store::AddResult::Added);
  int v = 0;
  ASSERT_TRUE(s.get("k", v));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(s.countFor("first"), 0u);
  EXPECT_EQ(s.countFor("second"), 1u);
  // The replaced entry's expiry went with it: a clean-up after it keeps the
  // new entry.
  clock.t += 30s;
  s.cleanup();
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.get("k", v));
}

TEST(TtlStore, EvictionOrder) {
  struct Add {
    const char* key;
    const char* owner;
    std::chrono::seconds lifetime;
    std::chrono::seconds before = 0s;  // the clock moves this much first
  };
  struct Case {
    const char* name;
    size_t maxEntries, perOwner;
    std::vector<Add> adds;
    std::vector<std::string> live;  // of every key added, in order
  };
  const std::vector<Case> cases = {
      {"an owner at its cap loses the entry that expires first",
       100,
       2,
       {{"a1", "a", 50s}, {"a2", "a", 20s}, {"b1", "b", 10s}, {"a3", "a", 40s}},
       {"a1", "b1", "a3"}},
      {"a cap of zero counts as one", 100, 0, {{"a1", "a", 50s}, {"a2", "a", 50s}, {"b1", "b", 50s}}, {"a2", "b1"}},
      {"a full store drops expired entries first, however many",
       3,
       10,
       {{"x1", "x", 5s}, {"x2", "x", 5s}, {"y1", "y", 60s}, {"z1", "z", 60s, 6s}},
       {"y1", "z1"}},
      {"an entry whose expiry is now still counts as live",
       3,
       10,
       {{"x1", "x", 5s}, {"y1", "y", 60s}, {"y2", "y", 60s}, {"z1", "z", 60s, 5s}},
       {"x1", "y2", "z1"}},
      {"nothing expired: the biggest owner gives up what expires first",
       4,
       10,
       {{"a1", "a", 60s}, {"b1", "b", 90s}, {"b2", "b", 30s}, {"c1", "c", 60s}, {"d1", "d", 60s}},
       {"a1", "b1", "c1", "d1"}},
      {"owners holding as many: the first in key order gives",
       3,
       10,
       {{"n1", "n", 10s}, {"m1", "m", 60s}, {"k1", "k", 60s}, {"z1", "z", 60s}},
       {"n1", "m1", "z1"}},
  };
  for (const Case& c : cases) {
    TtlClock clock;
    Store s(c.maxEntries, c.perOwner, clock.fn());
    std::vector<std::string> keys;
    for (const Add& a : c.adds) {
      clock.t += a.before;
      ASSERT_EQ(s.add(a.key, a.owner, 1, a.lifetime), Store::AddResult::Added) << c.name << ": " << a.key;
      keys.push_back(a.key);
    }
    EXPECT_EQ(liveOf(s, keys), c.live) << c.name;
    EXPECT_EQ(s.size(), c.live.size()) << c.name;
  }
}

TEST(TtlStore, AFloodFromOneOwnerKeepsEveryOtherOwnersEntries) {
  TtlClock clock;
  Store s(100, 5, clock.fn());
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(s.add("other-" + std::to_string(i), std::to_string(i), i, 300s), Store::AddResult::Added);
  for (int i = 0; i < 1000; ++i) {
    clock.t += 1ms;
    ASSERT_EQ(s.add("flood-" + std::to_string(i), "flood", i, 300s), Store::AddResult::Added);
  }
  EXPECT_EQ(s.size(), 55u);
  EXPECT_EQ(s.countFor("flood"), 5u);
  int v = 0;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(s.get("other-" + std::to_string(i), v)) << i;
  EXPECT_FALSE(s.get("flood-994", v));
  EXPECT_TRUE(s.get("flood-995", v));
}

TEST(TtlStore, UseTakeEraseAndCleanup) {
  TtlClock clock;
  Store s(10, 10, clock.fn());
  ASSERT_EQ(s.add("counted", "o", 0, 60s), Store::AddResult::Added);
  // use() changes the value in place and drops the entry when told to.
  int calls = 0;
  auto bump = [&](int& v) {
    ++calls;
    return ++v < 3;
  };
  EXPECT_TRUE(s.use("counted", bump));
  EXPECT_TRUE(s.use("counted", bump));
  int v = 0;
  ASSERT_TRUE(s.get("counted", v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(s.use("counted", bump));  // the third call drops it
  EXPECT_FALSE(s.use("counted", bump));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.countFor("o"), 0u);

  ASSERT_EQ(s.add("short", "o", 1, 5s), Store::AddResult::Added);
  ASSERT_EQ(s.add("taken", "o", 2, 60s), Store::AddResult::Added);
  ASSERT_EQ(s.add("gone", "o", 3, 60s), Store::AddResult::Added);
  ASSERT_TRUE(s.take("taken", v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(s.take("taken", v));
  s.erase("gone");
  s.erase("never");
  EXPECT_EQ(s.size(), 1u);
  clock.t += 5s;
  s.cleanup();  // expires now, not before: it stays
  EXPECT_EQ(s.size(), 1u);
  clock.t += 1s;
  EXPECT_FALSE(s.use("short", bump));  // expired: removed without a call
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.size(), 0u);

  // take() of an expired entry reports nothing and still removes it.
  ASSERT_EQ(s.add("late", "p", 4, 5s), Store::AddResult::Added);
  clock.t += 6s;
  v = 0;
  EXPECT_FALSE(s.take("late", v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.countFor("p"), 0u);

  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(s.add("k" + std::to_string(i), "q", i, std::chrono::seconds(i + 1)), Store::AddResult::Added);
  clock.t += 2500ms;
  s.cleanup();
  EXPECT_EQ(liveOf(s, {"k0", "k1", "k2", "k3"}), (std::vector<std::string>{"k2", "k3"}));
  EXPECT_EQ(s.countFor("q"), 2u);
}

TEST(TtlStore, ConcurrentTakersGetAnEntryOnce) {
  Store s(100, 100);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(s.add("k", "o", round, 300s), Store::AddResult::Added);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        int v = 0;
        if (s.take("k", v)) ++wins;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
  }
}
