#include "docs/render_workers.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/request_context.h"
#include "docs/render.h"
#include "docs/render_queue.h"

extern char** environ;

namespace tv::docs {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One request: magic, source length, CPU budget in milliseconds, source.
// One answer: status, length, HTML or error message.
constexpr uint32_t kMagic = 0x31525654;  // "TVR1"
enum : uint8_t { kAnswerHTML = 0, kAnswerError = 1 };
constexpr uint8_t kReady = 0x2a;
// Nothing the server sends a worker is larger (the request bodies are capped
// far below), so a larger length means the stream is broken.
constexpr uint64_t kMaxFrame = uint64_t{1} << 32;

constexpr std::string_view kBusy = "render: busy";
constexpr std::string_view kGone = "render: the client went away";
// The renderer's refusals share markdown's prefix, so IsDocTooComplexToRender
// and the reason keys read them alike.
constexpr std::string_view kTooLong = "markdown: the document is too complex to render: it took too long to render";
constexpr std::string_view kTooMuchMemory = "markdown: the document is too complex to render: it needs too much memory";

// ---- blocking I/O of the worker ----------------------------------------------

bool readFull(int fd, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFull(int fd, const void* from, size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// ---- what /proc says of a worker ---------------------------------------------

// User plus system CPU time in clock ticks; -1 when the process is gone.
long long cpuTicks(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // The command name may hold spaces: fields are counted after its ")".
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  long long utime = 0, stime = 0;
  // Fields 3 to 13 are skipped; 14 and 15 are utime and stime.
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return -1;
  return utime + stime;
}

size_t residentBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
  static const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<size_t>(resident) * static_cast<size_t>(page);
}

// ---- the pool ----------------------------------------------------------------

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

// Starts a worker and waits for its ready byte.
bool spawnWorker(const std::string& exe, Worker& out) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  // The worker parses untrusted text: it holds its channel and standard
  // error, nothing else of the server (no database connection, no client
  // socket that is not close-on-exec yet).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string arg0 = exe, arg1 = kRenderWorkerArg;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    tv::log::info("[render] cannot start a worker: {}", std::strerror(rc));
    return false;
  }
  Worker w;
  w.pid = pid;
  w.fd = sv[0];
  // A worker is ready once it has built its engine and policy.
  pollfd p{w.fd, POLLIN, 0};
  uint8_t ready = 0;
  if (::poll(&p, 1, 30000) != 1 || ::read(w.fd, &ready, 1) != 1 || ready != kReady) {
    tv::log::info("[render] a worker did not start");
    endWorker(w);
    return false;
  }
  w.idleBytes = residentBytes(pid);
  out = w;
  return true;
}

thread_local bool tReaderConversion = false;

// How a conversion on a worker ended.
enum class Outcome {
  kKept,   // answered; the worker goes back to the idle list
  kEnded,  // stopped past a budget, for a client gone, or retired
  kDied,   // the worker died or broke the protocol: not the document's fault
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(RenderWorkerOptions o) : opts_(std::move(o)), queue_(limitsFor(opts_)) {}
  ~Pool() {
    std::lock_guard lock(mu_);
    for (Worker& w : idle_) endWorker(w);
  }

  Result<std::string> convert(std::string_view md) {
    RequestContext* ctx = currentRequestContext();
    RenderJob job;
    if (ctx) {
      if (ctx->accountID > 0) job.account = std::to_string(ctx->accountID);
      job.address = ctx->address;
    }
    job.reader = tReaderConversion;
    job.small = md.size() < kSmallRenderSource;

    std::unique_lock lock(mu_);
    // While no worker can be started, only small documents convert here,
    // in turn with the others (one process-wide parse at a time).
    if (!job.small && cannotStart()) return busy();
    RenderQueue::Ticket t = queue_.admit(job);
    if (t == 0) return busy();
    const auto deadline = Clock::now() + opts_.queueWait;
    Worker w;
    bool here = false;
    for (;;) {
      const bool next = queue_.mayStart(t);
      if (next) {
        if (cannotStart()) {
          here = true;
          break;
        }
        if (takeIdle(w) || live_ < opts_.processes) break;
      }
      // The wait for a turn is short; the job whose turn it is waits on
      // for the worker being started for it (a start that fails frees
      // its place in live_).
      Error why;
      if (ctx && ctx->clientGone()) why = Error::make(std::string(kGone));
      else if (!next && Clock::now() >= deadline) why = Error::make(std::string(kBusy));
      if (!why.ok()) {
        if (isRenderBusy(why)) {
          counts_.busy++;
          tv::log::info("[render] a conversion of {} bytes waited {} ms for its turn: refused as busy ({} running, "
                        "{} waiting or running)",
                        md.size(), opts_.queueWait.count(), queue_.running(), queue_.held());
        }
        leave(t, isRenderBusy(why));
        return {{}, why};
      }
      // Woken when a worker or a key comes free; a client that leaves
      // is noticed within the tick.
      cv_.wait_for(lock, milliseconds(100));
    }
    queue_.start(t);
    if (here) {
      if (!job.small) {
        leave(t, true);
        return busy();
      }
      counts_.here++;
      lock.unlock();
      Result<std::string> out = RenderMarkdownToHTMLHere(md);
      lock.lock();
      leave(t);
      return out;
    }
    if (w.pid <= 0) live_++;  // a new worker for this job
    keepSpareReady();
    lock.unlock();

    Result<std::string> out;
    // A worker that died is the server's failure: the job is tried once
    // more on another.
    for (int attempt = 0; attempt < 2; attempt++) {
      if (w.pid <= 0 && !startWorker(w)) {
        out = job.small ? RenderMarkdownToHTMLHere(md) : Result<std::string>{{}, Error::make(std::string(kBusy))};
        std::lock_guard relock(mu_);
        live_--;
        (job.small ? counts_.here : counts_.busy)++;
        break;
      }
      {
        std::lock_guard relock(mu_);
        counts_.conversions++;
      }
      Outcome how = Outcome::kKept;
      out = run(w, md, ctx, job, how);
      if (how != Outcome::kDied) {
        std::lock_guard relock(mu_);
        if (how == Outcome::kKept) idle_.push_back(w);
        else live_--;
        break;
      }
      std::unique_lock relock(mu_);
      counts_.died++;
      if (attempt == 1) {
        live_--;
        counts_.busy++;
        break;
      }
      // Another worker takes the job: an idle one (the dead one's place
      // in live_ is then given up), or a new one in its place.
      w = Worker{};
      if (takeIdle(w)) live_--;
    }
    lock.lock();
    leave(t, isRenderBusy(out.err));
    return out;
  }

  RenderWorkerCounts counts() {
    std::lock_guard lock(mu_);
    RenderWorkerCounts c = counts_;
    c.live = live_;
    return c;
  }

 private:
  static RenderQueueLimits limitsFor(RenderWorkerOptions& o) {
    if (o.processes == 0) {
      unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      o.processes = std::clamp<size_t>(cores, 4, 8);
    }
    RenderQueueLimits l = RenderQueueLimits::forWorkers(o.processes);
    l.jobsPerAccount = std::max<size_t>(1, o.jobsPerClient);
    return l;
  }

  // Workers failed to start a moment ago and none is left: none is tried
  // again for a minute.
  bool cannotStart() const {
    return live_ == 0 && spawnFailed_ && Clock::now() - *spawnFailed_ < std::chrono::minutes(1);
  }

  // Called with mu_ held.
  Result<std::string> busy() {
    counts_.busy++;
    return {{}, Error::make(std::string(kBusy))};
  }

  // The job leaves the queue; the summary of a busy spell that ends with
  // it is logged.
  void leave(RenderQueue::Ticket t, bool refusedBusy = false) {
    if (std::optional<RenderSpell> s = queue_.leave(t, refusedBusy)) {
      tv::log::info(
          "[render] busy spell over: {} conversions, {} refused as busy, at most {} waiting or running of {}, {} "
          "small ones found no worker while costly ones ran",
          s->admitted, s->refused, s->mostHeld, queue_.limits().share, s->smallWaited);
    }
    cv_.notify_all();
  }

  // Takes a live idle worker; the dead ones met are reaped and forgotten.
  bool takeIdle(Worker& w) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (idleWorkerAlive(*it)) {
        ++it;
        continue;
      }
      tv::log::info("[render] a worker had ended while idle: replaced");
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
    std::thread([self = shared_from_this()] { self->addSpare(); }).detach();
  }

  // Starts the worker counted in live_ for this job.
  bool startWorker(Worker& w) {
    bool ok = spawnWorker(opts_.executable, w);
    std::lock_guard lock(mu_);
    if (ok) counts_.started++;
    else spawnFailed_ = Clock::now();
    return ok;
  }

  void addSpare() {
    Worker w;
    bool ok = spawnWorker(opts_.executable, w);
    std::lock_guard lock(mu_);
    if (ok) {
      counts_.started++;
      idle_.push_back(w);
    } else {
      spawnFailed_ = Clock::now();
      live_--;
    }
    cv_.notify_all();
  }

  // Sends the job and reads the answer, watching the worker's CPU time and
  // memory and the client.
  Result<std::string> run(Worker& w, std::string_view md, RequestContext* ctx, const RenderJob& job, Outcome& how) {
    auto stop = [&](std::string_view why) -> Result<std::string> {
      tv::log::info("[render] conversion of {} bytes (account {}, client {}) stopped: {}", md.size(),
                    job.account.empty() ? "none" : job.account, job.address.empty() ? "unknown" : job.address, why);
      endWorker(w);
      how = Outcome::kEnded;
      std::lock_guard lock(mu_);
      counts_.killed++;
      return {{}, Error::make(std::string(why))};
    };
    // The worker died under the job: a crash of the library, a kill from
    // outside, a broken stream. Only a CPU limit of its own says the
    // document cost too much.
    auto died = [&](std::string_view what) -> Result<std::string> {
      int status = endWorker(w);
      if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        how = Outcome::kEnded;
        tv::log::info("[render] conversion of {} bytes stopped: {}", md.size(), kTooLong);
        return {{}, Error::make(std::string(kTooLong))};
      }
      how = Outcome::kDied;
      tv::log::info("[render] a worker ended during a conversion of {} bytes ({}): the job is not the document's fault",
                    md.size(), what);
      return {{}, Error::make(std::string(kBusy))};
    };
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const double mib = static_cast<double>(md.size()) / (1 << 20);
    const auto budget = opts_.baseBudget + milliseconds(static_cast<int64_t>(opts_.budgetPerMiB.count() * mib));
    const long long budgetTicks = budget.count() * ticksPerSecond / 1000;
    // Waiting for the CPU on a loaded machine is not the document's cost,
    // but even then a conversion ends.
    const auto wallDeadline = Clock::now() + budget * 4 + std::chrono::seconds(10);
    const long long cpu0 = cpuTicks(w.pid);

    std::string head(16, '\0');
    uint64_t len = md.size();
    uint32_t budgetMs = static_cast<uint32_t>(std::min<int64_t>(budget.count(), UINT32_MAX));
    std::memcpy(head.data(), &kMagic, 4);
    std::memcpy(head.data() + 4, &len, 8);
    std::memcpy(head.data() + 12, &budgetMs, 4);
    std::string_view pending[2] = {head, md};
    int part = 0;
    size_t sent = 0;

    char answerHead[9];
    size_t headGot = 0;
    std::string body;
    size_t bodyGot = 0;
    uint64_t bodyLen = 0;
    uint8_t status = 0;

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
          n = ::recv(w.fd, body.data() + bodyGot, body.size() - bodyGot, MSG_DONTWAIT);
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return died("its answer ended");
        if (n > 0) {
          if (headGot < sizeof answerHead) {
            headGot += static_cast<size_t>(n);
            if (headGot == sizeof answerHead) {
              status = static_cast<uint8_t>(answerHead[0]);
              std::memcpy(&bodyLen, answerHead + 1, 8);
              if (bodyLen > kMaxFrame) return died("its answer was broken");
              body.resize(bodyLen);
            }
          } else {
            bodyGot += static_cast<size_t>(n);
          }
          if (headGot == sizeof answerHead && bodyGot == body.size()) break;
        }
      }
      auto now = Clock::now();
      if (now - lastCheck < milliseconds(20) && r > 0) continue;
      lastCheck = now;
      if (ctx && ctx->clientGone()) return stop(kGone);
      long long cpu = cpuTicks(w.pid);
      if (cpu < 0) return died("it was gone");
      if (cpu - cpu0 > budgetTicks || now >= wallDeadline) return stop(kTooLong);
      if (residentBytes(w.pid) > w.idleBytes + opts_.memoryCeiling) return stop(kTooMuchMemory);
    }
    how = Outcome::kKept;
    // A worker left large by its conversion is replaced: its memory goes
    // back to the system.
    if (residentBytes(w.pid) > w.idleBytes + opts_.retireAbove) {
      endWorker(w);
      how = Outcome::kEnded;
      std::lock_guard lock(mu_);
      counts_.retired++;
    }
    if (status == kAnswerHTML) return {std::move(body), {}};
    return {{}, Error::make(std::move(body))};
  }

  RenderWorkerOptions opts_;
  std::mutex mu_;
  std::condition_variable cv_;
  RenderQueue queue_;
  std::vector<Worker> idle_;
  size_t live_ = 0;  // idle, busy and starting workers
  RenderWorkerCounts counts_;
  std::optional<Clock::time_point> spawnFailed_;
};

std::mutex gPoolMu;
std::shared_ptr<Pool> gPool;
std::atomic<bool> gRunning{false};

std::shared_ptr<Pool> pool() {
  std::lock_guard lock(gPoolMu);
  return gPool;
}

}  // namespace

void startRenderWorkers(RenderWorkerOptions opts) {
  auto p = std::make_shared<Pool>(std::move(opts));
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
  std::shared_ptr<Pool> p = pool();
  if (!p) return RenderMarkdownToHTMLHere(markdown);
  return p->convert(markdown);
}

bool isRenderBusy(const Error& e) { return !e.ok() && e.message() == kBusy; }
bool isRenderClientGone(const Error& e) { return !e.ok() && e.message() == kGone; }

ReaderConversion::ReaderConversion() : previous_(tReaderConversion) { tReaderConversion = true; }
ReaderConversion::~ReaderConversion() { tReaderConversion = previous_; }

RenderWorkerCounts renderWorkerCounts() {
  std::shared_ptr<Pool> p = pool();
  return p ? p->counts() : RenderWorkerCounts{};
}

namespace {

// The server stops a conversion past its budget; should the server itself
// be gone, the system stops the worker a little later.
void limitCpu(uint32_t budgetMs) {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  rlim_t spent = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1);
  // Only the soft limit, which may be raised again for the next job; past
  // it the worker ends (SIGXCPU), with no core file.
  rlimit cap{};
  if (::getrlimit(RLIMIT_CPU, &cap) != 0) return;
  cap.rlim_cur = std::min<rlim_t>(spent + budgetMs / 1000 + 5, cap.rlim_max);
  (void)::setrlimit(RLIMIT_CPU, &cap);
}

}  // namespace

int runRenderWorker() {
  // The server's end of the socket closing (the server ending, too) ends
  // the worker: it reads the end of its input.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit noCore{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &noCore);
  // Build the engine and the policy before saying ready.
  (void)RenderMarkdownToHTMLHere("# ready\n\n[a](http://example.org)");
  if (!writeFull(1, &kReady, 1)) ::_exit(1);
  for (;;) {
    char head[16];
    if (!readFull(0, head, sizeof head)) ::_exit(0);
    uint32_t magic = 0, budgetMs = 0;
    uint64_t len = 0;
    std::memcpy(&magic, head, 4);
    std::memcpy(&len, head + 4, 8);
    std::memcpy(&budgetMs, head + 12, 4);
    if (magic != kMagic || len > kMaxFrame) ::_exit(2);
    limitCpu(budgetMs);
    std::string md(len, '\0');
    if (!readFull(0, md.data(), len)) ::_exit(0);
    std::string answer;
    uint8_t status = kAnswerHTML;
    {
      Result<std::string> html = RenderMarkdownToHTMLHere(md);
      if (html.ok()) {
        answer = std::move(html.value);
      } else {
        status = kAnswerError;
        answer = html.err.message();
      }
    }
    std::string().swap(md);
    char reply[9];
    reply[0] = static_cast<char>(status);
    uint64_t n = answer.size();
    std::memcpy(reply + 1, &n, 8);
    if (!writeFull(1, reply, sizeof reply) || !writeFull(1, answer.data(), answer.size())) ::_exit(0);
    std::string().swap(answer);
    // What the conversion freed goes back to the system before the next.
    ::malloc_trim(0);
  }
}

}  // namespace tv::docs
