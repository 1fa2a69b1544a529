// The send floor: whether a client takes its answer fast enough to keep its
// connection. The server looks at the client now and then (the sweep) and
// passes what its side has taken of the answer (acknowledged, not merely
// accepted by the kernel) and what the kernel still holds for it. Time
// counts only while the kernel holds some of the answer: a client waiting
// on the server is never at fault. Two rules:
// - On average: once the grace time has passed, the client must have taken
//   the floor's rate for every second of the answer (at 4 KiB/s a client
//   that took 1 MiB may then rest 256 s). Its buffers make a client take
//   its answer in steps, far apart when they are large, and a reader that
//   limits its rate reads a burst and then waits; a client above the rate on
//   average is never cut off, however large its steps or its waits.
// - Silent: a client that has taken no more than the buffers of one that
//   reads nothing hold (silentBytes) must take more within the silence time
//   after the grace time; one that does not is cut off then. A client that
//   took more has shown that it reads (or that its buffers are large), and
//   the average decides.
#pragma once

#include <cstdint>

namespace tv::http {

class SendFloor {
 public:
  struct Rule {
    int64_t graceNs = 0;
    int64_t silenceNs = 0;
    uint64_t bytesPerSecond = 0;  // 0: no rate, the silence rule only
    // Twice the receive buffer systems give a socket by default (128 KiB).
    uint64_t silentBytes = 256 << 10;
  };

  explicit SendFloor(const Rule& rule) : rule_(rule) {}

  // The answer's first write, at now (nanoseconds of a steady clock).
  void start(int64_t now);
  // Whether the next look is due.
  bool due(int64_t now) const { return now >= next_; }
  // A look at the client: taken, the answer's bytes its side has taken;
  // held, what the kernel still holds of it. True when the client fell
  // below the floor.
  bool below(int64_t now, uint64_t taken, uint64_t held);

 private:
  // How often the client is looked at: a quarter of the silence time, at
  // most a second.
  int64_t interval() const;

  Rule rule_;
  int64_t last_ = 0;      // the previous look (or the start)
  int64_t owed_ = 0;      // ns the kernel held some of the answer
  int64_t next_ = 0;      // when the next look is due
  uint64_t taken_ = 0;    // as the last look saw it
  int64_t lastTake_ = 0;  // owed_ at the last look that saw it take more
};

}  // namespace tv::http
