// A TCP relay on 127.0.0.1 in front of a database server, for tests of a
// server whose database goes away: cut() drops every relayed connection and
// refuses new ones (each is closed as soon as it is accepted), as a stopped
// database server would; restore() lets connections through again.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "support/loopback_listener.h"

namespace tvtest {

class DatabaseRelay {
 public:
  // Relays to host:port (a loopback address of the test database).
  DatabaseRelay(std::string host, int port)
      : host_(std::move(host)), target_(port), listener_(0, 64, [this](int c) { relay(c); }) {}
  ~DatabaseRelay() {
    cut();
    listener_.stop();
  }
  DatabaseRelay(const DatabaseRelay&) = delete;
  DatabaseRelay& operator=(const DatabaseRelay&) = delete;

  bool ok() const { return listener_.ok(); }
  int port() const { return listener_.port(); }

  // The database is gone: live connections are reset, new ones closed.
  void cut() {
    std::lock_guard lk(mu_);
    down_ = true;
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  }
  // The database is back.
  void restore() {
    std::lock_guard lk(mu_);
    down_ = false;
  }
  // Connections accepted while up, in all.
  uint64_t relayed() const { return relayed_.load(); }

 private:
  int dialTarget() const {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host_.c_str(), std::to_string(target_).c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
    ::freeaddrinfo(res);
    return fd;
  }

  // Registers both ends unless the relay is cut; false when it is.
  bool enter(int a, int b) {
    std::lock_guard lk(mu_);
    if (down_) return false;
    live_.insert(a);
    live_.insert(b);
    relayed_++;
    return true;
  }
  void leave(int a, int b) {
    std::lock_guard lk(mu_);
    live_.erase(a);
    live_.erase(b);
  }

  void relay(int client) {
    int server = -1;
    {
      std::lock_guard lk(mu_);
      if (down_) {
        ::close(client);
        return;
      }
    }
    server = dialTarget();
    if (server < 0 || !enter(client, server)) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    char buf[16384];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; i++) {
        if (!fds[i].revents) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          done = true;
          break;
        }
        LoopbackListener::sendAll(fds[1 - i].fd, buf, static_cast<size_t>(n));
      }
      if (done) break;
    }
    leave(client, server);
    ::close(client);
    ::close(server);
  }

  std::string host_;
  int target_;
  std::mutex mu_;
  bool down_ = false;
  std::set<int> live_;
  std::atomic<uint64_t> relayed_{0};
  LoopbackListener listener_;
};

}  // namespace tvtest
