/*
 * Writes an nginx configuration into a temporary folder, forks and execs the nginx binary on it,
 * and polls until the port accepts a connection or the child has exited. start() repeats
 * startOnce() while the error log blames a taken port. pid_ ties the steps together: above zero
 * there is a child to signal and reap.
 */
#include "support/nginx_proxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/wait_for.h"

namespace tvtest {

namespace {

constexpr const char* kBinary = "/usr/sbin/nginx";

}  // namespace

NginxProxy::NginxProxy(HttpSection http) : http_(std::move(http)) {
  char tmpl[] = "/tmp/tv-nginx-XXXXXX";
  // mkdtemp fills in the X's in place. On failure dir_ stays empty, and startOnce() then refuses
  // to run.
  if (::mkdtemp(tmpl)) dir_ = tmpl;
}

NginxProxy::~NginxProxy() {
  // nginx has to end first, since it keeps files in this folder.
  stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool NginxProxy::available() { return ::access(kBinary, X_OK) == 0; }

std::string NginxProxy::errors() const {
  std::ifstream in(dir_ + "/error.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void NginxProxy::stop() {
  // Also keeps kill() from getting -1, which would signal every process it may.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool NginxProxy::start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnce()) return true;
    // Another port helps only against a bind conflict; a bad directive would fail again.
    if (errors().find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

bool NginxProxy::startOnce() {
  if (dir_.empty()) return false;
  port_ = freePort();
  // Removed so that start() judges this attempt's messages alone.
  std::filesystem::remove(dir_ + "/error.log");
  // With the daemon off, pid_ is nginx itself. The temporary stream closes, and so flushes, before
  // the fork.
  std::ofstream(dir_ + "/nginx.conf") << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                      << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_
                                      << "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
                                      << "access_log off;\n"
                                      << "client_body_temp_path " << dir_ << "/body;\n"
                                      << "proxy_temp_path " << dir_ << "/proxy;\n"
                                      << "fastcgi_temp_path " << dir_ << "/fastcgi;\n"
                                      << "uwsgi_temp_path " << dir_ << "/uwsgi;\n"
                                      << "scgi_temp_path " << dir_ << "/scgi;\n"
                                      << http_(port_, dir_) << "\n}\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(kBinary, kBinary, "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  bool up = static_cast<bool>(waitUntil("nginx to listen or exit", [&] {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // An exit also ends the wait; the cleared pid_ turns it into false below.
      pid_ = -1;
      return true;
    }
    int fd = dialLoopback(port_);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }));
  return up && pid_ > 0;
}

}  // namespace tvtest
