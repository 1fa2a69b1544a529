#include <sys/resource.h>

#include "app/startup.h"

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

}  // namespace

int main() {
  raiseDescriptorLimit();
  tv::app::Run();
}
