// A fake image-hosting service on 127.0.0.1 for tests. It answers the
// service API (init, chunk, merge, access links, delete), presigned PUTs
// under /presigned/ and thumbnails, logs every request (method, path, query,
// headers, body), and lets a test replace the answer of any path.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace tvtest {

struct FakeRequest {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
};

struct FakeAnswer {
  FakeAnswer(int s = 200, std::string b = "", std::string ct = "application/json", std::string why = "")
      : status(s), body(std::move(b)), contentType(std::move(ct)), reason(std::move(why)) {}
  int status;
  std::string body;
  std::string contentType;
  std::string reason;    // "" gives OK or Error
  std::string location;  // a Location header when set
};

class FakeImageHost {
 public:
  using Fn = std::function<FakeAnswer(const FakeRequest&)>;

  FakeImageHost() = default;
  ~FakeImageHost() { listener_.stop(); }
  bool ok() const { return listener_.ok(); }
  int port() const { return listener_.port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Replaces the answer of a path (without query); "" matches every path
  // that has no answer of its own. A query-carrying API path ("/api.html")
  // is matched with its act: "/api.html?act=<act>".
  void set(const std::string& key, Fn f) {
    std::lock_guard lk(mu_);
    answers_[key] = std::move(f);
  }
  void set(const std::string& key, FakeAnswer a) {
    set(key, [a](const FakeRequest&) { return a; });
  }
  std::vector<FakeRequest> requests() {
    std::lock_guard lk(mu_);
    return log_;
  }
  std::vector<FakeRequest> requests(const std::string& path) {
    std::lock_guard lk(mu_);
    std::vector<FakeRequest> out;
    for (auto& r : log_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return log_.size();
  }
  void clear() {
    std::lock_guard lk(mu_);
    log_.clear();
  }
  // Waits until at least n requests were logged (false after the deadline).
  bool waitFor(size_t n, int ms = 60000) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return log_.size() >= n; });
  }

  // The act of an /api.html query ("mod=file&act=x&..." gives x).
  static std::string actOf(const std::string& query) {
    auto p = query.find("act=");
    if (p == std::string::npos) return "";
    auto e = query.find('&', p);
    return query.substr(p + 4, e == std::string::npos ? std::string::npos : e - p - 4);
  }

 private:
  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  void serve(int c) {
    std::string in;
    char buf[65536];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    FakeRequest req;
    size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
    req.method = in.substr(0, sp1);
    std::string target = in.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t qm = target.find('?');
    req.path = target.substr(0, qm);
    if (qm != std::string::npos) req.query = target.substr(qm + 1);
    for (size_t p = in.find("\r\n"); p != std::string::npos && p < headEnd;) {
      size_t e = in.find("\r\n", p + 2);
      std::string line = in.substr(p + 2, e - p - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        req.headers[lower(line.substr(0, colon))] = v;
      }
      p = e;
    }
    size_t want = 0;
    if (auto cl = req.header("content-length"); !cl.empty()) want = std::stoull(cl);
    req.body = in.substr(headEnd + 4);
    while (req.body.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    Fn f;
    {
      std::lock_guard lk(mu_);
      std::string key = req.path;
      if (req.path == "/api.html") key += "?act=" + actOf(req.query);
      if (auto it = answers_.find(key); it != answers_.end()) f = it->second;
      else if (auto all = answers_.find(""); all != answers_.end()) f = all->second;
    }
    FakeAnswer a = f ? f(req) : FakeAnswer{404, "{}"};
    {
      std::lock_guard lk(mu_);
      log_.push_back(req);
      cv_.notify_all();
    }
    std::string reason = a.reason.empty() ? (a.status < 300 ? "OK" : "Error") : a.reason;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason + "\r\n";
    if (!a.contentType.empty()) head += "Content-Type: " + a.contentType + "\r\n";
    if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
    head += "Connection: close\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
    LoopbackListener::sendAll(c, head.data(), head.size());
    LoopbackListener::sendAll(c, a.body.data(), a.body.size());
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Fn> answers_;
  std::vector<FakeRequest> log_;
  LoopbackListener listener_{0, 64, [this](int c) { serve(c); }};  // last: serves with the state above
};

}  // namespace tvtest
