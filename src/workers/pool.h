// A pool of worker processes for jobs with no cost bound that holds for
// every input: each job runs in a process of its own, which is killed and
// replaced when the job passes its CPU time, memory or wall-time budget, or
// when the client it serves has gone. Killing frees all the job held.
//
// Workers are `executable argument` (see workers/worker_loop.h for their
// side), spawned holding their socket (standard input and output) and
// standard error only: every other descriptor is closed at spawn, so no
// database connection or client socket reaches a process that reads
// untrusted input. They are started as jobs need them, one kept ready for
// the next job. An idle worker is checked alive before it is given a job
// (its socket quiet, waitpid saying it runs); a dead one is reaped and
// replaced. A worker that dies under a job is the pool's failure, never the
// job's: the job is tried once more on another worker, then refused as
// busy. Jobs are shared out by workers/job_queue.h.
//
// A worker's answer is believed only up to the largest a job may give
// (PoolOptions::answerCeiling): one that states more is faulty, like one
// that died. The answer's buffer grows as its bytes arrive, so a stated
// length commits no memory. Whatever fails inside a job (an exception, no
// memory, no thread) gives back its place in the queue and its worker.
//
// A job serves the calling thread's request (base/request_context.h): its
// account and address are its fairness keys, and its client leaving stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "workers/worker_loop.h"

namespace tv::workers {

// How a job ended, for the caller to name.
enum class Outcome : uint8_t {
  Answered,    // the worker (or this process) answered: Reply::answer
  Busy,        // no turn or worker in time, none could start, or workers died under it
  ClientGone,  // the request's client went away; nobody reads the answer
  OverTime,    // past its CPU budget (or the wall time allowed for it)
  OverMemory,  // past the memory ceiling
};

// The CPU time a job may take unless its caller gives it another.
inline constexpr std::chrono::milliseconds kDefaultCpuBudget{2000};

// The limits of a pool's workers and of the jobs waiting for them; the
// defaults every pool starts from (the render workers' among them).
struct WorkerLimits {
  size_t processes = 0;  // at most this many workers; 0: from the cores (4 to 8)
  // A worker's resident memory above its size when idle that stops the
  // job, and the growth after a job that retires the worker.
  size_t memoryCeiling = size_t{1} << 30;
  size_t retireAbove = size_t{64} << 20;
  // How long a job may wait for its turn before it is refused as busy.
  std::chrono::milliseconds queueWait{3000};
  // Jobs (waiting or running) one account may have at once; an address may
  // have as many per worker it may use.
  size_t jobsPerClient = 2;
};

struct PoolOptions : WorkerLimits {
  std::string executable;  // workers are `executable argument`
  std::string argument;
  std::string logTag = "workers";  // log lines start with "[logTag]"
  // The largest answer a job may give, in bytes: a worker that states a
  // longer one is faulty (killed and replaced; the job as for a worker that
  // died under it).
  size_t answerCeiling = size_t{64} << 20;
  // Runs small jobs in this process while no worker can be started, in
  // turn with the others; without it they are refused as busy.
  JobFunction runHere;
  // How the log names a job stopped with that outcome (default: its
  // enumerator's name).
  std::function<std::string(Outcome)> describe;
  // Starts a thread of the pool's own (a spare worker's start); default: a
  // detached std::thread. Tests make it fail as a system out of threads
  // does.
  std::function<void(std::function<void()>)> startThread;
};

struct Job {
  std::string_view input;
  std::chrono::milliseconds cpuBudget = kDefaultCpuBudget;
  bool small = false;   // the small size class (workers/job_queue.h)
  bool exempt = false;  // skips the account and address caps
};

struct Reply {
  Outcome outcome = Outcome::Busy;
  std::string answer;  // the job's answer bytes when Answered
};

struct PoolCounts {
  size_t jobs = 0;     // jobs sent to a worker
  size_t live = 0;     // worker processes now
  size_t started = 0;  // started since the pool started
  size_t killed = 0;   // killed past a budget, or for a client gone
  size_t retired = 0;  // replaced after a job that left them large
  size_t died = 0;     // found dead while idle, or died during a job
  size_t busy = 0;     // jobs refused as busy
  size_t here = 0;     // small jobs run in this process while no worker could start
};

class Pool {
 public:
  // The pool's workers end with the last reference to it (a running job
  // holds one).
  static std::shared_ptr<Pool> start(PoolOptions opts);
  virtual ~Pool() = default;

  // An exception (no memory, say) passes to the caller once the job has
  // given back what it held.
  virtual Reply run(const Job& job) = 0;
  virtual PoolCounts counts() = 0;
};

}  // namespace tv::workers
