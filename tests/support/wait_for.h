// Waiting for what another thread or process (the server under test, its
// workers, the database) does in its own time: ask again until the answer
// shows it. The limit counts attempts, with a short pause after each answer
// that does not show it yet; the default is generous (a minute of pauses
// alone) and only bounds a hang, so nothing is timed. A wait that gives up
// says what it waited for.
//
//   ASSERT_TRUE(tvtest::waitUntil("/docs to answer 200", [&] { return srv().get("/docs").status == 200; }))
//       << srv().log();
//   tv::Value st = tvtest::pollUntil(
//       "the download to end", [&] { return status(); }, [](const tv::Value& s) { return ended(s); },
//       [](const tv::Value& s) { return tv::json::encode(s); });
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace tvtest {

// How often a wait asks: at most attempts times, pausing after each answer
// that does not show the awaited state (a zero pause only yields, for a
// state that a thread of the test's own process reaches).
struct Patience {
  int attempts = 1200;
  std::chrono::milliseconds pause{50};
};

namespace wait_detail {
inline void pauseAfter(const Patience& p) {
  if (p.pause.count() > 0) std::this_thread::sleep_for(p.pause);
  else std::this_thread::yield();
}
}  // namespace wait_detail

// Asks ask() until done(answer) holds and returns that answer. When the
// attempts run out the running test fails, naming what it waited for and
// the last answer as show(answer) describes it, and that answer is returned.
template <typename Ask, typename Done, typename Show>
auto pollUntil(std::string_view what, Ask&& ask, Done&& done, Show&& show, Patience p = {})
    -> std::decay_t<decltype(ask())> {
  for (int attempt = 1;; ++attempt) {
    std::decay_t<decltype(ask())> answer = ask();
    if (done(answer)) return answer;
    if (attempt >= p.attempts) {
      ADD_FAILURE() << "gave up waiting for " << what << " after " << attempt
                    << " attempts; the last answer: " << show(answer);
      return answer;
    }
    wait_detail::pauseAfter(p);
  }
}

// Success once holds() does; when the attempts run out, a failure naming
// what was waited for, for ASSERT_TRUE / EXPECT_TRUE (which add their own
// streamed details).
template <typename Cond>
::testing::AssertionResult waitUntil(std::string_view what, Cond&& holds, Patience p = {}) {
  for (int attempt = 1;; ++attempt) {
    if (holds()) return ::testing::AssertionSuccess();
    if (attempt >= p.attempts)
      return ::testing::AssertionFailure() << "gave up waiting for " << what << " after " << attempt << " attempts";
    wait_detail::pauseAfter(p);
  }
}

}  // namespace tvtest
