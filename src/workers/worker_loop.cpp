#include "workers/worker_loop.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "workers/frame.h"

namespace tv::workers {

namespace {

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

// The answer's head and body in one call where the socket takes them (a
// call less for each job), the rest as it goes.
bool writeAnswer(int fd, const char (&head)[frame::kAnswerHead], const std::string& body) {
  iovec parts[2] = {{const_cast<char*>(head), sizeof head}, {const_cast<char*>(body.data()), body.size()}};
  ssize_t put;
  do {
    put = ::writev(fd, parts, 2);
  } while (put < 0 && errno == EINTR);
  if (put <= 0) return false;
  size_t done = static_cast<size_t>(put);
  if (done < sizeof head)
    return writeFull(fd, head + done, sizeof head - done) && writeFull(fd, body.data(), body.size());
  done -= sizeof head;
  return writeFull(fd, body.data() + done, body.size() - done);
}

// The pool stops a job past its budget; should the pool itself be gone,
// the system stops the worker a little later. Only the soft limit, which
// may be raised again for the next job; past it the worker ends (SIGXCPU),
// with no core file. The limit is set only when it changes: most jobs take
// far less than a second, and setting it made a small job's work half again.
// Nor is the CPU time read for every job: the limit is set a little higher
// than needed, and since the worker runs its jobs on one thread, it has
// spent at most the time that passed since it read it; until that passes
// the headroom, the limit still leaves a job of the same budget all of it.
class CpuLimit {
 public:
  void before(uint32_t budgetMs) {
    if (!known_) return;
    const rlim_t budget = budgetMs / 1000;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double passed =
        static_cast<double>(now.tv_sec - readAt_.tv_sec) + static_cast<double>(now.tv_nsec - readAt_.tv_nsec) * 1e-9;
    if (read_ && budget <= budget_ && passed < static_cast<double>(kHeadroom + (budget_ - budget))) return;
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    read_ = true;
    readAt_ = now;
    budget_ = budget;
    rlim_t spent = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1);
    rlim_t want = std::min<rlim_t>(spent + budget + 5 + kHeadroom, cap_.rlim_max);
    if (want == cap_.rlim_cur) return;
    cap_.rlim_cur = want;
    (void)::setrlimit(RLIMIT_CPU, &cap_);
  }

 private:
  static constexpr rlim_t kHeadroom = 2;  // seconds
  rlimit cap_{};
  bool known_ = ::getrlimit(RLIMIT_CPU, &cap_) == 0;
  bool read_ = false;
  rlim_t budget_ = 0;
  timespec readAt_{};
};

// Memory a worker keeps between jobs: what the next job of ordinary size
// takes again (the Markdown arena keeps its own chunks, base/arena.h). A
// job that leaves more free in the heap gives the rest back; a buffer far
// larger is mapped for itself and goes back as it is freed.
constexpr size_t kKeptHeap = size_t{4} << 20;
constexpr size_t kOwnMapping = size_t{4} << 20;

void keepMemoryForTheNextJob() {
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMapping));
  (void)::mallopt(M_TOP_PAD, static_cast<int>(kKeptHeap));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kKeptHeap));
}

// The heap's free top past the threshold goes back as it is freed. After a
// large job the heap is looked at (mallinfo2 walks every free block, too
// slow after every job) and trimmed only when it holds more than
// kTrimAbove free: the pieces below its top that a large job leaves behind
// (8 to 16 MiB after a 1 MB changelog) are taken again by the next large
// job, and trimming them made it fault its memory in afresh. The pool
// replaces a worker left far larger.
constexpr size_t kLargeJob = size_t{512} << 10;
constexpr size_t kTrimAbove = size_t{16} << 20;

void giveBackWhatIsAbove(size_t inputBytes) {
  if (inputBytes >= kLargeJob && ::mallinfo2().fordblks > kTrimAbove) ::malloc_trim(kKeptHeap);
}

}  // namespace

int runWorker(const JobFunction& job, const std::function<void()>& prepare) {
  // The pool's end of the socket closing (its process ending, too) ends
  // the worker: it reads the end of its input.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit noCore{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &noCore);
  keepMemoryForTheNextJob();
  CpuLimit cpuLimit;
  if (prepare) prepare();
  if (!writeFull(1, &frame::kReady, 1)) ::_exit(1);
  for (;;) {
    char head[frame::kRequestHead];
    if (!readFull(0, head, sizeof head)) ::_exit(0);
    uint64_t len = 0;
    uint32_t budgetMs = 0;
    if (!frame::readRequestHead(head, len, budgetMs)) ::_exit(2);
    cpuLimit.before(budgetMs);
    std::string input(len, '\0');
    if (!readFull(0, input.data(), len)) ::_exit(0);
    std::string answer = job(input);
    std::string().swap(input);
    uint64_t n = answer.size();
    char reply[frame::kAnswerHead];
    static_assert(sizeof reply == sizeof n);
    std::memcpy(reply, &n, sizeof n);
    if (!writeAnswer(1, reply, answer)) ::_exit(0);
    std::string().swap(answer);
    giveBackWhatIsAbove(len);
  }
}

}  // namespace tv::workers
