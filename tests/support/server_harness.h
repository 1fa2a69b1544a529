// Black-box harness: runs the real tolvex binary in a temporary working
// directory that holds the repository's runtime tree, and talks HTTP to it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <map>
#include <string>
#include <vector>

namespace tvtest {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header (case-insensitive), "" when absent.
  std::string header(const std::string& name) const;
  std::vector<std::string> headerValues(const std::string& name) const;
};

// One request over a fresh connection. target is sent as it is ("/a%2Fb?x");
// the Host header names the server unless headers hold one of their own.
// A reply that has not ended after kReplyTimeoutSeconds of silence counts
// as none: the bound catches a hung server, not a slow one.
inline constexpr int kReplyTimeoutSeconds = 120;
HttpResponse httpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = "");

// A free TCP port on 127.0.0.1.
int freePort();

class TestServer {
 public:
  // Creates the working directory and links the runtime tree into it
  // (template/, language/, static/, install/, migrations/).
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // The running process (-1 before start() and after it exited).
  pid_t pid() const { return pid_; }
  // Replaces a linked runtime folder (e.g. "migrations") by an empty folder of
  // this server's own, so a test can put files there without touching the repo.
  void ownDir(const std::string& rel);
  // Writes a file relative to the working directory (parents created). Never
  // write below a linked runtime folder without ownDir() first: the link leads
  // into the repository.
  void writeFile(const std::string& rel, const std::string& content);
  std::string readFile(const std::string& rel) const;
  bool fileExists(const std::string& rel) const;
  // A config.json that listens on this server's port on 127.0.0.1, with the
  // given extra top-level JSON members ("\"database\": {...}"), comma-joined.
  void writeConfig(const std::string& extraMembers = "");
  void markInstalled() { writeFile("cache/install.lock", "installed"); }

  // Starts the binary; returns true once the process itself listens on the
  // port and accepts connections, false when it exited (running() is then
  // false) or the time ran out. When the port was taken in between and the
  // configuration came from writeConfig(), it retries on a fresh port
  // (port() changes). The wait ends on one of those events; the deadline
  // only bounds a start that hangs, with room for a sanitizer build's start
  // (migrations included) on a machine loaded to several times its cores.
  bool start(int timeoutMs = 180000);
  void stop();
  bool running();
  // Waits for the process to exit by itself; returns its exit status or -1.
  // The deadline bounds a hang only (a sanitizer build's exit runs the leak
  // check).
  int waitExit(int timeoutMs = 60000);
  // CPU time the process has used so far (all its threads, user and
  // system), in nanoseconds; -1 when it is not running. Unlike the wall time
  // of a reply it does not grow while other work holds the processor.
  int64_t cpuTimeNs() const;
  // Everything the process wrote to standard error so far.
  std::string log() const;
  // Waits until the log holds needle; the deadline bounds a line that never
  // comes, so it is long enough for a loaded machine.
  bool waitForLog(const std::string& needle, int timeoutMs = 60000) const;

  HttpResponse get(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return httpRequest(port_, "GET", target, headers);
  }
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "") const {
    return httpRequest(port_, method, target, headers, body);
  }

 private:
  bool startOnce(int timeoutMs);

  std::string dir_;
  int port_ = 0;
  std::string configMembers_;
  bool configWritten_ = false;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Path of the binary under test (TOLVEX_BINARY), and of the repository root.
std::string binaryPath();
std::string repoRoot();

// A blocking TCP connection to 127.0.0.1:port (close-on-exec); -1 when it
// can't be made.
int dialLoopback(int port);

}  // namespace tvtest
