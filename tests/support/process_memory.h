// What a test can read of a server process's memory.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tvtest {

// The resident memory of a process in bytes (VmRSS), 0 when unreadable.
inline size_t residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// The address sanitizer holds freed memory back (its quarantine) before it
// goes to the system; a small quarantine for the servers started after this
// call lets their growth show what the server itself keeps.
inline void useSmallSanitizerQuarantine() {
#if defined(__SANITIZE_ADDRESS__)
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan += std::string(asan.empty() ? "" : ":") +
          "quarantine_size_mb=16:thread_local_quarantine_size_kb=256:allocator_release_to_os_interval_ms=50";
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
}

}  // namespace tvtest
