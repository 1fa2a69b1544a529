#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include "base/answer_budget.h"
#include "base/json.h"
#include "http/fileserver.h"
#include "http/reply.h"
#include "support/kernel_sockets.h"

namespace {

using namespace std::chrono_literals;
using tv::http::Request;
using tv::http::ResponseWriter;
using tv::http::RoutePolicy;

// Polls pred until it holds or the deadline passes (a bound on a hang, long
// enough for a loaded machine).
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct TestServer {
  tv::http::Server server;
  unsigned short port = 0;
  explicit TestServer(tv::http::Handler h, tv::http::ServerOptions o = {}) {
    o.address = "127.0.0.1:0";
    if (o.workerThreads == 0) o.workerThreads = 8;
    std::atomic<unsigned short> seen{0};
    o.onListening = [&](unsigned short p) { seen = p; };
    tv::Error e = server.start(o, std::move(h));
    EXPECT_TRUE(e.ok()) << e.message();
    port = server.port();
    EXPECT_EQ(seen.load(), port);
  }
};

// The receive time-out bounds a reply that never comes; a slow one on a
// loaded machine still arrives within it.
int dial(unsigned short port, int timeoutSec = 30) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{timeoutSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

struct Resp {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

// Reads one response from fd (buf keeps bytes of the next one). False on
// close or time-out before a whole response arrived.
bool readResponse(int fd, std::string& buf, Resp& out, bool head = false) {
  out = {};
  char tmp[65536];
  size_t hdrEnd;
  while ((hdrEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  std::string head_ = buf.substr(0, hdrEnd);
  buf.erase(0, hdrEnd + 4);
  if (std::sscanf(head_.c_str(), "HTTP/1.1 %d", &out.status) != 1) return false;
  size_t pos = head_.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head_.find("\r\n", pos + 2);
    std::string line = head_.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string k = line.substr(0, colon);
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[k] = line.substr(colon + 2);
    }
    pos = next;
  }
  if (out.status == 100) return true;
  size_t len = head || out.status == 304 || out.status == 204
                   ? 0
                   : static_cast<size_t>(std::stoull("0" + out.header("content-length")));
  while (buf.size() < len) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  out.body = buf.substr(0, len);
  buf.erase(0, len);
  return true;
}

// True when the peer closes within the socket's receive time-out.
bool closedByPeer(int fd) {
  char tmp[4096];
  for (;;) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

Resp roundTrip(unsigned short port, const std::string& req, bool head = false) {
  int fd = dial(port);
  sendAll(fd, req);
  std::string buf;
  Resp r;
  EXPECT_TRUE(readResponse(fd, buf, r, head)) << req;
  ::close(fd);
  return r;
}

void echo(ResponseWriter& w, Request& r) {
  if (r.path == "/throw") throw std::runtime_error("boom");
  if (r.path == "/html") return w.write("<html><body>x</body></html>");
  if (r.path == "/empty") return;
  if (r.path == "/close") {
    w.header().set("Connection", "close");
    return w.write("bye");
  }
  w.write(r.method + " " + r.path + " raw=" + r.rawPath + " q=" + r.rawQuery() + " body=" + r.body +
          " form=" + r.formValue("a") + " peer=" + (r.remoteAddr.rfind("127.0.0.1:", 0) == 0 ? "ok" : r.remoteAddr));
}

TEST(Server, KeepAliveTwoRequestsOnOneConnection) {
  TestServer s(echo);
  int fd = dial(s.port);
  sendAll(fd, "GET /one?a=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /one raw= q=a=1 body= form=1 peer=ok");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(r.header("date").empty());
  EXPECT_EQ(r.header("connection"), "");
  // Two pipelined requests answered in order.
  sendAll(fd,
          "POST /two HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 5\r\n\r\na=b+cGET /three HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.body, "POST /two raw= q= body=a=b+c form=b c peer=ok");
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.body, "GET /three raw= q= body= form= peer=ok");
  ::close(fd);
}

TEST(Server, PathDecodingAndRawPath) {
  TestServer s(echo);
  EXPECT_EQ(roundTrip(s.port, "GET /a%2Fb HTTP/1.1\r\nHost: x\r\n\r\n").body,
            "GET /a/b raw=/a%2Fb q= body= form= peer=ok");
  EXPECT_EQ(roundTrip(s.port, "GET /a%20b HTTP/1.1\r\nHost: x\r\n\r\n").body, "GET /a b raw= q= body= form= peer=ok");
  EXPECT_EQ(roundTrip(s.port, "GET /bad%zz HTTP/1.1\r\nHost: x\r\n\r\n").status, 400);
  EXPECT_EQ(roundTrip(s.port, "GET http://h.example/abs?q=1 HTTP/1.1\r\nHost: x\r\n\r\n").body,
            "GET /abs raw= q=q=1 body= form= peer=ok");
}

TEST(Server, MalformedInputIsRefused) {
  tv::http::ServerOptions o;
  o.maxHeaderBytes = 4096;
  o.maxBodyBytes = 1000;
  TestServer s(echo, o);
  struct Case {
    std::string req;
    int status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host in HTTP/1.1
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET nopath HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'b') +
           "\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    int fd = dial(s.port);
    sendAll(fd, c.req);
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r)) << c.req.substr(0, 60);
    EXPECT_EQ(r.status, c.status) << c.req.substr(0, 60);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
  // The server still answers.
  EXPECT_EQ(roundTrip(s.port, "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST(Server, HandlerExceptionBecomes500AndServerGoesOn) {
  TestServer s(echo);
  int fd = dial(s.port);
  sendAll(fd, "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
  sendAll(fd, "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  ::close(fd);
}

TEST(Server, HeadSniffingAndEmptyBodies) {
  TestServer s(echo);
  Resp html = roundTrip(s.port, "GET /html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(html.header("content-type"), "text/html; charset=utf-8");
  Resp head = roundTrip(s.port, "HEAD /html HTTP/1.1\r\nHost: x\r\n\r\n", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), html.header("content-length"));
  Resp empty = roundTrip(s.port, "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_EQ(empty.header("content-type"), "");
}

TEST(Server, HandlerCloseAndHttp10) {
  TestServer s(echo);
  int fd = dial(s.port);
  sendAll(fd, "GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  fd = dial(s.port);
  sendAll(fd, "GET /old HTTP/1.0\r\n\r\n");
  buf.clear();
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
}

TEST(Server, ExpectContinue) {
  TestServer s(echo);
  int fd = dial(s.port);
  sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 100);
  sendAll(fd, "xyz");
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /up raw= q= body=xyz form= peer=ok");
  ::close(fd);
}

TEST(Server, StalledClientsAreDropped) {
  tv::http::ServerOptions o;
  o.headerTimeoutSeconds = 1;
  o.readTimeoutSeconds = 1;
  o.idleTimeoutSeconds = 1;
  TestServer s(echo, o);
  auto t0 = std::chrono::steady_clock::now();
  int fd = dial(s.port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");  // headers never finish
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  // Closed by its deadline (1 s), not held: the bound leaves room for load.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);

  fd = dial(s.port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedByPeer(fd));  // idle keep-alive connection
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  ::close(fd);

  // Headers that keep coming a byte at a time still must finish in time.
  o.headerTimeoutSeconds = 2;
  o.readTimeoutSeconds = 30;
  TestServer slow(echo, o);
  fd = dial(slow.port, 1);
  t0 = std::chrono::steady_clock::now();
  bool closed = false;
  // A byte every 100 ms never lets the read time-out pass: only the header
  // deadline (2 s) closes the connection.
  for (int i = 0; i < 250 && !closed; ++i) {
    sendAll(fd, "X");
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  ::close(fd);
}

// The fast request is answered while three slow handlers are still held in
// their handler: it never waited for one of them.
TEST(Server, SlowHandlerDoesNotBlockOthers) {
  std::atomic<int> slowInside{0};
  std::atomic<bool> release{false};
  auto h = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      ++slowInside;
      while (!release) std::this_thread::sleep_for(1ms);
    }
    w.write("done");
  };
  TestServer s(h);
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back([&] { roundTrip(s.port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  }
  EXPECT_TRUE(eventually([&] { return slowInside == 3; }));
  Resp fast = roundTrip(s.port, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fast.body, "done");
  EXPECT_FALSE(release.load());
  release = true;
  for (auto& t : slow) t.join();
}

TEST(Server, StreamsLargeFiles) {
  char dir[] = "/tmp/tv-srv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/big.bin";
  std::string data;
  for (int i = 0; i < (3 << 20) / 16; ++i) data += fmt::format("{:015d}\n", i);
  std::ofstream(path, std::ios::binary) << data;
  TestServer s([&](ResponseWriter& w, Request& r) { tv::http::serveFile(w, r, path); });
  Resp full = roundTrip(s.port, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body.size(), data.size());
  EXPECT_TRUE(full.body == data);
  Resp part = roundTrip(s.port, "GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000000-1000031\r\n\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, data.substr(1000000, 32));
  Resp head = roundTrip(s.port, "HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n", true);
  EXPECT_EQ(head.header("content-length"), std::to_string(data.size()));
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(Server, DescriptorsAreCloseOnExecAndBindErrorsReturn) {
  TestServer s(echo);
  int fd = dial(s.port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  // Every socket of this process is close-on-exec (the listener and the accepted one included).
  for (int i = 0; i < 1024; ++i) {
    int flags = ::fcntl(i, F_GETFD);
    if (flags < 0) continue;
    char link[256] = {};
    std::string p = "/proc/self/fd/" + std::to_string(i);
    if (::readlink(p.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind("socket:", 0) == 0) {
      EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << i;
    }
  }
  ::close(fd);
  tv::http::Server other;
  tv::http::ServerOptions o;
  o.address = "127.0.0.1:" + std::to_string(s.port);
  tv::Error e = other.start(o, echo);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("bind"), std::string::npos) << e.message();
  o.address = "no-port";
  EXPECT_FALSE(tv::http::Server().start(o, echo).ok());
}

// A handler blocked for as long as the test likes holds every worker; the
// routes whose policy says they never block still answer at once.
TEST(Server, NonBlockingRoutesAnswerWhileEveryWorkerIsBlocked) {
  char dir[] = "/tmp/tv-srv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string bigPath = std::string(dir) + "/big.css";
  const std::string big(3 << 20, 'c');  // streamed in chunks, not sent in one piece
  std::ofstream(bigPath, std::ios::binary) << big;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool release = false;
  auto h = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/static/big.css") return tv::http::serveFile(w, r, bigPath);
    if (r.path == "/db") {
      std::unique_lock lk(mu);
      ++inside;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    }
    w.write("ok " + r.path);
  };
  tv::http::ServerOptions o;
  o.workerThreads = 2;
  o.policy = [](const Request& r) {
    RoutePolicy p;
    p.mayBlock = r.path == "/db";
    return p;
  };
  TestServer s(h, o);
  std::atomic<int> answered{0};
  std::vector<std::thread> blocked;
  for (int i = 0; i < 4; ++i) {
    blocked.emplace_back([&] {
      if (roundTrip(s.port, "GET /db HTTP/1.1\r\nHost: x\r\n\r\n").body == "ok /db") ++answered;
    });
  }
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return inside == 2; }));  // every worker is held
  }
  auto t0 = std::chrono::steady_clock::now();
  int fd = dial(s.port);
  sendAll(fd, "GET /static/a.css HTTP/1.1\r\nHost: x\r\n\r\nGET /redirect HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.body, "ok /static/a.css");
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.body, "ok /redirect");
  ::close(fd);
  EXPECT_EQ(roundTrip(s.port, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n").body, "ok /other");
  EXPECT_TRUE(roundTrip(s.port, "GET /static/big.css HTTP/1.1\r\nHost: x\r\n\r\n").body == big);
  // They never waited for a worker: the two queued /db requests are still
  // waiting below. The bound only catches a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(inside, 2);  // the two queued /db requests are still waiting
    release = true;
  }
  cv.notify_all();
  for (auto& t : blocked) t.join();
  EXPECT_EQ(answered.load(), 4);
  std::remove(bigPath.c_str());
  rmdir(dir);
}

struct BodyServer {
  std::string dir;
  std::mutex mu;
  std::vector<std::string> spilled;  // temporary files seen by the handler
  std::unique_ptr<TestServer> s;

  explicit BodyServer(size_t budget = 256 << 20, size_t perClient = 0) {
    char tmpl[] = "/tmp/tv-body-XXXXXX";
    dir = mkdtemp(tmpl);
    tv::http::ServerOptions o;
    o.bodyMemoryBytes = 1024;
    o.bodyBudgetBytes = budget;
    o.maxBodyBytesPerClient = perClient;
    o.tempDir = dir;
    o.policy = [](const Request& r) {
      RoutePolicy p;
      if (r.path == "/small") p.maxBodyBytes = 100;
      if (r.path == "/big") p.maxBodyBytes = 1 << 20;
      return p;
    };
    s = std::make_unique<TestServer>(
        [this](ResponseWriter& w, Request& r) {
          if (r.bodyFile) {
            std::lock_guard lk(mu);
            spilled.push_back(r.bodyFile->path());
          }
          w.write(fmt::format("mem={} file={}", r.body.size(), r.bodyFile ? r.bodyFile->size() : 0));
        },
        o);
  }
  ~BodyServer() {
    s.reset();
    rmdir(dir.c_str());
  }
  size_t filesLeft() const {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
};

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

std::string chunked(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
         fmt::format("{:x}\r\n", body.size()) + body + "\r\n0\r\n\r\n";
}

TEST(Server, BodyLimitsAreTheRoutes) {
  BodyServer b;
  const unsigned short port = b.s->port;
  struct Case {
    std::string req, body;
    int status;
  };
  const Case cases[] = {
      {post("/small", std::string(100, 'a')), "mem=100 file=0", 200},
      {post("/small", std::string(101, 'a')), "", 413},
      {chunked("/small", std::string(150, 'a')), "", 413},
      {post("/other", std::string(2000, 'a')), "mem=0 file=2000", 200},
      {post("/other", std::string((1 << 20) + 1, 'a')), "", 413},  // the default limit
      {post("/big", std::string(5000, 'a')), "mem=0 file=5000", 200},
      {chunked("/big", std::string(3000, 'a')), "mem=0 file=3000", 200},
  };
  for (const auto& c : cases) {
    Resp r = roundTrip(port, c.req);
    EXPECT_EQ(r.status, c.status) << c.req.substr(0, 60);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // The temporary files went with their requests.
  EXPECT_TRUE(eventually([&] { return b.filesLeft() == 0; }));
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.spilled.size(), 3u);
}

// A declared length over the limit is refused from the headers alone: the
// client need not send (and the server never reads) the body.
TEST(Server, OversizedDeclaredBodyIsRefusedBeforeItIsSent) {
  BodyServer b;
  for (std::string head : {"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n",
                           "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\nExpect: 100-continue\r\n\r\n"}) {
    int fd = dial(b.s->port);
    sendAll(fd, head);
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r));
    EXPECT_EQ(r.status, 413) << head;  // not "100 Continue"
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
}

// Bodies in memory share one budget, in all and per client, taken as their
// bytes arrive: a request that only announced its body holds none of it
// (many such requests block no one); one whose bytes would pass it is
// answered 503 with Retry-After; the budget comes back when a request ends.
TEST(Server, BodyBudgetFollowsTheBytesThatArrive) {
  struct Case {
    size_t total, perClient;
  };
  for (const Case& c : {Case{1500, 1 << 20}, Case{1 << 20, 1500}}) {
    BodyServer b(c.total, c.perClient);
    const unsigned short port = b.s->port;
    std::vector<int> announced;
    for (int i = 0; i < 5; ++i) {
      int fd = dial(port);
      sendAll(fd, "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n");
      std::string buf;
      Resp r;
      ASSERT_TRUE(readResponse(fd, buf, r));
      ASSERT_EQ(r.status, 100);
      announced.push_back(fd);
    }
    EXPECT_EQ(roundTrip(port, post("/big", std::string(1000, 'b'))).body, "mem=1000 file=0");

    int a = announced.front();
    sendAll(a, std::string(900, 'a'));  // now held: 900 bytes
    EXPECT_TRUE(eventually([&] {
      Resp refused = roundTrip(port, post("/big", std::string(1000, 'b')));
      return refused.status == 503 && refused.header("retry-after") == "1";
    })) << c.total
        << " " << c.perClient;
    // A request without a body needs none of the budget.
    EXPECT_EQ(roundTrip(port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    sendAll(a, std::string(100, 'a'));
    std::string abuf;
    Resp r;
    ASSERT_TRUE(readResponse(a, abuf, r));
    EXPECT_EQ(r.body, "mem=1000 file=0");
    for (int fd : announced) ::close(fd);
    EXPECT_EQ(roundTrip(port, post("/big", std::string(1000, 'b'))).body, "mem=1000 file=0");
  }
}

// A body must keep up the minimum rate once the grace period is over: a
// trickle is dropped, a body sent at once is read.
TEST(Server, SlowBodiesAreDropped) {
  tv::http::ServerOptions o;
  o.minBodyBytesPerSecond = 2000;
  o.bodyGraceSeconds = 1;
  o.policy = [](const Request&) {
    RoutePolicy p;
    p.maxBodyBytes = 1 << 20;
    return p;
  };
  TestServer s([](ResponseWriter& w, Request& r) { w.write(std::to_string(r.body.size())); }, o);
  int fd = dial(s.port, 1);
  sendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  // Slower still on a loaded machine; only the rate check closes it (the
  // whole body would take minutes at this pace).
  while (!closed && std::chrono::steady_clock::now() - t0 < 30s) {
    sendAll(fd, std::string(100, 'a'));  // 500 bytes a second
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  ::close(fd);
  EXPECT_EQ(roundTrip(s.port, post("/", std::string(100000, 'a'))).body, "100000");
}

// A route may answer a body over its limit in its own shape (status 413,
// connection closed), for a declared length and for a part over the
// route's part limit, which is refused as soon as it passes, before the
// client has sent the rest.
TEST(Server, OversizedBodiesAndPartsGetTheRoutesRefusal) {
  tv::http::ServerOptions o;
  o.policy = [](const Request&) {
    RoutePolicy p;
    p.maxBodyBytes = 200000;
    p.maxPartBytes = 2000;
    p.tooLarge = [](ResponseWriter& w, Request&, size_t limit, bool part) {
      w.header().set("Content-Type", "application/json");
      w.write(fmt::format("{{\"success\":false,\"limit\":{},\"part\":{}}}", limit, part));
    };
    return p;
  };
  std::atomic<int> handled{0};
  TestServer s(
      [&](ResponseWriter& w, Request& r) {
        ++handled;
        tv::ignoreError(r.parseMultipartForm(1 << 20));
        w.write(std::to_string(r.files().size()) + " " +
                std::to_string(r.body.size() + (r.bodyFile ? r.bodyFile->size() : 0)));
      },
      o);
  auto part = [](const std::string& name, size_t n) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + name + ".md\"\r\n\r\n" +
           std::string(n, 'p') + "\r\n";
  };
  auto multipart = [](const std::string& body, size_t declared) {
    return "POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
           std::to_string(declared) + "\r\n\r\n" + body;
  };
  // Two parts under the limit, sent in small pieces so delimiters fall
  // across reads: accepted.
  std::string ok = part("a", 1800) + part("b", 1800) + "--XyZ--\r\n";
  {
    int fd = dial(s.port);
    std::string req = multipart(ok, ok.size());
    for (size_t i = 0; i < req.size(); i += 7) {
      sendAll(fd, std::string_view(req).substr(i, 7));
      if (i % 700 == 0) std::this_thread::sleep_for(1ms);
    }
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "2 " + std::to_string(ok.size()));
    ::close(fd);
  }
  // One part passes its limit: the refusal comes while most of the
  // announced body is still unsent.
  {
    int fd = dial(s.port);
    std::string head = part("a", 100).substr(0, 100) + part("big", 3000).substr(0, 2500);
    sendAll(fd, multipart(head, 150000));
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "{\"success\":false,\"limit\":2000,\"part\":true}");
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
  Resp declared = roundTrip(s.port, multipart("", 200001));
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body, "{\"success\":false,\"limit\":200000,\"part\":false}");
  EXPECT_EQ(handled.load(), 1);
}

// A route whose large bodies need a signed-in user is asked (off the I/O
// thread) before such a body, or one of unknown length, is read; a request
// it refuses keeps the default limit. Small bodies never ask.
TEST(Server, LargeBodiesWaitForTheRoutesConsent) {
  static std::atomic<int> asked{0};
  asked = 0;
  tv::http::ServerOptions o;
  o.policy = [](const Request&) {
    RoutePolicy p;
    p.maxBodyBytes = 4 << 20;
    p.largeBodyAllowed = [](Request& r) {
      ++asked;
      return r.header.get("X-Session") == "yes";
    };
    return p;
  };
  TestServer s([](ResponseWriter& w,
                  Request& r) { w.write(std::to_string(r.body.size() + (r.bodyFile ? r.bodyFile->size() : 0))); },
               o);
  const std::string big((2 << 20), 'a');
  // A refused body is not sent beyond what the server reads before it
  // answers (the refusal would be lost to a reset).
  const std::string overDefault = fmt::format("{:x}\r\n", big.size()) + std::string((1 << 20) + 1000, 'a');
  struct Case {
    std::string req;
    int status;
    int asks;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n", 413, 1},
      {post("/", big, "X-Session: yes\r\n"), 200, 1},
      {post("/", std::string(1000, 'a')), 200, 0},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + overDefault, 413, 1},
      {chunked("/", std::string(1000, 'a')), 200, 1},
  };
  for (const auto& c : cases) {
    int before = asked.load();
    int fd = dial(s.port, 10);
    sendAll(fd, c.req);
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r)) << c.req.substr(0, 80);
    EXPECT_EQ(r.status, c.status) << c.req.substr(0, 80);
    EXPECT_EQ(asked.load() - before, c.asks) << c.req.substr(0, 80);
    ::close(fd);
  }
}

// Any transfer coding but one final "chunked" is answered 501 and the
// connection closed: the bytes after the headers are never read as a request.
TEST(Server, UnknownTransferCodingsAreRefused) {
  std::atomic<int> smuggled{0};
  TestServer s([&](ResponseWriter& w, Request& r) {
    if (r.path == "/smuggled") ++smuggled;
    w.write("body=" + r.body);
  });
  for (std::string te :
       {"xchunked", "chunked, identity", "identity", "gzip, chunked", "chunked\r\nTransfer-Encoding: gzip"}) {
    int fd = dial(s.port);
    sendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + te +
                    "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r)) << te;
    EXPECT_TRUE(r.status == 501 || r.status == 400) << te << " " << r.status;
    EXPECT_TRUE(buf.empty() && closedByPeer(fd)) << te;
    ::close(fd);
  }
  EXPECT_EQ(smuggled.load(), 0);
  EXPECT_EQ(roundTrip(s.port, chunked("/", "hello")).body, "body=hello");
}

TEST(Server, ControlBytesInTheDecodedPathAre400) {
  TestServer s(echo);
  for (std::string target : {"/a%00b", "/language/en/common.json%00.svg", "/a%01", "/a%1F", "/a%7f",
                             "/a%0d%0aSet-Cookie:x", "/a%09", "http://h.example/a%00"}) {
    EXPECT_EQ(roundTrip(s.port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n").status, 400) << target;
  }
  // Decoded once: "%2500" is the text "%00", no control byte.
  EXPECT_EQ(roundTrip(s.port, "GET /a%2500 HTTP/1.1\r\nHost: x\r\n\r\n").body, "GET /a%00 raw= q= body= form= peer=ok");
}

// Connects and completes one request, leaving the connection idle.
int idleConnection(unsigned short port) {
  int fd = dial(port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  EXPECT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  return fd;
}

// At the cap the connection idle the longest makes room; with none idle the
// newcomer gets 503 and is closed.
TEST(Server, ConnectionCapClosesTheIdlestFirst) {
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool release = false;
  auto h = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/hold") {
      std::unique_lock lk(mu);
      ++holding;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    }
    w.write("ok");
  };
  tv::http::ServerOptions o;
  o.maxConnections = 3;
  o.maxConnectionsPerClient = 100;
  TestServer s(h, o);
  int c1 = idleConnection(s.port);
  int c2 = idleConnection(s.port);
  int c3 = idleConnection(s.port);
  int c4 = idleConnection(s.port);  // admitted: c1, idle the longest, is closed for it
  EXPECT_TRUE(closedByPeer(c1));
  // Now every connection is busy: each one's request is in its handler.
  for (int fd : {c2, c3, c4}) sendAll(fd, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return holding == 3; }));
  }
  int c5 = dial(s.port);
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(c5, buf, r));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header("retry-after"), "1");
  EXPECT_TRUE(closedByPeer(c5));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The busy ones were left alone.
  for (int fd : {c2, c3, c4}) {
    buf.clear();
    ASSERT_TRUE(readResponse(fd, buf, r));
    EXPECT_EQ(r.body, "ok");
  }
  for (int fd : {c1, c2, c3, c4, c5}) ::close(fd);
}

// At the cap a connection that has not finished its request goes before
// idle keep-alive ones, even before a newer one (silent connections cannot
// hold every slot).
TEST(Server, ConnectionCapClosesUnfinishedRequestsFirst) {
  tv::http::ServerOptions o;
  o.maxConnections = 3;
  o.maxConnectionsPerClient = 100;
  TestServer s(echo, o);
  int idle1 = idleConnection(s.port);
  int idle2 = idleConnection(s.port);
  int silent = dial(s.port);
  sendAll(silent, "GET / HTTP/1.1\r\nHo");
  int fresh = idleConnection(s.port);
  EXPECT_TRUE(closedByPeer(silent));
  // Both idle ones are still served.
  for (int fd : {idle1, idle2}) {
    sendAll(fd, "GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string buf;
    Resp r;
    ASSERT_TRUE(readResponse(fd, buf, r));
    EXPECT_EQ(r.status, 200);
  }
  for (int fd : {idle1, idle2, silent, fresh}) ::close(fd);
}

// The per-client share counts an IPv6 /64 as one client.
TEST(Server, ClientShareKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [ip, key] : cases) EXPECT_EQ(tv::http::clientShareKey(ip), key) << ip;
}

// Connections leave a reserve of descriptors for files and the database,
// and each may hold two.
TEST(Server, ConnectionCapLeavesDescriptorsFree) {
  for (size_t soft : {64u, 256u, 1024u, 4096u, 65536u, 1048576u}) {
    size_t cap = tv::http::connectionCapForDescriptors(soft);
    EXPECT_GE(cap, 4u) << soft;
    EXPECT_LE(2 * cap + 16, soft) << soft;
    if (soft >= 1024) {
      EXPECT_GE(soft - 2 * cap, 64 + soft / 8) << soft;
      EXPECT_GE(cap, soft / 3) << soft;
    }
  }
}

TEST(Server, ConnectionCapPerClientAddress) {
  tv::http::ServerOptions o;
  o.maxConnections = 100;
  o.maxConnectionsPerClient = 2;
  TestServer s(echo, o);
  int a = idleConnection(s.port);
  int b = idleConnection(s.port);
  int c = dial(s.port);
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(c, buf, r));
  EXPECT_EQ(r.status, 503);
  ::close(c);
  // Idle connections of the same client are not closed for it...
  sendAll(a, "GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
  buf.clear();
  ASSERT_TRUE(readResponse(a, buf, r));
  EXPECT_EQ(r.status, 200);
  // ...but once one goes, the client may connect again.
  ::close(b);
  EXPECT_TRUE(eventually([&] {
    int fd = dial(s.port);
    sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string bb;
    Resp rr;
    bool ok = readResponse(fd, bb, rr) && rr.status == 200;
    ::close(fd);
    return ok;
  }));
  ::close(a);

  // A peer the cap does not apply to (a trusted reverse proxy).
  o.perClientCapExempt = [](const std::string& ip) { return ip == "127.0.0.1"; };
  TestServer proxied(echo, o);
  std::vector<int> many;
  for (int i = 0; i < 5; ++i) many.push_back(idleConnection(proxied.port));
  for (int fd : many) ::close(fd);
}

// Several ranges of a large file go out streamed from the file; HEAD gets the
// same length and no body.
TEST(Server, MultipleRangesAreStreamed) {
  char dir[] = "/tmp/tv-srv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/big.bin";
  std::string data;
  for (int i = 0; i < (3 << 20) / 16; ++i) data += fmt::format("{:015d}\n", i);
  std::ofstream(path, std::ios::binary) << data;
  TestServer s([&](ResponseWriter& w, Request& r) { tv::http::serveFile(w, r, path); });
  const std::string range = "Range: bytes=16-31,2000000-2400015\r\n";
  Resp get = roundTrip(s.port, "GET /big.bin HTTP/1.1\r\nHost: x\r\n" + range + "\r\n");
  EXPECT_EQ(get.status, 206);
  EXPECT_EQ(std::to_string(get.body.size()), get.header("content-length"));
  EXPECT_NE(get.body.find("Content-Range: bytes 16-31/" + std::to_string(data.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(get.body.find("\r\n\r\n" + data.substr(16, 16) + "\r\n--"), std::string::npos);
  EXPECT_NE(get.body.find("\r\n\r\n" + data.substr(2000000, 400016) + "\r\n--"), std::string::npos);
  Resp head = roundTrip(s.port, "HEAD /big.bin HTTP/1.1\r\nHost: x\r\n" + range + "\r\n", true);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), get.header("content-length"));
  std::remove(path.c_str());
  rmdir(dir);
}

// Out of descriptors the accept loop waits, longer each time, instead of
// spinning, and says so once per back-off; once descriptors are free again
// the waiting client is served.
TEST(Server, AcceptBacksOffWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open files (the memory map) and report false
  // errors while the process has no descriptor left.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  TestServer s(echo);
  char logName[] = "/tmp/tv-accept-log-XXXXXX";
  int logFd = mkstemp(logName);
  ASSERT_GE(logFd, 0);
  int savedErr = ::dup(2);
  ::dup2(logFd, 2);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> fillers;
  struct Restore {
    std::function<void()> fn;
    ~Restore() { fn(); }
  } restore{[&] {
    for (int fd : fillers) ::close(fd);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &old);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(logFd);
    std::remove(logName);
  }};
  // Read through the open descriptor: opening the file needs one.
  auto logText = [&] {
    std::string out(1 << 16, '\0');
    ssize_t n = ::pread(logFd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  };

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // Use up every descriptor below a lowered limit.
  int highest = ::dup(0);
  ::close(highest);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    int fd = ::dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // lands in the backlog
  timeval tv{30, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sendAll(client, "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return logText().find("backing off") != std::string::npos; }));
  for (int fd : fillers) ::close(fd);
  fillers.clear();
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(client, buf, r));
  EXPECT_EQ(r.status, 200);
  ::close(client);
  std::string log = logText();
  size_t first = log.find("backing off");
  EXPECT_EQ(log.find("backing off", first + 1), std::string::npos) << log;  // once, not per attempt
  EXPECT_NE(log.find("accepting again"), std::string::npos) << log;
}

// ---- quick answers on the I/O thread ----------------------------------------

// What the quick answer of the test below does, by path.
std::shared_ptr<const std::string> quickBody;
bool quickAnswer(ResponseWriter& w, const Request& r) {
  if (r.path == "/quick/throw") throw std::runtime_error("not now");
  if (r.path != "/quick/kept") return false;
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("X-Kept", "1");
  w.writeShared(quickBody);
  return true;
}

TEST(Server, QuickAnswersComeFromTheIOThreadAndDeclinedOnesReachTheHandler) {
  // Larger than one write usually takes, so the rest goes out from the
  // shared buffer asynchronously.
  std::string big(3 << 20, 'k');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  quickBody = std::make_shared<const std::string>(big);
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  auto h = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/db") {
      std::unique_lock lk(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    }
    w.write("handler " + r.path + " q=" + r.rawQuery());
  };
  tv::http::ServerOptions o;
  o.workerThreads = 1;
  o.policy = [](const Request&) {
    RoutePolicy p;
    p.quick = &quickAnswer;
    return p;
  };
  TestServer s(h, o);
  // The one worker is held: only an answer on the I/O thread can arrive.
  std::thread blocked(
      [&] { EXPECT_EQ(roundTrip(s.port, "GET /db HTTP/1.1\r\nHost: x\r\n\r\n").body, "handler /db q="); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return inside; }));
  }
  int fd = dial(s.port);
  sendAll(fd, "GET /quick/kept HTTP/1.1\r\nHost: x\r\n\r\nHEAD /quick/kept HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("x-kept"), "1");
  EXPECT_EQ(r.header("content-length"), std::to_string(big.size()));
  EXPECT_FALSE(r.header("date").empty());
  EXPECT_TRUE(r.body == big);
  ASSERT_TRUE(readResponse(fd, buf, r, /*head=*/true));
  EXPECT_EQ(r.header("content-length"), std::to_string(big.size()));
  EXPECT_TRUE(buf.empty());  // no body after the HEAD reply
  ::close(fd);
  EXPECT_EQ(*quickBody, big);  // sent from, never changed
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  blocked.join();
  // Declined or failed quick answers leave the request as it was.
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {{"/other?a=1", "handler /other q=a=1"}, {"/quick/throw?b=2", "handler /quick/throw q=b=2"}};
  for (const Case& c : cases)
    EXPECT_EQ(roundTrip(s.port, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n").body, c.body)
        << c.target;
  quickBody.reset();
}

}  // namespace

namespace {

// The allowance of answers in flight, set for one test.
struct AnswerLimit {
  explicit AnswerLimit(size_t bytes) : saved(tv::answers::limit()) { tv::answers::setLimit(bytes); }
  ~AnswerLimit() { tv::answers::setLimit(saved); }
  size_t saved;
};

}  // namespace

TEST(Server, LargeAnswersAreMadeWhileSentAndHoldTheAllowanceUntilSent) {
  constexpr size_t MiB = 1u << 20;
  AnswerLimit limit(12 * MiB);
  const size_t base = tv::answers::bytesInUse();
  // 3 MiB of '>' is 18 MiB written: more than the socket buffers take, so
  // the first answer stays on its way while the client does not read.
  tv::Value big = tv::Value::object({{"data", std::string(3 * MiB, '>')}, {"success", true}});
  const std::string whole = tv::json::encodeReply(big);
  tv::http::ServerOptions o;
  o.perClientCapExempt = [](const std::string&) { return true; };
  // The slow client reads its answer at the end, however long the rest
  // takes on a loaded machine: no send floor cuts it off.
  o.sendSilenceSeconds = 600;
  o.minSendBytesPerSecond = 0;
  TestServer s(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/oom") throw std::bad_alloc();
        size_t need = std::stoul(r.queryValue("mib")) * MiB;
        if (!tv::answers::reserve(need)) return tv::http::busyJSON(w, "busy");
        tv::http::writeJSONValue(w, big);
        tv::answers::settle(4 * MiB);
      },
      o);
  int slow = dial(s.port);
  sendAll(slow, "GET /json?mib=8 HTTP/1.1\r\nHost: x\r\n\r\n");
  // Built and settled at 4 MiB (past the free part) until it is sent: the
  // server covers what the handler counted, not the 18 MiB it writes. The
  // connection's empty body buffer (a few bytes) is covered on top.
  const auto heldPastFree = [&] { return tv::answers::bytesInUse() - base; };
  ASSERT_TRUE(eventually([&] {
    const size_t held = heldPastFree();
    return held >= 4 * MiB - tv::answers::kUnsharedAnswerBytes && held < 4 * MiB;
  })) << heldPastFree();
  Resp refused = roundTrip(s.port, "GET /json?mib=11 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_EQ(refused.body, "{\"message\":\"busy\",\"success\":false}\n");
  Resp head = roundTrip(s.port, "HEAD /json?mib=2 HTTP/1.1\r\nHost: x\r\n\r\n", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(whole.size()));
  EXPECT_EQ(head.header("content-type"), "application/json");

  std::string buf;
  Resp first;
  ASSERT_TRUE(readResponse(slow, buf, first));
  ::close(slow);
  EXPECT_EQ(first.status, 200);
  ASSERT_EQ(first.body.size(), whole.size());
  EXPECT_TRUE(first.body == whole);
  ASSERT_TRUE(eventually([&] { return tv::answers::bytesInUse() == base; }));
  Resp after = roundTrip(s.port, "GET /json?mib=11 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == whole);

  // Memory that runs out in a handler is the server being busy.
  Resp oom = roundTrip(s.port, "GET /oom HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(oom.status, 503);
  EXPECT_EQ(oom.header("retry-after"), "1");
  EXPECT_NE(oom.body.find("\"success\":false"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return tv::answers::bytesInUse() == base; }));
}

// An answer no handler reserved for is covered once it is built: past the
// client's share the client gets a quick busy answer instead (JSON, or a
// reload page for a browser's page request). A client that takes nothing
// of its answer is cut off by the send floor and its share comes back
// while it is still connected.
TEST(Server, SilentClientsAreCutOffAndAnswersPastTheShareAreBusy) {
  constexpr size_t MiB = 1u << 20;
  AnswerLimit limit(64 * MiB);  // 16 MiB a client
  const size_t base = tv::answers::bytesInUse();
  const std::string big(12 * MiB, 'x');
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto handler = [&](ResponseWriter& w, Request& r) {
    // /hold keeps 12 MiB of the client's share reserved until released.
    if (r.path == "/hold") {
      EXPECT_TRUE(tv::answers::reserve(12 * MiB));
      released.wait();
      return w.write("held");
    }
    w.write(big);
  };
  {
    TestServer s(handler);
    std::thread holder([&] { EXPECT_EQ(roundTrip(s.port, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n").body, "held"); });
    ASSERT_TRUE(
        eventually([&] { return tv::answers::bytesInUse() - base >= 12 * MiB - tv::answers::kUnsharedAnswerBytes; }));
    Resp busy = roundTrip(s.port, "GET /big HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\n\r\n");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("retry-after"), "1");
    EXPECT_NE(busy.body.find("\"success\":false"), std::string::npos);
    Resp page = roundTrip(s.port, "GET /big HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\n\r\n");
    EXPECT_EQ(page.status, 503);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("reload the page"), std::string::npos);
    release.set_value();
    holder.join();
    ASSERT_TRUE(eventually([&] { return tv::answers::bytesInUse() == base; }));
    Resp whole = roundTrip(s.port, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == big);
  }

  tv::http::ServerOptions o;
  o.sendSilenceSeconds = 1;
  o.sendGraceSeconds = 1;
  TestServer s(handler, o);
  // A small receive buffer, set before connecting, keeps the answer in the
  // server while the client reads nothing.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sendAll(silent, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Cut off: a byte sent on the connection the server closed is refused.
  EXPECT_TRUE(eventually([&] {
    char c = '\n';
    (void)::send(silent, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    pollfd p{silent, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }));
  EXPECT_TRUE(eventually([&] { return tv::answers::bytesInUse() == base; }));
  ::close(silent);
}

// ---- the send floor against what clients take --------------------------------

namespace {

// A connection with a small receive buffer (set before connecting, so the
// answer waits in the server rather than in the client's kernel).
int dialSmall(unsigned short port, int rcvbuf = 4096) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads from fd at most rate bytes a second on average (however late the
// thread runs, it never reads ahead of the rate) until want bytes came or
// the connection ended; the bytes read.
std::string readPaced(int fd, size_t want, size_t rate) {
  std::string got;
  const auto t0 = std::chrono::steady_clock::now();
  char tmp[16384];
  while (got.size() < want) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto allowed = static_cast<size_t>(elapsed * static_cast<double>(rate));
    if (allowed <= got.size()) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    ssize_t n = ::recv(fd, tmp, std::min({sizeof tmp, allowed - got.size(), want - got.size()}), 0);
    if (n <= 0) break;
    got.append(tmp, static_cast<size_t>(n));
  }
  return got;
}

// A body made while it is sent: n bytes of a pattern.
struct PatternSource final : tv::http::BodySource {
  explicit PatternSource(size_t n) : n_(n) {}
  uint64_t length() const override { return n_; }
  void fill(std::string& out, size_t max) override {
    for (size_t k = std::min(max, n_ - pos_); k > 0; --k, ++pos_) out.push_back(static_cast<char>('a' + pos_ % 26));
  }
  size_t n_, pos_ = 0;
};
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

}  // namespace

// Steady readers at twice the floor and well above it get every byte of
// their answer, whatever its kind, kept alive or closed after it. The
// kernel holds up to its low-water mark of each answer unsent and the
// floor's window is short, so the kernel wakes the writer of the slowest
// reader only after several seconds, longer than the silence time: a floor
// that counted completed writes would cut it off.
TEST(Server, SteadyReadersAboveTheFloorGetTheWholeAnswer) {
  constexpr size_t KiB = 1024;
  char dir[] = "/tmp/tv-srv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/big.bin";
  const std::string fileData = pattern(1024 * KiB);
  std::ofstream(file, std::ios::binary) << fileData;
  tv::http::ServerOptions o;
  o.sendSilenceSeconds = 1;
  o.sendGraceSeconds = 1;
  o.perClientCapExempt = [](const std::string&) { return true; };
  TestServer s(
      [&](ResponseWriter& w, Request& r) {
        const size_t n = std::stoul(r.queryValue("kib")) * KiB;
        if (r.path == "/file") return tv::http::serveFile(w, r, file);
        if (r.path == "/made") return w.sendSource(std::make_unique<PatternSource>(n));
        w.write(pattern(n));
      },
      o);
  struct Case {
    const char* what;
    size_t rate;  // bytes a second the client reads
    std::string target;
    size_t size;  // of the body
    bool close;   // Connection: close, else a second request follows
  };
  const Case cases[] = {
      {"buffered at 8 KiB/s", 8 * KiB, "/buffered?kib=80", 80 * KiB, false},
      // All of it fits the kernel's buffer at once: the connection is
      // closed in order while the client still takes the rest.
      {"closed at 8 KiB/s", 8 * KiB, "/buffered?kib=40", 40 * KiB, true},
      {"made at 40 KiB/s", 40 * KiB, "/made?kib=400", 400 * KiB, false},
      {"file at 100 KiB/s", 100 * KiB, "/file?kib=0", fileData.size(), true},
      {"buffered at 100 KiB/s", 100 * KiB, "/buffered?kib=1000", 1000 * KiB, false},
  };
  std::vector<std::string> outcomes(std::size(cases));
  std::vector<std::thread> readers;
  for (size_t i = 0; i < std::size(cases); ++i)
    readers.emplace_back([&, i] {
      const Case& c = cases[i];
      int fd = dialSmall(s.port);
      sendAll(fd, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n" +
                      (c.close ? "Connection: close\r\n" : "") + "\r\n");
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        char ch;
        if (::recv(fd, &ch, 1, 0) != 1) break;
        head.push_back(ch);
      }
      const std::string body = readPaced(fd, c.size, c.rate);
      std::string& out = outcomes[i];
      out = std::to_string(body.size()) + " of " + std::to_string(c.size);
      if (body != (c.target == "/file?kib=0" ? fileData : pattern(c.size))) out += ", not the answer";
      if (c.close) {
        if (!closedByPeer(fd)) out += ", not closed";
      } else {
        sendAll(fd, "GET /buffered?kib=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string buf;
        Resp next;
        if (!readResponse(fd, buf, next) || next.body != pattern(KiB)) out += ", no second answer";
      }
      ::close(fd);
    });
  for (std::thread& t : readers) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string whole = std::to_string(cases[i].size) + " of " + std::to_string(cases[i].size);
    EXPECT_EQ(outcomes[i], whole) << cases[i].what;
  }
  std::remove(file.c_str());
  rmdir(dir);
}

// Clients that read nothing are cut off with a reset: the server's side of
// their connections is gone from the kernel at once, nothing of their
// answers left queued in FIN-WAIT-1. Until then a connection counts against
// its client's share, also once its whole answer is with the kernel (the
// server closed it in order and waits for the client to take it): a new
// connection from that address is refused until the old ones are gone.
TEST(Server, CutOffClientsAreResetAndCountUntilTheKernelLetsThemGo) {
  constexpr size_t KiB = 1024;
  tv::http::ServerOptions o;
  o.sendSilenceSeconds = 2;
  o.sendGraceSeconds = 2;
  o.maxConnectionsPerClient = 4;
  TestServer s([&](ResponseWriter& w, Request& r) { w.write(pattern(std::stoul(r.queryValue("kib")) * KiB)); }, o);
  struct Case {
    const char* what;
    const char* request;
    bool halfClose;  // the client ends its side after the request
  };
  // A large answer stays with the server's writer; a small one is wholly
  // with the kernel at once, and the server ends the connection in order
  // (it asked to close; the client ended its side).
  const Case cases[] = {
      {"large answers", "GET /?kib=2048 HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"answers closed after them", "GET /?kib=64 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {"answers to half-closed clients", "GET /?kib=64 HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
      int fd = dialSmall(s.port);
      ASSERT_GE(fd, 0);
      sendAll(fd, c.request);
      if (c.halfClose) ::shutdown(fd, SHUT_WR);
      silent.push_back(fd);
    }
    // The server's side of the four, by the clients' ports.
    std::map<unsigned, uint64_t> mostQueued;
    for (int fd : silent) {
      sockaddr_in me{};
      socklen_t len = sizeof me;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
      mostQueued[ntohs(me.sin_port)] = 0;
    }
    auto serverSide = [&] {
      std::vector<tvtest::KernelSocket> out;
      for (const tvtest::KernelSocket& k : tvtest::socketsOnLocalPort(s.port))
        if (mostQueued.count(k.remotePort)) out.push_back(k);
      return out;
    };
    // Each connection holds its unsent share in the kernel, no more: the
    // low-water mark, the segment the last write filled (up to 64 KiB) and
    // the little the client's small window has in flight.
    ASSERT_TRUE(eventually([&] {
      for (const tvtest::KernelSocket& k : serverSide())
        mostQueued[k.remotePort] = std::max(mostQueued[k.remotePort], k.sendQueue);
      return std::all_of(mostQueued.begin(), mostQueued.end(), [](const auto& q) { return q.second > 16 * KiB; });
    }));
    for (const auto& [port, n] : mostQueued) EXPECT_LE(n, tv::http::kUnsentLowWaterBytes + 80 * KiB) << port;
    // A new connection is turned away while the four are there: one is
    // admitted only once one of the four is cut off (its client sees the
    // reset), and once all are, nothing of them is left in the kernel.
    auto reset = [](int fd) {
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
    };
    ASSERT_TRUE(eventually([&] {
      int fd = dial(s.port);
      sendAll(fd, "GET /?kib=1 HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string buf;
      Resp r;
      const bool ok = readResponse(fd, buf, r) && r.status == 200;
      ::close(fd);
      if (ok) {
        EXPECT_TRUE(std::any_of(silent.begin(), silent.end(), reset)) << "admitted beside four not cut off";
      }
      return ok;
    }));
    ASSERT_TRUE(eventually([&] { return std::all_of(silent.begin(), silent.end(), reset); }));
    for (const tvtest::KernelSocket& k : serverSide())
      ADD_FAILURE() << "left in the kernel: port " << k.remotePort << ", state " << k.state << ", " << k.sendQueue
                    << " bytes queued";
    // The clients see the reset.
    for (int fd : silent) {
      char tmp[4096];
      ssize_t n;
      while ((n = ::recv(fd, tmp, sizeof tmp, 0)) > 0) {
      }
      EXPECT_TRUE(n < 0 && errno == ECONNRESET) << n;
      ::close(fd);
    }
  }
}

namespace {

// The server's side of the connection from clientPort: a descriptor of this
// process, where the server runs; -1 when there is none.
int serverSideOf(unsigned short serverPort, unsigned short clientPort) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in me{}, peer{};
    socklen_t ml = sizeof me, pl = sizeof peer;
    if (e->d_name[0] == '.' || ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml) != 0 ||
        me.sin_family != AF_INET || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
      continue;
    if (ntohs(me.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) found = fd;
  }
  ::closedir(d);
  return found;
}

unsigned short localPortOf(int fd) {
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  return ntohs(me.sin_port);
}

int intOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  return ::getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

}  // namespace

// A fast reader's connection gets the send buffer the kernel gives a socket
// it is left to tune (here one of the test's own, fed the same bytes), with
// only its unsent share bounded: what a far reader has in flight is not
// capped by the server.
TEST(Server, AFastReadersSendBufferIsTheKernelsOwn) {
  constexpr size_t MiB = 1u << 20;
  const auto big = std::make_shared<const std::string>(16 * MiB, 'x');
  TestServer s([&](ResponseWriter& w, Request&) { w.writeShared(big); });
  int fd = dial(s.port);
  ASSERT_GE(fd, 0);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  ASSERT_EQ(r.body.size(), big->size());
  // Kept alive: the server's side is still there.
  const int server = serverSideOf(s.port, localPortOf(fd));
  ASSERT_GE(server, 0);
  EXPECT_EQ(intOption(server, IPPROTO_TCP, TCP_NOTSENT_LOWAT), static_cast<int>(tv::http::kUnsentLowWaterBytes));

  // The same bytes over a connection nobody tuned.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &al);
  int reader = dial(ntohs(a.sin_port));
  ASSERT_GE(reader, 0);
  int writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::thread feed([&] { sendAll(writer, *big); });
  size_t got = 0;
  char tmp[65536];
  while (got < big->size()) {
    const ssize_t n = ::recv(reader, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  feed.join();
  EXPECT_EQ(got, big->size());
  const int kernels = intOption(writer, SOL_SOCKET, SO_SNDBUF);
  EXPECT_GT(kernels, 0);
  EXPECT_EQ(intOption(server, SOL_SOCKET, SO_SNDBUF), kernels);
  for (int f : {writer, reader, listener, fd}) ::close(f);
}
