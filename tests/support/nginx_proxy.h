// A real nginx in front of the server under test, run as the test's own
// unprivileged process: in the foreground (no master, one worker), with
// its prefix, pid file, error log and temporary folders in a folder of its
// own, listening on a free port of 127.0.0.1. The test gives the http
// section's directives; a test skips when nginx is not installed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/server_harness.h"

namespace tvtest {

class NginxProxy {
 public:
  // The http section for the port to listen on and the proxy's folder
  // (where a cache path may go).
  using HttpSection = std::function<std::string(int port, const std::string& dir)>;
  explicit NginxProxy(HttpSection http);
  ~NginxProxy();
  NginxProxy(const NginxProxy&) = delete;
  NginxProxy& operator=(const NginxProxy&) = delete;

  static bool available();
  // Starts nginx and waits until it listens; false when it exited (its
  // error log says why). A port taken in between is tried again on another.
  bool start();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string errors() const;

  HttpResponse request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "") const {
    return httpRequest(port_, method, target, headers, body);
  }
  HttpResponse get(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return request("GET", target, headers);
  }

 private:
  bool startOnce();
  void stop();

  HttpSection http_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tvtest
