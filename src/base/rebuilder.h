// One thread that rebuilds a value kept for every request, off the
// requests' road. A change is announced (changed()); the thread then runs
// the build, and changes announced while it runs bring exactly one more
// build after it, however many came: a steady stream of changes costs one
// build after another, never one per change, and no request ever waits for
// a build it did not need. The value itself is the caller's (published by
// the build function); this class only says when to build.
//
// Besides the announced changes the value is rebuilt after its lifetime
// (a safety net for changes nobody announces). The thread starts on the
// first call of changed() or awaitBuild(); at the process's exit it starts
// no further build and the exit waits for the one running, so no build
// touches what the exit tears down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tv {

class Rebuilder {
 public:
  // build publishes the value; lifetime 0 means no rebuild without change.
  Rebuilder(std::string name, std::function<void()> build, std::chrono::milliseconds lifetime);
  Rebuilder(const Rebuilder&) = delete;
  Rebuilder& operator=(const Rebuilder&) = delete;

  // Asks for a build after this call; returns at once.
  void changed();
  // The number of changes announced so far (a mark for awaitBuild).
  uint64_t changes() const;
  // Waits until a build that began after change mark `mark` was announced
  // has finished (asking for one when none is due); false when timeout
  // passed first.
  bool awaitBuild(uint64_t mark, std::chrono::milliseconds timeout);
  // Waits until a build that began after every change announced so far has
  // finished (the first build, when none ran yet); false when timeout
  // passed first.
  bool awaitCurrent(std::chrono::milliseconds timeout);
  // Builds finished so far.
  uint64_t builds() const;

 private:
  void start();
  void loop();
  static void stopAll();

  const std::string name_;
  const std::function<void()> build_;
  const std::chrono::milliseconds lifetime_;
  mutable std::mutex mu_;
  std::condition_variable wake_, done_;
  bool started_ = false;
  bool building_ = false, stopping_ = false;
  uint64_t changes_ = 0;  // announced
  uint64_t covered_ = 0;  // the changes the last finished build began after
  uint64_t builds_ = 0;
};

}  // namespace tv
