#include "workers/pool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/request_context.h"
#include "workers/frame.h"
#include "workers/job_queue.h"
#include "workers/process_stats.h"

extern char** environ;

namespace tv::workers {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An answer's buffer grows by at most this much ahead of the bytes read.
constexpr size_t kReadChunk = size_t{256} << 10;

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  size_t idleBytes = 0;  // resident size when it was ready
};

// Kills and reaps the worker; returns its wait status (-1 when unknown).
int endWorker(Worker& w) {
  int status = -1;
  if (w.pid > 0) {
    ::kill(w.pid, SIGKILL);
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (w.fd >= 0) ::close(w.fd);
  w = Worker{};
  return status;
}

// An idle worker writes nothing: its socket readable or hung up means it
// has ended. An ended one is reaped here (its pid then names no process
// of ours: endWorker must not signal it).
bool idleWorkerAlive(Worker& w) {
  pollfd p{w.fd, POLLIN, 0};
  bool quiet = ::poll(&p, 1, 0) == 0;
  int status = 0;
  pid_t r = ::waitpid(w.pid, &status, WNOHANG);
  if (r == w.pid) w.pid = -1;
  return quiet && r == 0;
}

std::string outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Answered: return "answered";
    case Outcome::Busy: return "busy";
    case Outcome::ClientGone: return "the client went away";
    case Outcome::OverTime: return "past its CPU budget";
    case Outcome::OverMemory: return "past its memory ceiling";
  }
  return "stopped";
}

// How a job on a worker ended, for the worker.
enum class Fate {
  kKept,   // answered; the worker goes back to the idle list
  kEnded,  // stopped past a budget, for a client gone, or retired
  kDied,   // the worker died or broke the protocol: not the job's fault
};

class ProcessPool final : public Pool, public std::enable_shared_from_this<ProcessPool> {
 public:
  explicit ProcessPool(PoolOptions o) : opts_(std::move(o)), queue_(limitsFor(opts_)) {
    if (!opts_.describe) opts_.describe = outcomeName;
    if (!opts_.startThread) opts_.startThread = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
  }
  ~ProcessPool() override {
    std::lock_guard lock(mu_);
    for (Worker& w : idle_) endWorker(w);
  }

  Reply run(const Job& in) override {
    RequestContext* ctx = currentRequestContext();
    QueueJob job;
    if (ctx) {
      if (ctx->accountID > 0) job.account = std::to_string(ctx->accountID);
      job.address = ctx->address;
    }
    job.exempt = in.exempt;
    job.small = in.small;
    const std::string_view input = in.input;

    std::unique_lock lock(mu_);
    // While no worker can be started, only small jobs run here, in turn
    // with the others.
    if (!job.small && cannotStart()) return busy();
    Held held(*this, lock);
    const JobQueue::Ticket t = held.ticket = queue_.admit(job);
    if (t == 0) return busy();
    const auto deadline = Clock::now() + opts_.queueWait;
    Worker& w = held.worker;
    bool here = false;
    for (;;) {
      const bool next = queue_.mayStart(t);
      if (next) {
        if (cannotStart()) {
          here = true;
          break;
        }
        if (takeIdle(w)) {
          held.slot = true;
          break;
        }
        if (live_ < opts_.processes) break;
      }
      // The wait for a turn is short; the job whose turn it is waits on
      // for the worker being started for it (a start that fails frees
      // its place in live_).
      if (ctx && ctx->clientGone()) return {Outcome::ClientGone, {}};
      if (!next && Clock::now() >= deadline) {
        counts_.busy++;
        held.refusedBusy = true;
        log::info(
            "[{}] a conversion of {} bytes waited {} ms for its turn: refused as busy ({} running, "
            "{} waiting or running)",
            opts_.logTag, input.size(), opts_.queueWait.count(), queue_.running(), queue_.held());
        return {Outcome::Busy, {}};
      }
      // Woken when a worker or a key comes free; a client that leaves
      // is noticed within the tick.
      cv_.wait_for(lock, milliseconds(100));
    }
    queue_.start(t);
    if (here) {
      if (!job.small || !opts_.runHere) {
        held.refusedBusy = true;
        return busy();
      }
      counts_.here++;
      lock.unlock();
      return {Outcome::Answered, opts_.runHere(input)};
    }
    if (!held.slot) {
      live_++;  // a new worker for this job
      held.slot = true;
    }
    keepSpareReady();
    lock.unlock();

    Reply out;
    // A worker that died is the pool's failure: the job is tried once more
    // on another.
    for (int attempt = 0; attempt < 2; attempt++) {
      if (w.pid <= 0 && !startWorker(w)) {
        const bool runsHere = job.small && opts_.runHere;
        out = runsHere ? Reply{Outcome::Answered, opts_.runHere(input)} : Reply{Outcome::Busy, {}};
        lock.lock();
        held.giveBackSlot();
        (runsHere ? counts_.here : counts_.busy)++;
        break;
      }
      {
        std::lock_guard relock(mu_);
        counts_.jobs++;
      }
      Fate fate = Fate::kKept;
      out = runOn(w, in, ctx, job, fate);
      lock.lock();
      if (fate == Fate::kKept) {
        idle_.push_back(w);
        held.slot = false;
        break;
      }
      if (fate == Fate::kEnded) {
        held.giveBackSlot();
        break;
      }
      counts_.died++;
      if (attempt == 1) {
        held.giveBackSlot();
        counts_.busy++;
        break;
      }
      // Another worker takes the job: an idle one (the dead one's place
      // in live_ is then given up), or a new one in its place.
      w = Worker{};
      if (takeIdle(w)) live_--;
      lock.unlock();
    }
    held.refusedBusy = out.outcome == Outcome::Busy;
    return out;
  }

  PoolCounts counts() override {
    std::lock_guard lock(mu_);
    PoolCounts c = counts_;
    c.live = live_;
    return c;
  }

 private:
  // What a job holds, given back on every way out of run, an exception's
  // too: its ticket in the queue, and its place in live_ with the worker in
  // that place (none while one is still to start).
  struct Held {
    ProcessPool& pool;
    std::unique_lock<std::mutex>& lock;
    JobQueue::Ticket ticket = 0;
    bool refusedBusy = false;
    Worker worker;
    bool slot = false;
    Held(ProcessPool& p, std::unique_lock<std::mutex>& l) : pool(p), lock(l) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // With mu_ held, once the worker has ended (or never started).
    void giveBackSlot() {
      pool.live_--;
      slot = false;
    }
    ~Held() {
      if (slot) {
        // Left in the middle of a job: the worker's stream cannot be
        // trusted for another.
        if (lock.owns_lock()) lock.unlock();
        endWorker(worker);
        lock.lock();
        giveBackSlot();
      }
      if (!lock.owns_lock()) lock.lock();
      if (ticket != 0) pool.leave(ticket, refusedBusy);
    }
  };

  static QueueLimits limitsFor(PoolOptions& o) {
    if (o.processes == 0) {
      unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      o.processes = std::clamp<size_t>(cores, 4, 8);
    }
    QueueLimits l = QueueLimits::forWorkers(o.processes);
    l.jobsPerAccount = std::max<size_t>(1, o.jobsPerClient);
    return l;
  }

  // Workers failed to start a moment ago and none is left: none is tried
  // again for a minute.
  bool cannotStart() const {
    return live_ == 0 && spawnFailed_ && Clock::now() - *spawnFailed_ < std::chrono::minutes(1);
  }

  // Called with mu_ held.
  Reply busy() {
    counts_.busy++;
    return {Outcome::Busy, {}};
  }

  // The job leaves the queue; the summary of a busy spell that ends with
  // it is logged.
  void leave(JobQueue::Ticket t, bool refusedBusy = false) {
    std::optional<BusySpell> s = queue_.leave(t, refusedBusy);
    cv_.notify_all();
    if (!s) return;
    // Called on the way out of a failed job too: a log line that cannot
    // be written loses nothing else.
    try {
      log::info(
          "[{}] busy spell over: {} conversions, {} refused as busy, at most {} waiting or running of {}, {} "
          "small ones found no worker while costly ones ran",
          opts_.logTag, s->admitted, s->refused, s->mostHeld, queue_.limits().share, s->smallWaited);
    } catch (...) {
    }
  }

  // Takes a live idle worker; the dead ones met are reaped and forgotten.
  bool takeIdle(Worker& w) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (idleWorkerAlive(*it)) {
        ++it;
        continue;
      }
      log::info("[{}] a worker had ended while idle: replaced", opts_.logTag);
      endWorker(*it);
      it = idle_.erase(it);
      live_--;
      counts_.died++;
    }
    if (idle_.empty()) return false;
    w = idle_.back();
    idle_.pop_back();
    return true;
  }

  // One worker is kept ready for the next job, since starting one takes a
  // while on a loaded machine.
  void keepSpareReady() {
    if (!idle_.empty() || live_ >= opts_.processes) return;
    live_++;
    try {
      opts_.startThread([self = shared_from_this()] { self->addSpare(); });
    } catch (const std::exception& e) {
      // No thread (or no memory for one): no spare this time; the job goes
      // on with its own worker.
      live_--;
      log::info("[{}] cannot start a spare worker: {}", opts_.logTag, e.what());
    }
  }

  // Starts a worker into out and waits for its ready byte; out is left
  // empty when it fails. Should anything throw, out holds what was started
  // for the caller to end.
  bool spawnWorker(Worker& out) {
    std::string arg0 = opts_.executable, arg1 = opts_.argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    // The worker reads untrusted input: it holds its channel and standard
    // error, nothing else of the server (no database connection, no client
    // socket that is not close-on-exec yet).
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, opts_.executable.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    if (rc != 0) {
      ::close(sv[0]);
      log::info("[{}] cannot start a worker: {}", opts_.logTag, std::strerror(rc));
      return false;
    }
    out.pid = pid;
    out.fd = sv[0];
    // A worker is ready once it has built what its jobs need.
    pollfd p{out.fd, POLLIN, 0};
    uint8_t ready = 0;
    if (::poll(&p, 1, 30000) != 1 || ::read(out.fd, &ready, 1) != 1 || ready != frame::kReady) {
      endWorker(out);
      log::info("[{}] a worker did not start", opts_.logTag);
      return false;
    }
    out.idleBytes = residentBytes(pid);
    return true;
  }

  // Starts the worker counted in live_ for this job.
  bool startWorker(Worker& w) {
    bool ok = spawnWorker(w);
    std::lock_guard lock(mu_);
    if (ok) counts_.started++;
    else spawnFailed_ = Clock::now();
    return ok;
  }

  // The spare's thread: its place in live_ was taken for it.
  void addSpare() {
    Worker w;
    bool ok = false;
    try {
      ok = spawnWorker(w);
    } catch (...) {
      endWorker(w);
    }
    std::lock_guard lock(mu_);
    if (ok) {
      counts_.started++;
      try {
        idle_.push_back(w);
      } catch (...) {
        endWorker(w);
        ok = false;
      }
    } else {
      spawnFailed_ = Clock::now();
    }
    if (!ok) live_--;
    cv_.notify_all();
  }

  // Sends the job and reads the answer, watching the worker's CPU time and
  // memory and the client.
  Reply runOn(Worker& w, const Job& in, RequestContext* ctx, const QueueJob& job, Fate& fate) {
    const std::string_view input = in.input;
    auto stop = [&](Outcome why) -> Reply {
      log::info("[{}] conversion of {} bytes (account {}, client {}) stopped: {}", opts_.logTag, input.size(),
                job.account.empty() ? "none" : job.account, job.address.empty() ? "unknown" : job.address,
                opts_.describe(why));
      endWorker(w);
      fate = Fate::kEnded;
      std::lock_guard lock(mu_);
      counts_.killed++;
      return {why, {}};
    };
    // The worker died under the job: a crash, a kill from outside, a broken
    // stream. Only a CPU limit of its own says the job cost too much.
    auto died = [&](std::string_view what) -> Reply {
      int status = endWorker(w);
      if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        fate = Fate::kEnded;
        log::info("[{}] conversion of {} bytes stopped: {}", opts_.logTag, input.size(),
                  opts_.describe(Outcome::OverTime));
        return {Outcome::OverTime, {}};
      }
      fate = Fate::kDied;
      log::info("[{}] a worker ended during a conversion of {} bytes ({}): the job is not the document's fault",
                opts_.logTag, input.size(), what);
      return {Outcome::Busy, {}};
    };
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const milliseconds budget = in.cpuBudget;
    const long long budgetTicks = budget.count() * ticksPerSecond / 1000;
    // Waiting for the CPU on a loaded machine is not the job's cost, but
    // even then a job ends.
    const auto wallDeadline = Clock::now() + budget * 4 + std::chrono::seconds(10);
    const long long cpu0 = cpuTicks(w.pid);

    const std::string head =
        frame::requestHead(input.size(), static_cast<uint32_t>(std::min<int64_t>(budget.count(), UINT32_MAX)));
    std::string_view pending[2] = {head, input};
    int part = 0;
    size_t sent = 0;

    char answerHead[frame::kAnswerHead];
    size_t headGot = 0;
    std::string body;
    size_t bodyGot = 0;
    uint64_t bodyLen = 0;

    auto lastCheck = Clock::now();
    for (;;) {
      const bool sending = part < 2;
      pollfd p{w.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
      int r = ::poll(&p, 1, 20);
      if (r < 0 && errno != EINTR) return died("poll failed");
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return died("its socket broke");
      if (r > 0 && sending && (p.revents & POLLOUT)) {
        std::string_view chunk = pending[part].substr(sent);
        ssize_t n = ::send(w.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return died("it took no input");
        if (n > 0) sent += static_cast<size_t>(n);
        while (part < 2 && sent == pending[part].size()) {
          part++;
          sent = 0;
        }
      } else if (r > 0 && sending && (p.revents & POLLHUP)) {
        return died("it hung up");
      } else if (r > 0 && !sending && (p.revents & (POLLIN | POLLHUP))) {
        ssize_t n;
        if (headGot < sizeof answerHead) {
          n = ::recv(w.fd, answerHead + headGot, sizeof answerHead - headGot, MSG_DONTWAIT);
        } else {
          // The buffer grows as the bytes come, so memory follows what the
          // worker sent, never what it said it would send.
          if (body.size() == bodyGot) body.resize(bodyGot + std::min<uint64_t>(bodyLen - bodyGot, kReadChunk));
          n = ::recv(w.fd, body.data() + bodyGot, body.size() - bodyGot, MSG_DONTWAIT);
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return died("its answer ended");
        if (n > 0) {
          if (headGot < sizeof answerHead) {
            headGot += static_cast<size_t>(n);
            if (headGot == sizeof answerHead) {
              std::memcpy(&bodyLen, answerHead, sizeof bodyLen);
              // Longer than any job's answer: the worker is faulty (a
              // parser fault taken over, say).
              if (bodyLen > opts_.answerCeiling) return died("it stated an answer longer than any job gives");
            }
          } else {
            bodyGot += static_cast<size_t>(n);
          }
          if (headGot == sizeof answerHead && bodyGot == bodyLen) break;
        }
      }
      auto now = Clock::now();
      if (now - lastCheck < milliseconds(20) && r > 0) continue;
      lastCheck = now;
      if (ctx && ctx->clientGone()) return stop(Outcome::ClientGone);
      long long cpu = cpuTicks(w.pid);
      if (cpu < 0) return died("it was gone");
      if (cpu - cpu0 > budgetTicks || now >= wallDeadline) return stop(Outcome::OverTime);
      if (residentBytes(w.pid) > w.idleBytes + opts_.memoryCeiling) return stop(Outcome::OverMemory);
    }
    fate = Fate::kKept;
    // A worker left large by its job is replaced: its memory goes back to
    // the system.
    if (residentBytes(w.pid) > w.idleBytes + opts_.retireAbove) {
      endWorker(w);
      fate = Fate::kEnded;
      std::lock_guard lock(mu_);
      counts_.retired++;
    }
    return {Outcome::Answered, std::move(body)};
  }

  PoolOptions opts_;
  std::mutex mu_;
  std::condition_variable cv_;
  JobQueue queue_;
  std::vector<Worker> idle_;
  size_t live_ = 0;  // idle, busy and starting workers
  PoolCounts counts_;
  std::optional<Clock::time_point> spawnFailed_;
};

}  // namespace

std::shared_ptr<Pool> Pool::start(PoolOptions opts) { return std::make_shared<ProcessPool>(std::move(opts)); }

}  // namespace tv::workers
