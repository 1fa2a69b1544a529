#include "base/token_bucket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct BucketClock {
  tv::TokenBuckets::Clock::time_point t{std::chrono::hours(1000)};
  tv::TokenBuckets::NowFn fn() {
    return [this] { return t; };
  }
};

}  // namespace

TEST(TokenBuckets, ABurstThenARefillAtTheRateNeverAboveTheBurst) {
  BucketClock clock;
  tv::TokenBuckets b(10, 4, 100, clock.fn());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b.take("a"), 0s) << i;
  EXPECT_EQ(b.take("a"), 1s);
  EXPECT_EQ(b.take("b"), 0s);  // each key has its own bucket

  // A quarter of a second is one token at four a second.
  clock.t += 250ms;
  EXPECT_EQ(b.take("a"), 0s);
  EXPECT_EQ(b.take("a"), 1s);
  // Refused takes cost nothing: half a second later two are there.
  clock.t += 500ms;
  EXPECT_EQ(b.take("a"), 0s);
  EXPECT_EQ(b.take("a"), 0s);
  EXPECT_EQ(b.take("a"), 1s);

  // A long wait refills up to the burst, not beyond.
  clock.t += 1h;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b.take("a"), 0s) << i;
  EXPECT_EQ(b.take("a"), 1s);

  // A clock that steps back refills nothing, and the time it stepped back
  // is not refilled twice once it moves on.
  clock.t -= 10s;
  EXPECT_EQ(b.take("a"), 1s);
  clock.t += 10s + 250ms;
  EXPECT_EQ(b.take("a"), 0s);
  EXPECT_EQ(b.take("a"), 1s);
}

TEST(TokenBuckets, BoundsOfZeroCountAsOneAndTheWaitIsAWholeSecond) {
  BucketClock clock;
  tv::TokenBuckets b(0, 0, 0, clock.fn());
  ASSERT_EQ(b.take("k"), 0s);
  // 0.4 s into a one-second refill: 0.6 s remain, told as a whole second.
  clock.t += 400ms;
  EXPECT_EQ(b.take("k"), 1s);
  clock.t += 600ms;
  EXPECT_EQ(b.take("k"), 0s);
  // One key at most: a new one pushes the other out.
  EXPECT_EQ(b.take("other"), 0s);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b.take("k"), 0s);  // a fresh bucket again
}

TEST(TokenBuckets, TheKeyTableStaysBoundedAndDropsRefilledBucketsFirst) {
  BucketClock clock;
  tv::TokenBuckets b(2, 1, 8, clock.fn());
  // "held" is emptied; the others take one token each.
  ASSERT_EQ(b.take("held"), 0s);
  ASSERT_EQ(b.take("held"), 0s);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(b.take("k" + std::to_string(i)), 0s);
  ASSERT_EQ(b.size(), 8u);

  // Two seconds refill every bucket, but "held" took again a second ago:
  // a new key sweeps out only the refilled ones.
  clock.t += 1s;
  ASSERT_EQ(b.take("held"), 0s);
  clock.t += 1s;
  ASSERT_EQ(b.take("new"), 0s);
  EXPECT_EQ(b.size(), 2u);
  // "held" kept its state: empty after its take a second ago, one token
  // refilled since.
  EXPECT_EQ(b.take("held"), 0s);
  EXPECT_EQ(b.take("held"), 1s);

  // A flood of keys, none refilled: the table never holds more than its
  // bound, and the newest key is always tracked.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(b.take("flood-" + std::to_string(i)), 0s) << i;
    ASSERT_LE(b.size(), 8u) << i;
  }
  EXPECT_EQ(b.take("flood-999"), 0s);  // its second token: it was kept
  EXPECT_EQ(b.take("flood-999"), 1s);
}
