#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "docs/render_workers.h"

namespace {

// Connections, uploads' temporary files, served files and the database all
// take descriptors: the soft limit (often 1,024) is raised to the hard one
// before anything opens, and the server keeps a reserve of them for files
// and the database that connections cannot take.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
  rlimit want = rl;
  want.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &want);
}

// Large buffers (page bodies, document rows and their HTML) are mapped
// from the system one by one and go back to it as soon as they are freed.
// Left to itself, glibc raises its mapping threshold after the first large
// buffer is freed and serves the later ones from its per-thread arenas,
// which keep the memory long after the answer went out.
void returnLargeBuffersToTheSystem() {
  (void)::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // An arena gives back its free top above 1 MiB.
  (void)::mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

// A peer that closes its end (a client, the log's pipe) makes a write fail
// with EPIPE instead of ending the process; and a standard descriptor that
// was closed at start is opened on /dev/null, so no socket or file the
// server opens later takes its number and receives the log.
void guardStandardDescriptors() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// A process started in place of an earlier image of itself (the install
// wizard's restart) inherits that image's render workers: they end once
// their socket closes, and are reaped here instead of staying zombies.
void reapInheritedRenderWorkers() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return;
  std::vector<pid_t> children;
  while (dirent* t = ::readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + t->d_name + "/children");
    for (long pid; list >> pid;) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(tasks);
  for (pid_t pid : children) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::stringstream args;
    args << cmdline.rdbuf();
    std::string a = args.str();
    // argv[1] is the worker's argument.
    size_t first = a.find('\0');
    if (first == std::string::npos ||
        a.compare(first + 1, std::string::npos, std::string(tv::docs::kRenderWorkerArg) + '\0') != 0)
      continue;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  guardStandardDescriptors();
  returnLargeBuffersToTheSystem();
  // The server starts its document renderers as copies of itself.
  if (argc == 2 && std::string_view(argv[1]) == tv::docs::kRenderWorkerArg) return tv::docs::runRenderWorker();
  raiseDescriptorLimit();
  reapInheritedRenderWorkers();
  tv::docs::RenderWorkerOptions renderers;
  renderers.executable = "/proc/self/exe";
  tv::docs::startRenderWorkers(renderers);
  tv::app::Run();
}
