// The send floor against clients played out on a simulated clock: each
// client's kernel takes the answer into its receive buffer when the buffer
// has room enough (once full, a kernel waits for a good part of it to free
// before it takes more), and its application reads from that buffer as it
// likes. The server looks at it as the sweep does, every quarter second,
// with the floor of a running server (10 s of grace, 10 s of silence,
// 4 KiB/s). Readers above the floor's rate on average get their whole
// answer, however far apart their kernels take it; a client that takes
// little and then nothing is cut off within 20 s, one below the rate on
// average once what it took no longer covers the time.
#include "http/send_floor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
constexpr int64_t kSecond = 1'000'000'000;

struct Client {
  const char* what;
  uint64_t answer;
  // The client kernel's receive buffer at a time (seconds), and the room it
  // waits for once full before it takes more.
  std::function<uint64_t(double)> buffer;
  std::function<uint64_t(double)> room;
  // What its application has asked to read by a time.
  std::function<double(double)> wants;
  // What the server has handed its kernel by a time (all of it when unset).
  std::function<uint64_t(double)> offered = nullptr;
  // What the link carries a second (0: as much as the buffer takes).
  uint64_t linkBytesPerSecond = 0;
  // Cut off, and by when (seconds); or given the whole answer.
  bool cut = false;
  double by = 0;
};

struct Outcome {
  bool cut = false;
  double at = 0;  // seconds: when it was cut off or got the last byte
  uint64_t read = 0;
};

Outcome play(const Client& c) {
  tv::http::SendFloor floor({10 * kSecond, 10 * kSecond, 4 * KiB});
  floor.start(0);
  constexpr double kTick = 0.01;
  uint64_t inBuffer = 0, taken = 0, read = 0;
  bool open = true;  // its kernel takes bytes until the buffer is full
  for (int tick = 1; tick <= 400'000; ++tick) {
    const double t = tick * kTick;
    const uint64_t offered = c.offered ? std::min(c.offered(t), c.answer) : c.answer;
    const uint64_t size = c.buffer(t);
    const uint64_t room = size > inBuffer ? size - inBuffer : 0;
    if (!open && room >= c.room(t)) open = true;
    if (open) {
      uint64_t n = std::min(room, offered - taken);
      if (c.linkBytesPerSecond) n = std::min<uint64_t>(n, static_cast<uint64_t>(c.linkBytesPerSecond * kTick));
      inBuffer += n;
      taken += n;
      if (inBuffer >= size) open = false;
    }
    const double want = c.wants(t);
    if (want > static_cast<double>(read)) {
      const uint64_t n = std::min<uint64_t>(inBuffer, static_cast<uint64_t>(want - static_cast<double>(read)));
      inBuffer -= n;
      read += n;
    }
    if (read == c.answer) return {false, t, read};
    // The sweep, every 250 ms; the floor is done once all of it is taken.
    const auto now = static_cast<int64_t>(tick) * kSecond / 100;
    if (tick % 25 == 0 && taken < c.answer && floor.due(now) && floor.below(now, taken, offered - taken))
      return {true, t, read};
  }
  return {false, 400'000 * kTick, read};
}

// Reads at a steady rate from the start.
std::function<double(double)> steady(double bytesPerSecond) {
  return [=](double t) { return bytesPerSecond * t; };
}
std::function<uint64_t(double)> fixed(uint64_t n) {
  return [=](double) { return n; };
}

TEST(SendFloor, KeepsReadersAboveItOnAverageAndCutsTheRest) {
  const Client clients[] = {
      {"steady at 8 KiB/s, default buffers (a 64 KiB segment at a time)", 1 * MiB, fixed(128 * KiB), fixed(64 * KiB),
       steady(8 * KiB)},
      {"fast", 64 * MiB, fixed(4 * MiB), fixed(256 * KiB), steady(100 * MiB)},
      {"paced by its application: 96 KiB at once every 8 s", 1 * MiB, fixed(128 * KiB), fixed(64 * KiB),
       [](double t) { return 96.0 * KiB * (1 + static_cast<int>(t / 8)); }},
      {"paced by its application: a minute of 8 KiB/s, a minute of rest, then 16 KiB/s", 2 * MiB, fixed(128 * KiB),
       fixed(64 * KiB), [](double t) { return 8.0 * KiB * std::min(t, 60.0) + 16.0 * KiB * std::max(0.0, t - 120); }},
      // As curl --limit-rate 8k does: reads 256 KiB at once, its kernel's
      // buffer grown to 578 KiB meanwhile, then waits until its average is
      // back at the rate (32 s) and reads on at it.
      {"rate-limited at 8 KiB/s after a burst", 9 * MiB, fixed(578 * KiB), fixed(64 * KiB),
       [](double t) { return std::max(256.0 * KiB, 8.0 * KiB * t); }},
      // The kernel grew its buffer to 4 MiB once the reader got going; full,
      // it takes more only once a sixteenth of it is free: 32 s apart.
      {"large buffers that drain late, at 8 KiB/s", 6 * MiB, [](double t) { return t < 10 ? 128 * KiB : 4 * MiB; },
       [](double t) { return t < 10 ? 64 * KiB : 256 * KiB; }, steady(8 * KiB)},
      {"8 MiB of buffers, full for a minute at a time, at 8 KiB/s", 16 * MiB, fixed(8 * MiB), fixed(512 * KiB),
       steady(8 * KiB)},
      {"far, on a thin link of 5 KiB/s", 600 * KiB, fixed(128 * KiB), fixed(64 * KiB), steady(1 * MiB), nullptr,
       5 * KiB},
      // The server has nothing more to give it for three minutes.
      {"waiting on the server", 1 * MiB, fixed(128 * KiB), fixed(64 * KiB), steady(8 * KiB),
       [](double t) { return t < 200 ? 256 * KiB : 1 * MiB; }},
      {"silent, default buffers", 1 * MiB, fixed(128 * KiB), fixed(64 * KiB), steady(0), nullptr, 0, true, 20.5},
      {"silent, small buffers", 1 * MiB, fixed(8 * KiB), fixed(4 * KiB), steady(0), nullptr, 0, true, 13},
      // What it took earns it 2048 s at the floor's rate.
      {"silent behind 8 MiB of buffers", 64 * MiB, fixed(8 * MiB), fixed(512 * KiB), steady(0), nullptr, 0, true, 2060},
      {"trickling at 2 KiB/s", 1 * MiB, fixed(8 * KiB), fixed(4 * KiB), steady(2 * KiB), nullptr, 0, true, 30},
      {"trickling at 3 KiB/s, default buffers", 1 * MiB, fixed(128 * KiB), fixed(64 * KiB), steady(3 * KiB), nullptr, 0,
       true, 20.5},
      // Its first 2 MiB earn it over 500 s at the floor's rate; after that it
      // falls below the floor on average.
      {"trickling at 1 KiB/s after a fast start", 4 * MiB, fixed(128 * KiB), fixed(64 * KiB),
       [](double t) { return t < 1 ? 2.0 * MiB * t : 2.0 * MiB + 1.0 * KiB * (t - 1); }, nullptr, 0, true, 800},
  };
  for (const Client& c : clients) {
    const Outcome o = play(c);
    if (c.cut) {
      EXPECT_TRUE(o.cut) << c.what << ": read all " << o.read << " bytes by " << o.at << " s";
      EXPECT_LE(o.at, c.by) << c.what;
    } else {
      EXPECT_FALSE(o.cut) << c.what << ": cut off at " << o.at << " s after " << o.read << " bytes";
      EXPECT_EQ(o.read, c.answer) << c.what;
    }
  }
}

}  // namespace
