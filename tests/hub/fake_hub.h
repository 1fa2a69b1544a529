// A fake of the maker's hub on 127.0.0.1 for tests: programmable answers per
// path, package bodies served with or without range support, a connection
// dropped part-way, a transfer held back until the test releases it, and a
// record of every request (path and Range header).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace tvtest {

// path stops before the '?' and query starts after it. For "GET /a?x=1 HTTP/1.1" they are "/a" and
// "x=1". range is the header value without its name, such as "bytes=4-", and stays empty when the
// client sent none.
struct HubRequest {
  std::string path, query, range;
};

// What one request gets back. dropAfter and hold can be combined: the cut is worked out first,
// then hold stops half-way to that cut.
struct HubAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool ranges = true;    // honour "Range: bytes=N-" with 206
  // Counted from the first byte sent, so after a range it counts within the remaining part.
  // Content-Length still announces the full part, which is how the client can tell that the body
  // broke off.
  size_t dropAfter = 0;  // close after this many body bytes (0: never)
  bool hold = false;     // send half the body, then wait for release()
  bool noContentLength = false;
};

class FakeHub {
 public:
  explicit FakeHub(int port) : listener_(port, 16, [this](int c) { serve(c); }) {}
  // The order matters: stop_ is set before release() takes the mutex and notifies, so a transfer
  // waiting in serve() cannot miss it. Only then is the listener stopped, when no held transfer is
  // left blocking.
  ~FakeHub() {
    stop_ = true;
    release();
    listener_.stop();
  }
  bool ok() const { return listener_.ok(); }

  // The answer of a path; a function answer sees the request.
  void set(const std::string& path, HubAnswer a) {
    std::lock_guard lk(mu_);
    answers_[path] = [a](const HubRequest&) { return a; };
  }
  void set(const std::string& path, std::function<HubAnswer(const HubRequest&)> f) {
    std::lock_guard lk(mu_);
    answers_[path] = std::move(f);
  }
  std::vector<HubRequest> requests(const std::string& path) {
    std::lock_guard lk(mu_);
    std::vector<HubRequest> out;
    for (auto& r : log_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Stays in force: later held answers pass straight through as well, until rearm() closes the
  // gate again.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void rearm() {
    std::lock_guard lk(mu_);
    released_ = false;
  }

 private:
  void serve(int c) {
    std::string in;
    char buf[4096];
    // Reads up to the blank line that ends the headers, however the bytes are split over reads. A
    // client that closes early is neither logged nor answered.
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    HubRequest req;
    size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
    std::string target = in.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t qm = target.find('?');
    req.path = target.substr(0, qm);
    if (qm != std::string::npos) req.query = target.substr(qm + 1);
    // p sits on the line break before each header. The empty last line moves p onto the final
    // break, where p + 2 reaches the end and the loop stops.
    for (size_t p = in.find("\r\n"); p != std::string::npos && p + 2 < in.size();) {
      size_t e = in.find("\r\n", p + 2);
      std::string line = in.substr(p + 2, e - p - 2);
      if (line.rfind("Range:", 0) == 0 || line.rfind("range:", 0) == 0) req.range = line.substr(line.find(':') + 2);
      p = e;
    }
    // The function is copied under the lock but called after it is dropped, so an answer may
    // itself call set() or requests() without a deadlock. The request is logged first, even for a
    // path that has no answer.
    std::function<HubAnswer(const HubRequest&)> f;
    {
      std::lock_guard lk(mu_);
      log_.push_back(req);
      if (auto it = answers_.find(req.path); it != answers_.end()) f = it->second;
    }
    HubAnswer a = f ? f(req) : HubAnswer{404, "{}"};
    int status = a.status;
    size_t from = 0;
    // Only the start of the range is used. With a 10-byte body, "bytes=4-" gives status 206,
    // Content-Length 6 and "bytes 4-9/10"; a start past the end falls back to the whole body with
    // 200.
    if (a.ranges && status == 200 && req.range.rfind("bytes=", 0) == 0) {
      from = std::stoull(req.range.substr(6));
      if (from <= a.body.size()) status = 206;
      else from = 0;
    }
    std::string body = a.body.substr(from);
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\nConnection: close\r\n";
    if (!a.noContentLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 206)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(a.body.size() - 1) + "/" +
              std::to_string(a.body.size()) + "\r\n";
    head += "\r\n";
    LoopbackListener::sendAll(c, head.data(), head.size());
    size_t limit = a.dropAfter > 0 && a.dropAfter < body.size() ? a.dropAfter : body.size();
    if (a.hold) {
      size_t half = limit / 2;
      LoopbackListener::sendAll(c, body.data(), half);
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return released_ || stop_.load(); });
      lk.unlock();
      LoopbackListener::sendAll(c, body.data() + half, limit - half);
    } else {
      LoopbackListener::sendAll(c, body.data(), limit);
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  // Atomic because the destructor writes it without holding mu_.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, std::function<HubAnswer(const HubRequest&)>> answers_;
  std::vector<HubRequest> log_;
  LoopbackListener listener_;  // last: serves with the state above
};

}  // namespace tvtest
