// The worker pool with a small worker of its own (test_worker.cpp): answers
// come back whole, a job past a budget or whose client left is stopped and
// its worker replaced, a dead worker is never the job's fault, small jobs
// run here while no worker can start, a worker's stated answer length
// commits no memory, and a failure inside a job gives back what it held.
#include "workers/pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/request_context.h"
#include "support/render_worker_processes.h"

namespace tv::workers {
namespace {

using std::chrono::milliseconds;

constexpr const char* kArg = "--test-worker";
// The largest answer the tests' pools take: the whole-answer test's largest.
constexpr size_t kLargestAnswer = (size_t{3} << 20) + 3;

PoolOptions options(std::string executable = TOLVEX_TEST_WORKER) {
  PoolOptions o;
  o.executable = std::move(executable);
  o.argument = kArg;
  o.logTag = "test-pool";
  o.processes = 2;
  o.memoryCeiling = size_t{64} << 20;
  o.retireAbove = size_t{1} << 30;
  o.answerCeiling = kLargestAnswer;
  return o;
}

Job job(std::string_view input, milliseconds budget = milliseconds(10000), bool small = false) {
  Job j;
  j.input = input;
  j.cpuBudget = budget;
  j.small = small;
  return j;
}

// This process's workers that have not ended.
std::vector<pid_t> liveWorkers() {
  std::vector<pid_t> out;
  for (pid_t c : tvtest::childProcesses(::getpid())) {
    std::string cmd = tvtest::procText("/proc/" + std::to_string(c) + "/cmdline");
    if (cmd.find(std::string(kArg) + '\0') == std::string::npos) continue;
    if (char s = tvtest::processState(c); s != 0 && s != 'Z') out.push_back(c);
  }
  return out;
}

// Waits until the pool's every worker has started and waits for a job.
std::vector<pid_t> idleWorkers(Pool& pool) {
  for (;;) {
    std::vector<pid_t> workers = liveWorkers();
    bool idle = !workers.empty() && workers.size() == pool.counts().live;
    for (pid_t w : workers) idle = idle && tvtest::waitsForAJob(w);
    if (idle) return workers;
    std::this_thread::yield();
  }
}

TEST(WorkerPool, AJobsAnswerComesBackWhole) {
  std::shared_ptr<Pool> pool = Pool::start(options());
  // The large one takes many sends and receives each way.
  const std::string texts[] = {"", "hello", std::string(kLargestAnswer - 3, 'x') + "end"};
  for (const std::string& text : texts) {
    std::string input = "echo:" + text;
    Reply r = pool->run(job(input));
    ASSERT_EQ(r.outcome, Outcome::Answered) << text.size();
    EXPECT_EQ(r.answer, text);
  }
  PoolCounts c = pool->counts();
  EXPECT_EQ(c.jobs, 3u);
  EXPECT_EQ(c.killed + c.died + c.busy + c.here, 0u);
}

TEST(WorkerPool, AJobPastABudgetOrWhoseClientLeftIsStoppedAndItsWorkerReplaced) {
  struct Case {
    const char* name;
    const char* input;
    milliseconds budget;
    bool clientLeft;
    Outcome outcome;
  };
  const Case cases[] = {
      {"past its CPU budget", "spin", milliseconds(200), false, Outcome::OverTime},
      {"past the memory ceiling", "grow", milliseconds(10000), false, Outcome::OverMemory},
      {"its client left", "spin", milliseconds(10000), true, Outcome::ClientGone},
  };
  std::shared_ptr<Pool> pool = Pool::start(options());
  size_t stopped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RequestContext ctx;
    ctx.clientFd = sv[0];
    if (c.clientLeft) ::close(sv[1]);
    Reply r;
    {
      RequestContextScope scope(ctx);
      r = pool->run(job(c.input, c.budget));
    }
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(pool->counts().killed, ++stopped);
    // The next job gets a worker of its own.
    Reply next = pool->run(job("echo:fine"));
    ASSERT_EQ(next.outcome, Outcome::Answered);
    EXPECT_EQ(next.answer, "fine");
    ::close(sv[0]);
    if (!c.clientLeft) ::close(sv[1]);
  }
  EXPECT_EQ(pool->counts().died, 0u);
  EXPECT_EQ(pool->counts().busy, 0u);
}

TEST(WorkerPool, AWorkerKilledWhileIdleIsReplacedWithoutFailingTheNextJob) {
  std::shared_ptr<Pool> pool = Pool::start(options());
  ASSERT_EQ(pool->run(job("echo:first")).outcome, Outcome::Answered);
  std::vector<pid_t> victims = idleWorkers(*pool);
  for (pid_t w : victims) ASSERT_EQ(::kill(w, SIGKILL), 0);
  // Dead, not yet reaped: the pool finds them so.
  for (pid_t w : victims) {
    while (tvtest::processState(w) != 'Z') std::this_thread::yield();
  }
  Reply r = pool->run(job("echo:next"));
  ASSERT_EQ(r.outcome, Outcome::Answered);
  EXPECT_EQ(r.answer, "next");
  PoolCounts c = pool->counts();
  EXPECT_EQ(c.died, victims.size());
  EXPECT_EQ(c.busy, 0u);
  EXPECT_EQ(c.here, 0u);
  EXPECT_EQ(tvtest::zombieChildrenOf(::getpid()), 0u);
}

TEST(WorkerPool, AJobWhoseWorkersDieIsTriedOnceMoreThenRefusedAsBusy) {
  std::shared_ptr<Pool> pool = Pool::start(options());
  Reply r = pool->run(job("exit"));
  EXPECT_EQ(r.outcome, Outcome::Busy);
  PoolCounts c = pool->counts();
  EXPECT_EQ(c.died, 2u);
  EXPECT_EQ(c.jobs, 2u);
  EXPECT_EQ(c.busy, 1u);
  EXPECT_EQ(c.killed, 0u);
  Reply next = pool->run(job("echo:after"));
  ASSERT_EQ(next.outcome, Outcome::Answered);
  EXPECT_EQ(next.answer, "after");
}

TEST(WorkerPool, WhileNoWorkerCanStartOnlySmallJobsRunHere) {
  PoolOptions o = options("/nonexistent/workers_test_worker");
  size_t ranHere = 0;
  o.runHere = [&](std::string_view input) {
    ranHere++;
    return "here:" + std::string(input);
  };
  std::shared_ptr<Pool> pool = Pool::start(o);
  struct Case {
    bool small;
    Outcome outcome;
    const char* answer;
  };
  const Case cases[] = {
      {true, Outcome::Answered, "here:a"},
      {false, Outcome::Busy, ""},
      {true, Outcome::Answered, "here:a"},
  };
  for (const Case& c : cases) {
    Reply r = pool->run(job("a", milliseconds(1000), c.small));
    EXPECT_EQ(r.outcome, c.outcome) << c.small;
    EXPECT_EQ(r.answer, c.answer);
  }
  PoolCounts c = pool->counts();
  EXPECT_EQ(ranHere, 2u);
  EXPECT_EQ(c.here, 2u);
  EXPECT_EQ(c.busy, 1u);
  EXPECT_EQ(c.started, 0u);
}

// This process's peak resident memory (VmHWM), in bytes, and its reset to
// what is resident now.
size_t peakResident() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(WorkerPool, AStatedAnswerLengthCommitsNoMemoryAndOnePastTheCeilingIsTheWorkersFault) {
  struct Case {
    const char* name;
    size_t ceiling;
    std::string input;
  };
  const Case cases[] = {
      // The worker writes its whole answer; the pool reads no further than
      // the head.
      {"one byte past the ceiling", size_t{1} << 20, "echo:" + std::string((size_t{1} << 20) + 1, 'x')},
      {"a gigabyte within the ceiling, 4 KiB sent", size_t{2} << 30, "claim:1073741824:end"},
      // The head alone decides: the worker sends nothing more and lives on
      // until the pool ends it.
      {"three gigabytes past the ceiling, then silence", kLargestAnswer, "claim:3221225472:wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolOptions o = options();
    o.answerCeiling = c.ceiling;
    std::shared_ptr<Pool> pool = Pool::start(o);
    ASSERT_EQ(pool->run(job("echo:warm")).outcome, Outcome::Answered);
    resetPeakResident();
    const size_t before = peakResident();
    Reply r = pool->run(job(c.input));
    // The kernel's counts lag a little per thread: a peak may read lower.
    const size_t after = peakResident();
    const size_t grown = after > before ? after - before : 0;
    // Faulty, as a worker that died under the job: tried once more, then
    // refused as busy, never the job's own outcome.
    EXPECT_EQ(r.outcome, Outcome::Busy);
    EXPECT_TRUE(r.answer.empty());
    PoolCounts n = pool->counts();
    EXPECT_EQ(n.died, 2u);
    EXPECT_EQ(n.busy, 1u);
    EXPECT_EQ(n.killed, 0u);
    // What the worker sent, a little more, and the input: far below what
    // it stated.
    EXPECT_LT(grown, size_t{48} << 20) << "peak resident memory grew by " << grown << " bytes";
    // Replaced: the next job has a worker.
    Reply next = pool->run(job("echo:after"));
    ASSERT_EQ(next.outcome, Outcome::Answered);
    EXPECT_EQ(next.answer, "after");
  }
  EXPECT_EQ(tvtest::zombieChildrenOf(::getpid()), 0u);
}

TEST(WorkerPool, AFailureInsideAJobGivesBackItsPlaceAndTheWorkerCount) {
  // No thread can be started for a spare worker. Five jobs in a row of one
  // account, which may hold two: none is locked out by one before it, and
  // the pool counts the workers that run.
  struct Case {
    const char* name;
    bool workersStart;
    const char* input;  // "throw": the job run here throws
    size_t spareAsked;  // starts of a spare's thread asked for
  };
  const Case cases[] = {
      // Each job takes the idle worker and asks for a spare in vain.
      {"the spare's thread cannot start", true, "echo:fine", 6},
      // The first job asks for a spare; from then on jobs run here.
      {"the job run here throws", false, "throw", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolOptions o = options(c.workersStart ? TOLVEX_TEST_WORKER : "/nonexistent/workers_test_worker");
    size_t spareAsked = 0;
    o.startThread = [&](std::function<void()>) {
      spareAsked++;
      throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    };
    o.runHere = [](std::string_view input) -> std::string {
      if (input == "throw") throw std::bad_alloc();
      return "here:" + std::string(input);
    };
    std::shared_ptr<Pool> pool = Pool::start(o);
    RequestContext ctx;
    ctx.accountID = 7;
    ctx.address = "192.0.2.7";
    RequestContextScope scope(ctx);
    for (int i = 0; i < 5; i++) {
      Job j = job(c.input, milliseconds(10000), true);
      if (c.input == std::string_view("throw")) {
        EXPECT_THROW(pool->run(j), std::bad_alloc) << i;
        continue;
      }
      Reply r = pool->run(j);
      ASSERT_EQ(r.outcome, Outcome::Answered) << i;
      EXPECT_EQ(r.answer, "fine");
    }
    // The account's next job runs at once.
    Reply r = pool->run(job("echo:last", milliseconds(10000), true));
    ASSERT_EQ(r.outcome, Outcome::Answered);
    EXPECT_EQ(r.answer, c.workersStart ? "last" : "here:echo:last");
    EXPECT_EQ(spareAsked, c.spareAsked);
    PoolCounts n = pool->counts();
    EXPECT_EQ(n.busy, 0u);
    EXPECT_EQ(n.started, c.workersStart ? 1u : 0u);
    EXPECT_EQ(n.live, c.workersStart ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tv::workers
