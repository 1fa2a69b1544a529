#include "docs/render_workers.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/request_context.h"
#include "docs/render.h"
#include "markdown/bounds.h"
#include "markdown/render.h"
#include "workers/pool.h"
#include "workers/worker_loop.h"

namespace tv::docs {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kBusy = "render: busy";
constexpr std::string_view kGone = "render: the client went away";

// ---- a conversion's answer across the process boundary -----------------------

// HTML: kAnswerHTML and the HTML. An error: kAnswerError, its kind, its
// bound (markdown::ComplexityBound) and its message.
enum : uint8_t { kAnswerHTML = 0, kAnswerError = 1 };
// The largest answer: the HTML ceiling, and room for the kind byte or for
// an error's kind, bound and message.
constexpr size_t kLargestAnswer = markdown::kOutputCeiling + (size_t{64} << 10);

std::string encodeAnswer(Result<std::string>&& html) {
  if (html.ok()) {  // the page moved along, not copied
    html.value.insert(html.value.begin(), static_cast<char>(kAnswerHTML));
    return std::move(html.value);
  }
  std::string out(3, '\0');
  out[0] = static_cast<char>(kAnswerError);
  out[1] = static_cast<char>(html.err.kind());
  out[2] = static_cast<char>(markdown::complexityBound(html.err));
  return out + html.err.message();
}

// A refusal is made again from its bound, so its message and bound agree;
// an answer that is no answer is the worker's failure, not the document's.
Result<std::string> decodeAnswer(std::string_view answer) {
  if (!answer.empty() && static_cast<uint8_t>(answer[0]) == kAnswerHTML) return {std::string(answer.substr(1)), {}};
  if (answer.size() < 3 || static_cast<uint8_t>(answer[0]) != kAnswerError ||
      static_cast<uint8_t>(answer[1]) > static_cast<uint8_t>(ErrorKind::Remote) ||
      static_cast<uint8_t>(answer[2]) > static_cast<uint8_t>(markdown::kLastComplexityBound))
    return {{}, Error::make(ErrorKind::Busy, std::string(kBusy))};
  const auto kind = static_cast<ErrorKind>(answer[1]);
  const auto bound = static_cast<markdown::ComplexityBound>(answer[2]);
  if (kind == ErrorKind::TooComplex && bound != markdown::ComplexityBound::None)
    return {{}, markdown::tooComplexError(bound)};
  return {{}, Error::make(kind, std::string(answer.substr(3)))};
}

std::string convertHere(std::string_view md) { return encodeAnswer(RenderMarkdownToHTMLHere(md)); }

// The pool's outcomes as the document's errors.
Error outcomeError(workers::Outcome o) {
  switch (o) {
    case workers::Outcome::ClientGone: return Error::make(ErrorKind::Cancelled, std::string(kGone));
    case workers::Outcome::OverTime: return markdown::tooComplexError(markdown::ComplexityBound::Time);
    case workers::Outcome::OverMemory: return markdown::tooComplexError(markdown::ComplexityBound::Memory);
    case workers::Outcome::Answered:
    case workers::Outcome::Busy: break;
  }
  return Error::make(ErrorKind::Busy, std::string(kBusy));
}

// ---- the pool ----------------------------------------------------------------

struct RenderPool {
  std::shared_ptr<workers::Pool> pool;
  milliseconds baseBudget{0}, budgetPerMiB{0};
};

std::mutex gPoolMu;
std::shared_ptr<RenderPool> gPool;
std::atomic<bool> gRunning{false};

std::shared_ptr<RenderPool> pool() {
  std::lock_guard lock(gPoolMu);
  return gPool;
}

thread_local bool tReaderConversion = false;
// How long this thread's conversions refused as busy may still wait for
// their turn, all of them together (WaitingConversion); zero: not at all.
thread_local milliseconds tTurnWait{0};

// Conversions through the pool that ended, for those waiting for a turn.
std::mutex gEndedMu;
std::condition_variable gEndedCv;
uint64_t gEnded = 0;

void noteConversionEnded() {
  {
    std::lock_guard lock(gEndedMu);
    ++gEnded;
  }
  gEndedCv.notify_all();
}

// Waits until the count of ended conversions passes mark, the deadline or
// a tick (the client's leaving is looked at between ticks); the count then.
uint64_t awaitConversionEnd(uint64_t mark, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(gEndedMu);
  const auto until = std::min(deadline, std::chrono::steady_clock::now() + milliseconds(100));
  gEndedCv.wait_until(lock, until, [&] { return gEnded != mark; });
  return gEnded;
}

uint64_t conversionsEnded() {
  std::lock_guard lock(gEndedMu);
  return gEnded;
}

}  // namespace

void startRenderWorkers(RenderWorkerOptions opts) {
  workers::PoolOptions po;
  po.executable = opts.executable;
  po.argument = kRenderWorkerArg;
  po.logTag = "render";
  static_cast<workers::WorkerLimits&>(po) = opts;
  po.answerCeiling = kLargestAnswer;
  // While no worker can be started, small documents convert here (one
  // process-wide parse at a time).
  po.runHere = convertHere;
  po.describe = [](workers::Outcome o) { return outcomeError(o).message(); };
  auto p = std::make_shared<RenderPool>();
  p->pool = workers::Pool::start(std::move(po));
  p->baseBudget = opts.baseBudget;
  p->budgetPerMiB = opts.budgetPerMiB;
  {
    std::lock_guard lock(gPoolMu);
    gPool = p;
  }
  gRunning.store(true);
}

bool renderWorkersRunning() { return gRunning.load(); }

void stopRenderWorkers() {
  gRunning.store(false);
  std::lock_guard lock(gPoolMu);
  gPool.reset();  // the last conversion through it ends its workers
}

Result<std::string> renderInWorker(std::string_view markdown) {
  std::shared_ptr<RenderPool> p = pool();
  if (!p) return RenderMarkdownToHTMLHere(markdown);
  const double mib = static_cast<double>(markdown.size()) / (1 << 20);
  workers::Job job;
  job.input = markdown;
  job.cpuBudget = p->baseBudget + milliseconds(static_cast<int64_t>(p->budgetPerMiB.count() * mib));
  job.small = markdown.size() < kSmallRenderSource;
  job.exempt = tReaderConversion;
  RequestContext* ctx = currentRequestContext();
  using Clock = std::chrono::steady_clock;
  // The time this conversion spent refused or waiting for a turn comes off
  // the scope's allowance, however it ends.
  Clock::duration waited{0};
  struct Spend {
    Clock::duration& waited;
    ~Spend() {
      if (tTurnWait.count() > 0)
        tTurnWait = std::max(milliseconds(0), tTurnWait - std::chrono::duration_cast<milliseconds>(waited));
    }
  } spend{waited};
  for (;;) {
    // Read before the job goes in: a conversion that ends while the pool
    // refuses this one is not missed.
    uint64_t mark = conversionsEnded();
    const auto sent = Clock::now();
    workers::Reply reply;
    {
      struct Ended {
        ~Ended() { noteConversionEnded(); }
      } ended;
      reply = p->pool->run(job);
    }
    ++mark;  // this job's own end
    if (reply.outcome == workers::Outcome::Answered) return decodeAnswer(reply.answer);
    if (reply.outcome != workers::Outcome::Busy) return {{}, outcomeError(reply.outcome)};
    // Refused as busy: a thread that may wait asks again once another
    // conversion has ended (or after a tick), while its allowance lasts.
    waited += Clock::now() - sent;
    if (waited >= tTurnWait) return {{}, outcomeError(reply.outcome)};
    if (ctx && ctx->clientGone()) return {{}, outcomeError(workers::Outcome::ClientGone)};
    const auto from = Clock::now();
    awaitConversionEnd(mark, from + (tTurnWait - waited));
    waited += Clock::now() - from;
  }
}

bool isRenderBusy(const Error& e) { return e.is(ErrorKind::Busy); }
bool isRenderClientGone(const Error& e) { return e.is(ErrorKind::Cancelled); }

ReaderConversion::ReaderConversion() : previous_(tReaderConversion) { tReaderConversion = true; }
ReaderConversion::~ReaderConversion() { tReaderConversion = previous_; }

WaitingConversion::WaitingConversion(milliseconds wait) : previous_(tTurnWait) { tTurnWait = wait; }
WaitingConversion::~WaitingConversion() { tTurnWait = previous_; }

RenderWorkerCounts renderWorkerCounts() {
  std::shared_ptr<RenderPool> p = pool();
  if (!p) return {};
  return p->pool->counts();
}

int runRenderWorker() {
  // Build the engine and the policy before saying ready.
  return workers::runWorker(convertHere, [] { (void)RenderMarkdownToHTMLHere("# ready\n\n[a](http://example.org)"); });
}

}  // namespace tv::docs
