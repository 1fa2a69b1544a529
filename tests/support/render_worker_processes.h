// The render workers of a running server as /proc shows them: its children
// started with --render-worker, their state and their open descriptors.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

inline std::string procText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The children of a process, from every thread's list.
inline std::vector<pid_t> childProcesses(pid_t parent) {
  std::vector<pid_t> out;
  const std::string base = "/proc/" + std::to_string(parent) + "/task";
  DIR* d = ::opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream list(procText(base + "/" + e->d_name + "/children"));
    for (long pid; list >> pid;) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// The process state letter ('R', 'S', 'Z', ...); 0 once it is gone.
inline char processState(pid_t pid) {
  std::string stat = procText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The server's render workers that have not ended (zombies left out).
inline std::vector<pid_t> renderWorkersOf(pid_t server) {
  std::vector<pid_t> out;
  for (pid_t c : childProcesses(server)) {
    std::string cmd = procText("/proc/" + std::to_string(c) + "/cmdline");
    if (cmd.find(std::string("--render-worker\0", 16)) == std::string::npos) continue;
    if (char s = processState(c); s != 0 && s != 'Z') out.push_back(c);
  }
  return out;
}

// Children that ended and were not reaped.
inline size_t zombieChildrenOf(pid_t server) {
  size_t n = 0;
  for (pid_t c : childProcesses(server)) n += processState(c) == 'Z';
  return n;
}

// A ready worker with no job blocks reading its channel (standard input).
inline bool waitsForAJob(pid_t worker) {
  std::string sys = procText("/proc/" + std::to_string(worker) + "/syscall");
  return sys.rfind("0 0x0 ", 0) == 0;  // read(0, ...)
}

// Open descriptors and what they point at ("socket:[123]", "/dev/null", ...).
inline std::map<int, std::string> openDescriptors(pid_t pid) {
  std::map<int, std::string> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[512];
    ssize_t n = ::readlink((base + "/" + e->d_name).c_str(), target, sizeof target - 1);
    out[std::stoi(e->d_name)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }
  ::closedir(d);
  return out;
}

}  // namespace tvtest
