// A TCP listener on 127.0.0.1 for the fake services of the tests: it accepts
// on a thread of its own and serves every connection on another thread with
// the owner's handler, which closes the connection when done.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tvtest {

class LoopbackListener {
 public:
  // port 0 takes a free one; serve gets each accepted connection.
  LoopbackListener(int port, int backlog, std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, backlog) == 0;
    socklen_t len = sizeof a;
    if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
    if (ok_) accept_ = std::thread([this] { loop(); });
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { stop(); }

  // Stops accepting and waits for the connections being served. The owner
  // calls it first in its destructor (after waking any handler it holds
  // back), so that no handler outlives the owner's state.
  void stop() {
    if (stopped_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> ws;
    {
      std::lock_guard lk(mu_);
      ws.swap(workers_);
    }
    for (auto& t : ws) t.join();
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }

  // Sends all n bytes unless the peer goes away.
  static void sendAll(int c, const char* d, size_t n) {
    while (n > 0) {
      ssize_t k = ::send(c, d, n, MSG_NOSIGNAL);
      if (k <= 0) return;
      d += k;
      n -= static_cast<size_t>(k);
    }
  }

 private:
  void loop() {
    while (!stopped_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopped_) return;
        continue;
      }
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, c] { serve_(c); });
    }
  }

  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stopped_{false};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

}  // namespace tvtest
