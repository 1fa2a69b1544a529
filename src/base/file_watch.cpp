/*
 * Turns inotify events of a directory into one settled callback for one file. start() opens the
 * descriptors and launches the thread, loop() filters events by name and delays the callback, and
 * stop() signals an eventfd and joins. The members carry no lock: they are set before the thread
 * starts and reset only after it has ended.
 */
#include "base/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fs.h"

namespace tv {

namespace {

// A new file counts through its writes and its close, so creation is not listed. Neither is
// deletion: a plain unlink triggers no callback.
constexpr uint32_t kChangeMask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM;

}  // namespace

bool isFileChangeEvent(uint32_t mask, std::string_view eventName, std::string_view baseName) {
  // The kernel pads names with NULs, so "a.conf\0\0" must be cut to "a.conf" before it can compare
  // equal.
  eventName = eventName.substr(0, eventName.find('\0'));
  if (eventName != baseName) return false;
  return (mask & kChangeMask) != 0;
}

FileWatch::Failure FileWatch::start(const std::string& absPath, std::chrono::milliseconds settle,
                                    std::function<void()> onChange, std::function<void(const std::string&)> onError) {
  if (running()) return {};
  Fd ifd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!ifd.valid()) return {Failure::kOpen, errno};
  // The directory is watched, not the file: a watch on the file would follow the old inode after a
  // rename replaced it.
  if (::inotify_add_watch(ifd.get(), fs::dirName(absPath).c_str(), kChangeMask) < 0)
    return {Failure::kWatchDirectory, errno};
  Fd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd.valid()) return {Failure::kOpen, errno};
  // Members are filled only once both descriptors exist, so a failed start leaves the object as it
  // was and the local Fds close themselves. They must be in place before the thread starts, as
  // loop() reads them.
  inotify_ = std::move(ifd);
  stop_ = std::move(stopFd);
  onChange_ = std::move(onChange);
  onError_ = std::move(onError);
  thread_ = std::thread(&FileWatch::loop, this, fs::baseName(absPath), settle);
  return {};
}

// Must not be called from onChange or onError: those run on the thread joined here. The
// descriptors are closed after the join because loop() polls them until it returns.
void FileWatch::stop() {
  if (!running()) return;
  uint64_t one = 1;
  while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  inotify_.reset();
  stop_.reset();
}

void FileWatch::loop(std::string baseName, std::chrono::milliseconds settle) {
  using Clock = std::chrono::steady_clock;
  bool pending = false;  // a change waits for its callback at due
  Clock::time_point due{};
  auto report = [this](const char* what) {
    if (onError_) onError_(what);
  };
  alignas(struct inotify_event) char buf[8192];
  while (true) {
    int timeout = -1;
    if (pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      // The cast drops the fraction of a millisecond; the extra one keeps poll from waking just
      // before due and spinning with a zero timeout.
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      report(std::strerror(errno));
      return;
    }
    // Looked at before the events, so a stop request wins over a pending change, whose callback is
    // then dropped.
    if (fds[0].revents) return;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (fds[1].revents & POLLIN) {
      // Reads until EAGAIN, which the non-blocking descriptor gives once the queue is empty.
      while (true) {
        ssize_t len = ::read(inotify_.get(), buf, sizeof buf);
        if (len < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) report(std::strerror(errno));
          break;
        }
        if (len == 0) break;
        for (char* p = buf; p < buf + len;) {
          auto* ev = reinterpret_cast<struct inotify_event*>(p);
          p += sizeof(struct inotify_event) + ev->len;
          if (ev->mask & IN_Q_OVERFLOW) {
            report("event queue overflow");
            continue;
          }
          if (ev->len == 0) continue;
          if (isFileChangeEvent(ev->mask, std::string_view(ev->name, ev->len), baseName)) {
            pending = true;
            // Each further change moves the deadline. With a settle time of 200 ms, changes at 0
            // and 150 ms give one callback at about 350 ms.
            due = Clock::now() + settle;
          }
        }
      }
    }
    if (pending && Clock::now() >= due) {
      pending = false;
      if (onChange_) onChange_();
    }
  }
}

}  // namespace tv
