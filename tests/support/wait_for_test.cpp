// The wait helper: how many times it asks, the answer it hands back, and
// what it says when it gives up.
#include "support/wait_for.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

constexpr tvtest::Patience kFive{5, std::chrono::milliseconds(0)};

TEST(WaitUntil, AsksUntilTheStateShowsAndNoMoreThanItsAttempts) {
  struct Case {
    int holdsFrom;  // the first attempt whose answer shows the state
    int asked;
    bool reached;
  } cases[] = {{1, 1, true}, {3, 3, true}, {5, 5, true}, {6, 5, false}};
  for (const Case& c : cases) {
    int asked = 0;
    ::testing::AssertionResult r = tvtest::waitUntil(
        "the count", [&] { return ++asked >= c.holdsFrom; }, kFive);
    EXPECT_EQ(static_cast<bool>(r), c.reached) << c.holdsFrom;
    EXPECT_EQ(asked, c.asked) << c.holdsFrom;
  }
  ::testing::AssertionResult r = tvtest::waitUntil(
      "the door to open", [] { return false; }, kFive);
  EXPECT_EQ(std::string(r.message()), "gave up waiting for the door to open after 5 attempts");
}

TEST(PollUntil, HandsBackTheAnswerThatHeldOrFailsWithTheLastOne) {
  int asked = 0;
  auto count = [&] { return ++asked; };
  auto show = [](int n) { return "n=" + std::to_string(n); };
  EXPECT_EQ(tvtest::pollUntil(
                "three", count, [](int n) { return n == 3; }, show, kFive),
            3);
  EXPECT_EQ(asked, 3);

  asked = 0;
  int last = 0;
  EXPECT_NONFATAL_FAILURE(last = tvtest::pollUntil(
                              "seven", count, [](int n) { return n == 7; }, show, kFive),
                          "gave up waiting for seven after 5 attempts; the last answer: n=5");
  EXPECT_EQ(last, 5);
  EXPECT_EQ(asked, 5);
}

}  // namespace
