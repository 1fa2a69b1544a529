#include "base/published.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Published, SnapshotStaysValidAfterReplacement) {
  tv::Published<int> p(std::make_shared<const int>(1));
  auto held = p.snapshot();
  p.publish(std::make_shared<const int>(2));
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(*p.snapshot(), 2);
}

TEST(Published, ASlowerWriterCannotPublishAnOlderValue) {
  tv::Published<int> p;
  uint64_t slow = p.begin();  // starts first, e.g. a refresh with a slow query
  uint64_t fast = p.begin();
  EXPECT_TRUE(p.publish(std::make_shared<const int>(2), fast));
  EXPECT_FALSE(p.publish(std::make_shared<const int>(1), slow));
  EXPECT_EQ(*p.snapshot(), 2);
}

TEST(Published, InvalidationRefusesValuesBuiltBeforeIt) {
  tv::Published<int> p(std::make_shared<const int>(1));
  uint64_t filler = p.begin();  // a reader filling the cache from the database
  p.invalidate();               // a write lands meanwhile
  EXPECT_FALSE(p.publish(std::make_shared<const int>(1), filler));
  EXPECT_EQ(p.snapshot(), nullptr);
}

TEST(Published, UpdatesFromManyThreadsAreNotLost) {
  tv::Published<int> p(std::make_shared<const int>(0));
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        p.update([](const std::shared_ptr<const int>& cur) { return std::make_shared<const int>(*cur + 1); });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*p.snapshot(), 8000);
}

TEST(Published, SupersededTellsWhetherATicketCanStillPublish) {
  tv::Published<int> p;
  uint64_t a = p.begin();
  uint64_t b = p.begin();
  EXPECT_FALSE(p.superseded(a));
  EXPECT_TRUE(p.publish(std::make_shared<const int>(1), a));
  EXPECT_FALSE(p.superseded(a));  // its own publication does not count
  EXPECT_TRUE(p.publish(std::make_shared<const int>(2), b));
  EXPECT_TRUE(p.superseded(a));
  EXPECT_FALSE(p.superseded(b));
}

TEST(Published, UpdateIsNotLostToAPublicationWhileItRuns) {
  tv::Published<int> p(std::make_shared<const int>(0));
  int calls = 0;
  auto got = p.update([&](const std::shared_ptr<const int>& cur) {
    // The first time, another writer publishes while this one computes.
    if (calls++ == 0) p.publish(std::make_shared<const int>(10));
    return std::make_shared<const int>(*cur + 1);
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(*got, 11);
  EXPECT_EQ(*p.snapshot(), 11);
}

}  // namespace
