#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "http/fileserver.h"
#include "http/reply.h"
#include <fmt/format.h>

namespace {

using namespace std::chrono_literals;
using tv::http::Request;
using tv::http::ResponseWriter;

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

int dial(unsigned short port, int timeoutSec = 5) {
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
    std::string line = head_.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                       : next - pos - 2);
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
  w.write(r.method + " " + r.path + " raw=" + r.rawPath + " q=" + r.rawQuery() +
          " body=" + r.body + " form=" + r.formValue("a") + " peer=" +
          (r.remoteAddr.rfind("127.0.0.1:", 0) == 0 ? "ok" : r.remoteAddr));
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
  EXPECT_EQ(roundTrip(s.port, "GET /a%20b HTTP/1.1\r\nHost: x\r\n\r\n").body,
            "GET /a b raw= q= body= form= peer=ok");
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
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
           std::string(2000, 'b') + "\r\n0\r\n\r\n",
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
  o.readTimeoutSeconds = 1;
  o.idleTimeoutSeconds = 1;
  TestServer s(echo, o);
  auto t0 = std::chrono::steady_clock::now();
  int fd = dial(s.port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");  // headers never finish
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);

  fd = dial(s.port);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string buf;
  Resp r;
  ASSERT_TRUE(readResponse(fd, buf, r));
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedByPeer(fd));  // idle keep-alive connection
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  ::close(fd);
}

TEST(Server, SlowHandlerDoesNotBlockOthers) {
  std::atomic<bool> slowStarted{false};
  auto h = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      slowStarted = true;
      std::this_thread::sleep_for(1500ms);
    }
    w.write("done");
  };
  TestServer s(h);
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back([&] { roundTrip(s.port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  }
  while (!slowStarted) std::this_thread::sleep_for(5ms);
  auto t0 = std::chrono::steady_clock::now();
  Resp fast = roundTrip(s.port, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fast.body, "done");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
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

}  // namespace
