// Watches one file through its directory (so writes in place, atomic
// replacements by rename and removals by rename all count) on a thread of its
// own. A burst of changes calls onChange once, after the file has been quiet
// for the settle time; events of other names in the directory are ignored.
// stop() wakes the thread through an event descriptor and joins it: no
// callback runs after it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"

namespace tv {

// True for an inotify event of the watched directory (mask, and the name the
// event carries, NUL-padded as the kernel gives it) that changes the file
// named baseName: a write, a close after writing, or a rename onto or away
// from that name.
bool isFileChangeEvent(uint32_t mask, std::string_view eventName, std::string_view baseName);

class FileWatch {
 public:
  // Which step of start() failed, with the errno of its call.
  struct Failure {
    enum Step : uint8_t { kNone, kOpen, kWatchDirectory };
    Step step = kNone;
    int errnum = 0;
    bool ok() const { return step == kNone; }
  };

  FileWatch() = default;
  ~FileWatch() { stop(); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching the file at absPath (an absolute, clean path). onChange
  // and onError (a short reason: an errno text or a queue overflow) run on
  // the watcher's thread. A watch already running is left as it is.
  Failure start(const std::string& absPath, std::chrono::milliseconds settle, std::function<void()> onChange,
                std::function<void(const std::string&)> onError);
  // Stops the thread and closes the descriptors; a no-op when not running.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void loop(std::string baseName, std::chrono::milliseconds settle);

  Fd inotify_;
  Fd stop_;
  std::thread thread_;
  std::function<void()> onChange_;
  std::function<void(const std::string&)> onError_;
};

}  // namespace tv
