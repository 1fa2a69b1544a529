// The send floor against the running binary: waves of connections from one
// address that ask for a large answer and read nothing. Before the cut the
// kernel holds a small, stated part of each answer; the floor then cuts them
// off with a reset, so the server's side of every connection is gone from
// the kernel at once (nothing left in FIN-WAIT-1, nothing queued), wave
// after wave. A rate-limited download, which takes a burst and then
// nothing for far longer than the floor's window, gets the whole answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "http/server.h"
#include "support/kernel_sockets.h"
#include "support/server_harness.h"
#include "support/silent_reader.h"
#include "support/wait_for.h"

namespace {

// The connection was reset by the server: an error is pending and both
// directions are over (an orderly close leaves the client's side open).
bool wasReset(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

unsigned localPort(int fd) {
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  return ntohs(me.sin_port);
}

// The server's side of the connections from 127.0.0.3.
std::vector<tvtest::KernelSocket> serverSide(int port) {
  const std::string from = tvtest::procNetAddress(127, 0, 0, 3);
  std::vector<tvtest::KernelSocket> out;
  for (const tvtest::KernelSocket& k : tvtest::socketsOnLocalPort(static_cast<unsigned>(port)))
    if (k.remoteAddress == from) out.push_back(k);
  return out;
}

}  // namespace

TEST(SendFloorBlackbox, SilentWavesFromOneAddressLeaveNothingInTheKernel) {
  constexpr size_t kAnswer = 3u << 20;
  constexpr int kWaves = 3, kPerWave = 40;
  tvtest::TestServer srv;
  srv.writeConfig();
  // A large file of the fixed static route that install mode serves too.
  srv.writeFile("cache/logo/large.png", std::string(kAnswer, 'x'));
  // A one-second floor window; the variable goes with the child only, not
  // with servers this test process starts later.
  ::setenv("TOLVEX_TEST_SEND_FLOOR_SECONDS", "1", 1);
  const bool started = srv.start();
  ::unsetenv("TOLVEX_TEST_SEND_FLOOR_SECONDS");
  ASSERT_TRUE(started) << srv.log();
  ASSERT_TRUE(srv.waitForLog("[test] send floor window 1 s")) << srv.log();
  ASSERT_EQ(srv.get("/cache/logo/large.png").body.size(), kAnswer);

  const std::string request = "GET /cache/logo/large.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int wave = 1; wave <= kWaves; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    std::vector<int> silent;
    for (int i = 0; i < kPerWave; ++i) {
      int fd = tvtest::silentReader("127.0.0.3", srv.port(), request);
      ASSERT_GE(fd, 0) << strerror(errno);
      silent.push_back(fd);
    }
    // Every answer on its way, each with no more of it in the kernel than
    // its unsent share (the low-water mark and the segment the last write
    // filled, up to 64 KiB) and the little the client's small window has in
    // flight; then cut off: each client sees the reset.
    std::map<unsigned, uint64_t> mostQueued;
    for (int fd : silent) mostQueued[localPort(fd)] = 0;
    EXPECT_TRUE(tvtest::waitUntil("the answers to be on their way and the silent clients reset",
                                  [&] {
                                    for (const tvtest::KernelSocket& k : serverSide(srv.port()))
                                      if (mostQueued.count(k.remotePort))
                                        mostQueued[k.remotePort] = std::max(mostQueued[k.remotePort], k.sendQueue);
                                    for (int fd : silent)
                                      if (!wasReset(fd)) return false;
                                    return true;
                                  },
                                  {6000, std::chrono::milliseconds(10)}));
    for (const auto& [port, n] : mostQueued) {
      EXPECT_GT(n, 0u) << port;
      EXPECT_LE(n, tv::http::kUnsentLowWaterBytes + (80u << 10)) << port;
    }
    // Nothing of the server's side is left in the kernel.
    for (const tvtest::KernelSocket& k : serverSide(srv.port()))
      ADD_FAILURE() << "left in the kernel: port " << k.remotePort << ", state " << k.state << ", " << k.sendQueue
                    << " bytes queued";
    for (int fd : silent) ::close(fd);
  }
  // A reader still gets the whole answer.
  EXPECT_EQ(srv.get("/cache/logo/large.png").body.size(), kAnswer);
}

// A rate-limited download, read as curl --limit-rate reads: a burst at
// full speed, a wait until its average is back at the rate (20 KiB/s), then
// on at that rate, a few KiB each tick. Its receive buffer is small, so the
// rest of the answer waits in the server through the wait, which is far
// longer than the one-second floor window set here. What it took at once
// covers the wait at the floor's rate: it gets the whole answer.
TEST(SendFloorBlackbox, ARateLimitedDownloadGetsTheWholeAnswer) {
  constexpr size_t kAnswer = 512u << 10, kBurst = 256u << 10, kRate = 20u << 10, kPerTick = 2u << 10;
  constexpr auto kTick = std::chrono::milliseconds(100);
  tvtest::TestServer srv;
  srv.writeConfig();
  std::string answer(kAnswer, 'x');
  for (size_t i = 0; i < kAnswer; i += 4096) answer[i] = static_cast<char>('a' + (i / 4096) % 26);
  srv.writeFile("cache/logo/paced.png", answer);
  ::setenv("TOLVEX_TEST_SEND_FLOOR_SECONDS", "1", 1);
  const bool started = srv.start();
  ::unsetenv("TOLVEX_TEST_SEND_FLOOR_SECONDS");
  ASSERT_TRUE(started) << srv.log();
  ASSERT_TRUE(srv.waitForLog("[test] send floor window 1 s")) << srv.log();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 64 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval patience{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(srv.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
  const std::string request = "GET /cache/logo/paced.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[16384];
  // Reads up to n more bytes; false once the connection ended.
  auto readSome = [&](size_t n) {
    while (n > 0) {
      const ssize_t k = ::recv(fd, buf, std::min(n, sizeof buf), 0);
      if (k <= 0) return false;
      got.append(buf, static_cast<size_t>(k));
      n -= static_cast<size_t>(k);
    }
    return true;
  };
  bool open = readSome(kBurst);
  // The wait: the ticks the burst is ahead of the rate; then the rest, a
  // tick's share at a time (the loop bounded by twice the ticks it needs).
  for (size_t tick = 0; tick < kBurst * 10 / kRate; ++tick) std::this_thread::sleep_for(kTick);
  const size_t whole = kAnswer + (got.find("\r\n\r\n") == std::string::npos ? 0 : got.find("\r\n\r\n") + 4);
  for (size_t tick = 0; open && got.size() < whole && tick < 2 * (kAnswer / kPerTick); ++tick) {
    open = readSome(std::min(kPerTick, whole - got.size()));
    std::this_thread::sleep_for(kTick);
  }
  ::close(fd);
  const size_t bodyAt = got.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.compare(0, 12, "HTTP/1.1 200"), 0) << got.substr(0, 200);
  const std::string body = got.substr(bodyAt + 4);
  EXPECT_EQ(body.size(), kAnswer);
  EXPECT_TRUE(body == answer);
}
