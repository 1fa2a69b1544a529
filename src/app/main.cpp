#include <malloc.h>
#include <sys/resource.h>

#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  returnLargeBuffersToTheSystem();
  // The server starts its document renderers as copies of itself.
  if (argc == 2 && std::string_view(argv[1]) == tv::docs::kRenderWorkerArg) return tv::docs::runRenderWorker();
  raiseDescriptorLimit();
  tv::docs::RenderWorkerOptions renderers;
  renderers.executable = "/proc/self/exe";
  tv::docs::startRenderWorkers(renderers);
  tv::app::Run();
}
