// A server whose log nobody reads any more (the reader of its standard
// error pipe gone: a supervisor restarted, a pipeline ended) goes on
// serving. Before, the first line it logged ended it with SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "support/server_harness.h"
#include "support/wait_for.h"

namespace {

TEST(ClosedLog, AServerWhoseLogPipeHasNoReaderKeepsServing) {
  tvtest::TestServer site;  // its working directory and configuration only
  site.writeConfig();
  std::string bin = tvtest::binaryPath();
  if (bin[0] != '/') bin = tvtest::repoRoot() + "/" + bin;
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  ::close(log[0]);  // nobody will read: every write fails with EPIPE
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(site.dir().c_str()) != 0) _exit(127);
    ::dup2(log[1], 1);
    ::dup2(log[1], 2);
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(log[1]);
  auto exited = [&](int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; };
  // It logs as it starts (not installed: the install mode and its
  // address), then listens. The limit only bounds a hang.
  int status = 0;
  bool gone = false;
  int fd = -1;
  EXPECT_TRUE(tvtest::waitUntil("the server to listen or end",
                                [&] {
                                  if ((gone = exited(status))) return true;
                                  fd = tvtest::dialLoopback(site.port());
                                  return fd >= 0;
                                },
                                {9000, std::chrono::milliseconds(20)}));
  ASSERT_FALSE(gone) << "the server ended: " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit") << " "
                     << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  ASSERT_GE(fd, 0) << "the server did not listen";
  ::close(fd);
  // Requests, each of which may log a line, are answered.
  for (const char* target : {"/", "/install", "/no-such-page"}) {
    tvtest::HttpResponse r = tvtest::httpRequest(site.port(), "GET", target);
    EXPECT_GT(r.status, 0) << target;
  }
  EXPECT_FALSE(exited(status)) << "the server ended";
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace
