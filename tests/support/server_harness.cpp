/*
 * Runs the server binary as a child process in a temporary folder that links to the source tree's
 * folders, and speaks HTTP/1.1 to it over loopback sockets. The constructor picks the port,
 * writeConfig() puts it into config.json, and start() forks and polls until the child itself
 * listens there. running() reaps an ended child, records its status and clears pid_; start(),
 * waitExit() and stop() build on that. The child's output goes to server.log, which log(),
 * waitForLog() and the retry in start() read.
 */
#include "support/server_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tvtest {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Creates each prefix in turn: "/a/b" makes "/a/" and then "/a/b/". The result of mkdir is not
// checked, as most prefixes usually exist already.
void mkdirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  // Splitting at slashes turns the leading one into an empty part, which the loop skips, so an
  // absolute path needs it put back.
  if (!path.empty() && path[0] == '/') cur.push_back('/');
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += part + "/";
    ::mkdir(cur.c_str(), 0755);
  }
}

// The socket inodes listening on the TCP port (v4 and v6).
std::vector<std::string> listeningInodes(int port) {
  std::vector<std::string> out;
  char want[8];
  // The kernel's tables show ports as four uppercase hex digits: 8080 is "1F90".
  std::snprintf(want, sizeof want, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      auto colon = local.rfind(':');
      // State 0A is a listening socket. The local address reads like "0100007F:1F90", so the port
      // follows the last colon.
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == want) out.push_back(inode);
    }
  }
  return out;
}

// True when the process itself holds a socket listening on the port: a
// connection could otherwise reach another test's server that took it.
bool processListensOn(pid_t pid, int port) {
  std::vector<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return false;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fdDir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[256];
    ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    // "." and ".." are no links, so readlink fails on them; so it does on a descriptor closed
    // meanwhile.
    if (n <= 0) continue;
    // readlink adds no terminator, hence the byte spared in its size argument.
    target[n] = '\0';
    for (const auto& inode : inodes) found = found || std::string(target) == "socket:[" + inode + "]";
    if (found) break;
  }
  ::closedir(d);
  return found;
}

bool canConnect(int port) {
  int fd = dialLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
}  // namespace

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int dialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first match wins and case is ignored. An absent header and an empty one both give "".
std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

// For headers that may repeat, such as Set-Cookie: all the values, in the order they arrived.
std::vector<std::string> HttpResponse::headerValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) out.push_back(v);
  return out;
}

// Sends one request on a connection of its own, reads until the server closes it, then parses the
// whole reply. A failed connect or a reply without a complete header block returns the response
// with nothing filled in.
HttpResponse httpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  HttpResponse resp;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The timeout bounds each single recv, not the exchange. When it runs out, recv fails and the
  // bytes received so far are parsed.
  timeval tv{kReplyTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return resp;
  }
  // The caller's own Host (a client that names another site) replaces the
  // server's address.
  bool ownHost = false;
  for (const auto& h : headers) ownHost = ownHost || lower(h.first) == "host";
  std::string req = method + " " + target + " HTTP/1.1\r\n" +
                    (ownHost ? "" : "Host: 127.0.0.1:" + std::to_string(port) + "\r\n") + "Connection: close\r\n";
  bool hasLength = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    if (lower(k) == "content-length") hasLength = true;
  }
  // A Content-Length from the caller is sent as given, even if it differs from the body's size.
  if (!body.empty() && !hasLength) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t off = 0;
  while (off < req.size()) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    // A server may answer and close before it has taken the whole body, so a failed send ends only
    // the sending; the reply is still read.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return resp;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the three digits start at index 9, so the line needs at least 12
  // characters.
  if (line.size() >= 12) resp.status = std::atoi(line.substr(9, 3).c_str());
  bool chunked = false;
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string k = line.substr(0, colon), v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (lower(k) == "transfer-encoding" && lower(v) == "chunked") chunked = true;
    resp.headers.emplace_back(k, v);
  }
  std::string rest = raw.substr(headEnd + 4);
  if (!chunked) {
    resp.body = rest;
  } else {
    size_t p = 0;
    while (p < rest.size()) {
      size_t eol = rest.find("\r\n", p);
      if (eol == std::string::npos) break;
      // The size is in hex, and strtoul stops at a chunk extension. For "5\r\nhello\r\n0\r\n\r\n",
      // eol is 1, the data starts at 3 and the next size line at 1 + 2 + 5 + 2 = 10, where the
      // zero ends the body.
      size_t len = std::strtoul(rest.substr(p, eol - p).c_str(), nullptr, 16);
      if (len == 0) break;
      resp.body += rest.substr(eol + 2, len);
      p = eol + 2 + len + 2;
    }
  }
  return resp;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again, so nothing reserves the port until the server binds it.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::string binaryPath() {
  const char* b = std::getenv("TOLVEX_BINARY");
  return b ? b : "build/src/app/tolvex";
}

// This is the working directory, so the tests have to run from the top of the source tree.
std::string repoRoot() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

TestServer::TestServer() {
  char tmpl[] = "/tmp/tolvex-bb-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  port_ = freePort();
  std::string root = repoRoot();
  for (const char* d : {"template", "language", "static", "install", "migrations", "node_modules"}) {
    std::string src = root + "/" + d;
    struct stat st;
    // Folders the tree lacks are skipped, not treated as errors.
    if (::stat(src.c_str(), &st) == 0) {
      std::string dst = dir_ + "/" + d;
      // These are links, not copies: a write below one lands in the source tree unless ownDir()
      // has replaced it first.
      if (::symlink(src.c_str(), dst.c_str()) != 0) throw std::runtime_error("symlink failed");
    }
  }
}

TestServer::~TestServer() {
  stop();
  // rm removes the links themselves and does not follow them into the source tree.
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Leave the directory behind; nothing else to do in a destructor.
  }
}

// Swaps the link for an empty folder of the test's own. unlink fails on a real directory, so a
// second call keeps what is in it.
void TestServer::ownDir(const std::string& rel) {
  std::string path = dir_ + "/" + rel;
  ::unlink(path.c_str());
  mkdirs(path);
}

// Creates the parent folders and replaces any earlier content.
void TestServer::writeFile(const std::string& rel, const std::string& content) {
  std::string path = dir_ + "/" + rel;
  auto slash = path.rfind('/');
  mkdirs(path.substr(0, slash));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A missing file reads as an empty string; fileExists() tells the two apart.
std::string TestServer::readFile(const std::string& rel) const {
  std::ifstream in(dir_ + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TestServer::fileExists(const std::string& rel) const {
  struct stat st;
  return ::stat((dir_ + "/" + rel).c_str(), &st) == 0;
}

// extraMembers is raw JSON, one or more members without outer braces or a leading comma. It is
// kept so that start() can write the same configuration again with another port.
void TestServer::writeConfig(const std::string& extraMembers) {
  configMembers_ = extraMembers;
  configWritten_ = true;
  std::string cfg = "{\n  \"server\": {\"host\": \"127.0.0.1\", \"port\": " + std::to_string(port_) + "}";
  if (!extraMembers.empty()) cfg += ",\n  " + extraMembers;
  cfg += "\n}\n";
  writeFile("config.json", cfg);
}

bool TestServer::start(int timeoutMs) {
  // The port was free when it was chosen, but another process may take it
  // before the binary binds it. The binary then exits with "Failed to start
  // server"; with a config.json of writeConfig() the start is retried on a
  // fresh port. Success means the process itself listens on the port.
  for (int attempt = 0;; ++attempt) {
    if (startOnce(timeoutMs)) return true;
    // running() comes first because it notices the exit. A child that is alive but not yet
    // listening is a timeout, not a bind failure.
    bool bindFailed = !running() && log().find("Failed to start server") != std::string::npos;
    // Five attempts at most. A config.json not made by writeConfig() is left alone, so a new port
    // would not reach the server.
    if (!bindFailed || !configWritten_ || attempt == 4) return false;
    port_ = freePort();
    writeConfig(configMembers_);
  }
}

bool TestServer::startOnce(int timeoutMs) {
  std::string logPath = dir_ + "/server.log";
  // A relative TOLVEX_BINARY is relative to the test's working directory.
  std::string bin = binaryPath();
  // Resolved before the fork, because the child changes into dir_ before it execs.
  if (bin[0] != '/') bin = repoRoot() + "/" + bin;
  // Until the child has exec'd it still holds this process's descriptors,
  // a listening socket of the test's among them: the pipe's write end
  // closes on exec (or exit), and only then is the child the server.
  int execGate[2];
  if (::pipe2(execGate, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    // Truncating leaves only this attempt's output for start() to search. Both streams share one
    // open file and its offset, so they don't overwrite each other.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::dup2(fd, 1);
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and buffered output that the child inherited from the test.
    _exit(127);
  }
  ::close(execGate[1]);
  char none;
  // Nothing is ever written to the pipe: read returns 0 once the child's write end is gone, and
  // only an interrupting signal repeats it. The parent's own write end had to be closed first, or
  // the end would never come.
  while (pid_ > 0 && ::read(execGate[0], &none, 1) < 0 && errno == EINTR) {
  }
  ::close(execGate[0]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // An early exit fails at once. After a timeout the child keeps running and pid_ stays set, so
    // stop() can still end it.
    if (!running()) return false;
    if (processListensOn(pid_, port_) && canConnect(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool TestServer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // A death by signal is reported as shells do: SIGKILL, 9, becomes 137.
  if (r == pid_) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Once reaped, the process id may be given to another process, so it must not be signalled
  // again.
  pid_ = -1;
  return false;
}

// Returns -1 when the time runs out. For a child reaped earlier it returns the recorded status at
// once.
int TestServer::waitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return exitStatus_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void TestServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // The server gets 30 seconds to end by itself before it is killed. The check of pid_ makes
    // sure that there is still a child to kill.
    if (waitExit(30000) == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
}

// Processor time used by all threads of the server so far, or -1 when it has no process or the
// clock can't be read. 2 s and 5 ns give 2000000005.
int64_t TestServer::cpuTimeNs() const {
  clockid_t id;
  if (pid_ <= 0 || ::clock_getcpuclockid(pid_, &id) != 0) return -1;
  timespec ts{};
  if (::clock_gettime(id, &ts) != 0) return -1;
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string TestServer::log() const { return readFile("server.log"); }

// Reads the whole log afresh every 20 ms, so text written before the call counts too.
bool TestServer::waitForLog(const std::string& needle, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tvtest
