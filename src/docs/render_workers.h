// Document conversions in worker processes.
//
// Converting authored Markdown has no cost bound that holds for every shape
// of text, so the server does not convert in its own process: a pool of
// worker processes (workers/pool.h; this same binary, started with
// kRenderWorkerArg) each convert one document at a time. A conversion that
// passes its time or memory budget has its process killed and replaced,
// which frees all it held; so does one whose client has gone. Each worker
// has its own copy of the library's state, so conversions run in parallel.
//
// What is the documents' own here: the job (Markdown to the reader's HTML,
// RenderMarkdownToHTMLHere, its answer carrying an error's kind and bound
// across the process boundary), the budgets, the size class (sources below
// kSmallRenderSource), page views as the queue's exempt jobs, and the pool's
// outcomes as document errors: past the CPU budget or the memory ceiling is
// the document's refusal (TooComplex, with its bound); a busy pool (or a
// worker that died, or none could be started) is Busy and a client that
// left is Cancelled, neither of them the document's result.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "workers/pool.h"

namespace tv::docs {

// The argument that starts the binary as a worker.
inline constexpr const char* kRenderWorkerArg = "--render-worker";

// A source below this many bytes converts in the small lane: whatever its
// shape, it converts in a small fraction of the base budget.
inline constexpr size_t kSmallRenderSource = size_t{16} << 10;

// The workers' limits are the pool's (workers::WorkerLimits), defaults and all.
struct RenderWorkerOptions : workers::WorkerLimits {
  std::string executable;  // started as `executable --render-worker`
  // The CPU time a conversion may take: base plus per MiB of source.
  std::chrono::milliseconds baseBudget = workers::kDefaultCpuBudget;
  std::chrono::milliseconds budgetPerMiB{1000};
};

// Starts the pool (workers are started as they are needed). Conversions
// through RenderMarkdownToHTML go to it from then on.
void startRenderWorkers(RenderWorkerOptions opts);
bool renderWorkersRunning();
// Stops every worker and goes back to converting in this process (tests).
void stopRenderWorkers();

// The worker's side: converts each document read from standard input and
// writes the answer to standard output until the input ends. Returns the
// process's exit code.
int runRenderWorker();

// Converts through the pool. The error of a refused document carries the
// reason (renderRefusalKey); a busy pool or a client that went away are
// errors of their own.
Result<std::string> renderInWorker(std::string_view markdown);

// Errors of the pool that are not about the document: a busy pool (or a
// worker that died, or none could be started; ErrorKind::Busy) and a client
// that left (ErrorKind::Cancelled). Both pass: neither is kept as the
// document's result.
bool isRenderBusy(const Error& e);
bool isRenderClientGone(const Error& e);

// While it lives, this thread's conversions are a reader's of a stored
// document (a page view): they skip the account and address caps.
class ReaderConversion {
 public:
  ReaderConversion();
  ~ReaderConversion();
  ReaderConversion(const ReaderConversion&) = delete;
  ReaderConversion& operator=(const ReaderConversion&) = delete;

 private:
  bool previous_;
};

// While it lives, this thread's conversions that the pool refuses as busy
// (the writer's share of the queue taken by their other requests, or the
// queue full) wait for another conversion of this process to end and ask
// again, until they have waited `wait` all together or the client has gone:
// work that must be done, an import's files, waits for its turn instead of
// failing. The pool's caps still hold for what is queued; the time spent
// converting does not count.
class WaitingConversion {
 public:
  explicit WaitingConversion(std::chrono::milliseconds wait);
  ~WaitingConversion();
  WaitingConversion(const WaitingConversion&) = delete;
  WaitingConversion& operator=(const WaitingConversion&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// The pool's counts; a job is one conversion. All zero without a pool.
using RenderWorkerCounts = workers::PoolCounts;
RenderWorkerCounts renderWorkerCounts();

}  // namespace tv::docs
