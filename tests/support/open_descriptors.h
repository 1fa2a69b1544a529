// What a test can read of this process's open descriptors.
#pragma once

#include <filesystem>
#include <system_error>

namespace tvtest {

// The process's open inotify instances (a file watcher holds one).
inline int inotifyInstances() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    auto target = std::filesystem::read_symlink(e.path(), lec);
    if (!lec && target.string() == "anon_inode:inotify") n++;
  }
  return n;
}

}  // namespace tvtest
