#include "base/kept_shards.h"

#include <gtest/gtest.h>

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
  // An entry larger than a shard's byte share is still kept, alone.
  Table t(64, 1600);
  put(t, "big", 1, 1 << 20);
  EXPECT_NE(t.find("big"), nullptr);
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
}

}  // namespace
