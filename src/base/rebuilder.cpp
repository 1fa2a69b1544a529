#include "base/rebuilder.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tv {

namespace {

// Every started builder, for the exit.
std::mutex& registryMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::vector<Rebuilder*>& registry() {
  static auto* all = new std::vector<Rebuilder*>();
  return *all;
}

}  // namespace

Rebuilder::Rebuilder(std::string name, std::function<void()> build, std::chrono::milliseconds lifetime)
    : name_(std::move(name)), build_(std::move(build)), lifetime_(lifetime) {}

void Rebuilder::stopAll() {
  std::vector<Rebuilder*> all;
  {
    std::lock_guard lock(registryMu());
    all = registry();
  }
  for (Rebuilder* r : all) {
    std::unique_lock lock(r->mu_);
    r->stopping_ = true;
    r->wake_.notify_all();
    r->done_.wait_for(lock, std::chrono::seconds(60), [&] { return !r->building_; });
  }
}

void Rebuilder::start() {
  // Under mu_. The object lives as long as the process (a function's
  // static): the thread is detached and only ever waits on it.
  if (started_) return;
  started_ = true;
  {
    std::lock_guard lock(registryMu());
    registry().push_back(this);
  }
  // Registered at the first start too, so that a process leaving during a
  // first build waits for it before what the build reads (made before the
  // builder started) is torn down.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(stopAll); });
  std::thread([this] { loop(); }).detach();
}

void Rebuilder::changed() {
  std::lock_guard lock(mu_);
  changes_++;
  start();
  wake_.notify_one();
}

uint64_t Rebuilder::changes() const {
  std::lock_guard lock(mu_);
  return changes_;
}

uint64_t Rebuilder::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

bool Rebuilder::awaitBuild(uint64_t mark, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // A build that began after mark covers at least mark + 1 changes.
  if (changes_ <= mark) changes_ = mark + 1;
  start();
  wake_.notify_one();
  return done_.wait_for(lock, timeout, [&] { return covered_ > mark; });
}

bool Rebuilder::awaitCurrent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (builds_ > 0 && covered_ >= changes_) return true;
  if (changes_ == 0) changes_ = 1;
  const uint64_t want = changes_;
  start();
  wake_.notify_one();
  return done_.wait_for(lock, timeout, [&] { return covered_ >= want; });
}

void Rebuilder::loop() {
  std::unique_lock lock(mu_);
  bool first = true;
  for (;;) {
    if (lifetime_.count() > 0) {
      // A quiet lifetime brings a build of its own.
      if (!wake_.wait_for(lock, lifetime_, [&] { return changes_ > covered_ || stopping_; })) changes_++;
    } else {
      wake_.wait(lock, [&] { return changes_ > covered_ || stopping_; });
    }
    if (stopping_) return;
    const uint64_t taken = changes_;
    building_ = true;
    lock.unlock();
    try {
      build_();
    } catch (const std::exception& e) {
      log::info("[{}] rebuild failed: {}", name_, e.what());
    } catch (...) {
      log::info("[{}] rebuild failed", name_);
    }
    // The value it replaced was freed on this thread: its memory goes back
    // to the system rather than waiting in this thread's arena.
    ::malloc_trim(0);
    // Registered after the first build, so that it runs at the exit before
    // whatever that build first made (a pattern, a table) is torn down.
    if (first) std::atexit(stopAll);
    first = false;
    lock.lock();
    building_ = false;
    covered_ = taken;
    builds_++;
    done_.notify_all();
  }
}

}  // namespace tv
