// Serialises work per key inside the process: two holders of the same key
// never run together, different keys never wait for each other. Used where a
// count and the write it guards must be one step (registrations per client
// address); the server is one process, so this is exact.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tv::accounts {

class KeyedSerializer {
 public:
  class Hold {
   public:
    Hold(Hold&& o) noexcept : owner_(o.owner_), key_(std::move(o.key_)) { o.owner_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_) owner_->release(key_);
    }

   private:
    friend class KeyedSerializer;
    Hold(KeyedSerializer* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    KeyedSerializer* owner_;
    std::string key_;
  };

  // Waits until no other Hold of key exists, then returns one. Entries live
  // only while held or waited for, so the map never outgrows the requests in
  // flight.
  [[nodiscard]] Hold hold(std::string_view key) {
    std::unique_lock lock(mu_);
    auto it = slots_.try_emplace(std::string(key)).first;
    ++it->second.users;
    cv_.wait(lock, [&] { return !it->second.busy; });
    it->second.busy = true;
    return Hold(this, it->first);
  }

  // Keys held or waited for now.
  size_t size() const {
    std::lock_guard lock(mu_);
    return slots_.size();
  }

 private:
  struct Slot {
    bool busy = false;
    int users = 0;  // the holder and the waiters
  };
  void release(const std::string& key) {
    {
      std::lock_guard lock(mu_);
      auto it = slots_.find(key);
      it->second.busy = false;
      if (--it->second.users == 0) slots_.erase(it);
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace tv::accounts
