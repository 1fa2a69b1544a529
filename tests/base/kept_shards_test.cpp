#include "base/kept_shards.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Entry = std::shared_ptr<const int>;
using Table = tv::KeptShards<Entry>;

void put(Table& t, const std::string& key, int v, size_t weight = 1) {
  t.put(
      key, std::make_shared<const int>(v), [](const Entry& e) { return *e >= 0; },
      [weight](const Entry&) { return weight; });
}

TEST(KeptShards, KeepsFindsReplacesAndClears) {
  Table t(1024, 1 << 20);
  EXPECT_FALSE(t.mayHold());
  EXPECT_EQ(t.find("a"), nullptr);
  put(t, "a", 1);
  put(t, "b", 2);
  put(t, "a", 3);
  ASSERT_NE(t.find("a"), nullptr);
  EXPECT_EQ(*t.find("a"), 3);
  EXPECT_EQ(*t.find("b"), 2);
  EXPECT_TRUE(t.mayHold());
  // An entry that is no longer usable is neither added nor carried over.
  put(t, "c", -1);
  EXPECT_EQ(t.find("c"), nullptr);
  t.clear();
  EXPECT_EQ(t.find("a"), nullptr);
  EXPECT_EQ(t.find("b"), nullptr);
  EXPECT_FALSE(t.mayHold());
}

TEST(KeptShards, StaysWithinItsBoundsUnderAFloodOfKeys) {
  struct Case {
    const char* what;
    size_t maxEntries, maxBytes, weight;
    size_t atMost;
  } cases[] = {
      {"entry bound", 64, 1 << 20, 1, 64},
      {"byte bound", 1 << 20, 64 * 100, 100, 64},
  };
  for (const Case& c : cases) {
    Table t(c.maxEntries, c.maxBytes);
    for (int i = 0; i < 5000; i++) put(t, "key" + std::to_string(i), i, c.weight);
    size_t kept = 0;
    for (int i = 0; i < 5000; i++) kept += t.find("key" + std::to_string(i)) != nullptr;
    EXPECT_LE(kept, c.atMost) << c.what;
    EXPECT_GT(kept, 0u) << c.what;
    // The newest entry is always there.
    EXPECT_NE(t.find("key4999"), nullptr) << c.what;
  }
}

// The byte bound is the whole table's: whatever the weights and however the
// keys fall on the shards, the kept entries never weigh more, and an entry
// above an eighth of the bound is not kept (nor is an older one under its key).
TEST(KeptShards, TheByteBoundHoldsForEveryEntry) {
  struct Case {
    const char* what;
    size_t maxBytes, weight;
    bool kept;
  } cases[] = {
      {"an eighth of the bound", 8000, 1000, true},
      {"just past an eighth", 8000, 1001, false},
      {"far past the bound", 8000, 1 << 20, false},
      {"small entries", 8000, 10, true},
  };
  for (const Case& c : cases) {
    Table t(1 << 16, c.maxBytes);
    EXPECT_EQ(t.largestEntry(), c.maxBytes / 8) << c.what;
    put(t, "same", 1, 1);
    for (int i = 0; i < 2000; i++) {
      put(t, "key" + std::to_string(i), i, c.weight);
      ASSERT_LE(t.bytes(), c.maxBytes) << c.what << " after " << i;
    }
    size_t found = 0;
    for (int i = 0; i < 2000; i++) found += t.find("key" + std::to_string(i)) != nullptr;
    EXPECT_LE(found * c.weight, c.maxBytes) << c.what;
    if (!c.kept) {
      EXPECT_EQ(t.bytes(), 1u) << c.what;
    }
    EXPECT_EQ(t.find("key1999") != nullptr, c.kept) << c.what;
    if (c.kept) {
      // Nearly the whole bound is used, not one shard's share of it.
      EXPECT_GT(found * c.weight, c.maxBytes / 2) << c.what;
    } else {
      put(t, "same", 2, c.weight);
      EXPECT_EQ(t.find("same"), nullptr) << c.what;
      EXPECT_EQ(t.bytes(), 0u) << c.what;
    }
  }
}

// Entries that are no longer usable leave every shard at the next sweep,
// not only the shard the next addition falls on.
TEST(KeptShards, UnusableEntriesLeaveEveryShardAtTheNextSweep) {
  struct Stamped {
    int64_t version;
  };
  using StampedPtr = std::shared_ptr<const Stamped>;
  tv::KeptShards<StampedPtr> t(1024, 1 << 20);
  int64_t current = 1;
  auto add = [&](const std::string& key) {
    t.put(
        key, std::make_shared<const Stamped>(Stamped{current}),
        [&](const StampedPtr& e) { return e->version == current; }, [](const StampedPtr&) { return size_t{100}; });
  };
  for (int i = 0; i < 200; i++) add("old" + std::to_string(i));
  EXPECT_EQ(t.bytes(), 200u * 100);
  current = 2;
  tv::clock::advanceForTest(2);
  add("new");
  tv::clock::resetForTest();
  EXPECT_EQ(t.bytes(), 100u);
  for (int i = 0; i < 200; i++) EXPECT_EQ(t.find("old" + std::to_string(i)), nullptr) << i;
  EXPECT_NE(t.find("new"), nullptr);
}

TEST(KeptShards, WritersOnManyThreadsKeepEveryKeyWithinTheBound) {
  Table t(1 << 16, 1 << 20);
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; w++)
    threads.emplace_back([&t, w] {
      for (int i = 0; i < 200; i++) put(t, std::to_string(w) + ":" + std::to_string(i), i);
    });
  for (auto& th : threads) th.join();
  for (int w = 0; w < 8; w++)
    for (int i = 0; i < 200; i++) EXPECT_NE(t.find(std::to_string(w) + ":" + std::to_string(i)), nullptr);
  EXPECT_EQ(t.bytes(), 8u * 200);
}

TEST(KeptShards, WritersOnManyThreadsNeverPassTheByteBound) {
  Table t(1 << 16, 64 * 100);
  std::atomic<size_t> most{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; w++)
    threads.emplace_back([&t, &most, w] {
      for (int i = 0; i < 500; i++) {
        put(t, std::to_string(w) + ":" + std::to_string(i), i, 100 + (i % 7) * 100);
        size_t b = t.bytes(), m = most.load();
        while (b > m && !most.compare_exchange_weak(m, b)) {
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), 64u * 100);
  size_t found = 0;
  for (int w = 0; w < 8; w++)
    for (int i = 0; i < 500; i++)
      if (t.find(std::to_string(w) + ":" + std::to_string(i))) found += 100 + (i % 7) * 100;
  EXPECT_EQ(found, t.bytes());
}

}  // namespace
