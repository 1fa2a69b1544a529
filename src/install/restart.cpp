/*
 * Restarts the process in place in two stages. ScheduleInstallSelfRestart checks that a restart is
 * possible, records what to run in g_plan and starts a thread that raises g_due and calls the
 * registered stopper. ExecSelfRestart then joins that thread and replaces the process image. The
 * stopper must be registered before scheduling, and g_mu guards all shared state except the atomic
 * g_due.
 */
#include "install/restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"

namespace tv::install {

namespace {

struct Plan {
  std::string exe;
  std::vector<std::string> args;  // argv, program name included
  std::string cwd;
};

// The background thread must not take this lock, since ExecSelfRestart holds it while joining that
// thread.
std::mutex g_mu;
std::function<void()> g_stopper;
bool g_scheduled = false;
bool g_result = false;
// An empty exe means that nothing was scheduled.
Plan g_plan;
std::thread g_task;
std::atomic<bool> g_due{false};

bool executablePath(std::string& out, std::string& why) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    why = "cannot find the running executable: " + ec.message();
    return false;
  }
  out = p.string();
  // A replaced or deleted binary shows as "<path> (deleted)".
  if (str::hasSuffix(out, " (deleted)")) out.resize(out.size() - 10);
  // Checked by path, so a new binary put in the old one's place passes and is the one started,
  // while a deleted one with no successor fails here.
  if (::access(out.c_str(), X_OK) != 0) {
    why = "the executable " + out + " cannot be run again: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The kernel ends each argument with a zero byte: "tv\0-p\0" gives "tv" and "-p", and two zero
// bytes in a row give an empty argument, which is kept so later ones do not shift.
std::vector<std::string> commandLine(const std::string& exe) {
  std::string raw;
  std::vector<std::string> args;
  if (fs::readFile("/proc/self/cmdline", raw).ok()) {
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        args.emplace_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  if (args.empty()) args.push_back(exe);
  return args;
}

}  // namespace

void SetListenerStopper(std::function<void()> stop) {
  std::lock_guard lk(g_mu);
  g_stopper = std::move(stop);
}

bool ScheduleInstallSelfRestart() {
  std::lock_guard lk(g_mu);
  if (g_scheduled) return g_result;
  // Set before the checks, so a refusal is final too: registering a stopper afterwards does not
  // bring the restart back.
  g_scheduled = true;
  std::string exe, why;
  if (!executablePath(exe, why)) {
    log::info("[install] self-restart skipped: {}", why);
    return g_result = false;
  }
  if (!g_stopper) {
    log::info("[install] self-restart skipped: the listener cannot be closed from here");
    return g_result = false;
  }
  std::error_code ec;
  std::string resolved = std::filesystem::canonical(exe, ec).string();
  if (!ec) exe = resolved;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd = ".";
  g_plan = {exe, commandLine(exe), cwd};
  // The thread gets its own copy, so it needs no lock and a later SetListenerStopper does not
  // affect it.
  std::function<void()> stop = g_stopper;
  g_task = std::thread([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Raised before the stop, so code that wakes up because the listener closed already finds
    // SelfRestartDue true.
    g_due.store(true);
    log::info("[install] self-restart: closing the listener");
    stop();
  });
  return g_result = true;
}

bool SelfRestartDue() { return g_due.load(); }

Error ExecSelfRestart() {
  Plan plan;
  {
    std::lock_guard lk(g_mu);
    if (g_task.joinable()) g_task.join();
    plan = g_plan;
  }
  if (plan.exe.empty()) return Error::make("no self-restart was scheduled");
  // Relative paths in the arguments only mean the same thing from the original directory.
  if (::chdir(plan.cwd.c_str()) != 0) return errorf("chdir {}: {}", plan.cwd, std::strerror(errno));
  // Every descriptor but the standard three closes in the new image, so no
  // socket or file of this one leaks into it.
  if (::syscall(SYS_close_range, 3u, UINT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for when the call is refused: unused numbers fail F_GETFD and are skipped.
    // Descriptors are only marked, not closed, so they still work if the exec fails.
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  std::vector<char*> argv;
  // The pointers refer into plan.args, which must stay unchanged until execv.
  for (auto& a : plan.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  log::info("[install] self-restart: exec {}", plan.exe);
  ::execv(plan.exe.c_str(), argv.data());
  return errorf("exec {}: {}", plan.exe, std::strerror(errno));
}

}  // namespace tv::install
