// The send floor against the running binary: waves of connections from one
// address that ask for a large answer and read nothing. Before the cut the
// kernel holds a small, stated part of each answer; the floor then cuts them
// off with a reset, so the server's side of every connection is gone from
// the kernel at once (nothing left in FIN-WAIT-1, nothing queued), wave
// after wave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
