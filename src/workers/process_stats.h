// What /proc says of a child process: the CPU time it has used and its
// resident memory.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tv::workers {

// User plus system CPU time in clock ticks; -1 when the process is gone.
long long cpuTicks(pid_t pid);

// Resident memory in bytes; 0 when the process is gone.
size_t residentBytes(pid_t pid);

}  // namespace tv::workers
