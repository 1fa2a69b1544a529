#include "base/allowance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// One allowance of 100 bytes (25 a client), taken and given back step by
// step: each step's outcome and what is in use after it.
TEST(Allowance, TakesWithinTheTotalAndEachClientsQuarter) {
  tv::Allowance a(100);
  struct Step {
    const char* what;
    const char* client;
    bool exempt;
    long n;  // > 0 take, < 0 give back, force when forced
    bool forced;
    bool granted;
    size_t inUse;
  };
  const Step steps[] = {
      {"a client's quarter", "192.0.2.1", false, 25, false, true, 25},
      {"one byte past it", "192.0.2.1", false, 1, false, false, 25},
      {"another client has its own", "192.0.2.2", false, 25, false, true, 50},
      {"a proxy only the total", "10.0.0.1", true, 40, false, true, 90},
      {"no client: the total only", "", false, 10, false, true, 100},
      {"the total is full", "192.0.2.3", false, 1, false, false, 100},
      {"memory spent is counted past it", "192.0.2.3", false, 30, true, true, 130},
      {"given back", "192.0.2.3", false, -30, false, true, 100},
      {"the first client gives some back", "192.0.2.1", false, -20, false, true, 80},
      {"and takes again", "192.0.2.1", false, 20, false, true, 100},
      {"more than it holds goes back whole", "192.0.2.1", false, -1000, false, true, 75},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    bool granted = true;
    if (s.n < 0) a.give(s.client, static_cast<size_t>(-s.n));
    else if (s.forced) a.force(s.client, static_cast<size_t>(s.n));
    else granted = a.take(s.client, s.exempt, static_cast<size_t>(s.n));
    EXPECT_EQ(granted, s.granted);
    EXPECT_EQ(a.inUse(), s.inUse);
  }
  EXPECT_EQ(a.heldBy("192.0.2.1"), 0u);
  EXPECT_EQ(a.heldBy("192.0.2.2"), 25u);
  // An explicit share replaces the quarter.
  a.setLimit(100, 50);
  EXPECT_TRUE(a.take("192.0.2.2", false, 25));
  EXPECT_FALSE(a.take("192.0.2.2", false, 1));
}

// Threads taking and giving at once never pass the total together, and all
// of it comes back.
TEST(Allowance, ConcurrentTakesStayWithinTheTotal) {
  tv::Allowance a(1000, 1000);
  std::atomic<size_t> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      const std::string client = "c" + std::to_string(t % 3);
      for (int i = 0; i < 2000; i++) {
        if (!a.take(client, false, 100)) continue;
        size_t now = a.inUse(), seen = worst.load();
        while (now > seen && !worst.compare_exchange_weak(seen, now)) {
        }
        a.give(client, 100);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(worst.load(), 1000u);
  EXPECT_EQ(a.inUse(), 0u);
}

}  // namespace
