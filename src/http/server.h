// The HTTP/1.1 server on Boost.Beast: one listener, keep-alive, I/O threads
// and a worker pool sized well above the core count. After the headers the
// route policy decides where the handler runs: one that never blocks runs at
// once on the I/O thread (no hand-over between threads), one that may block
// goes to the pool, so slow database or outbound work never holds up other
// connections. Bad input never crashes it: a malformed request answers 400, a
// decoded path with a control byte 400, an unknown transfer coding 501,
// oversized headers 431, a body over the route's limit 413 (before it is
// read), a stalled client is dropped after a time-out, an exception escaping
// a handler becomes a 500 reply. Open connections are capped, in all and per
// client address; at the cap the idlest keep-alive connection is closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/handler.h"
#include "http/policy.h"

namespace tv::http {

struct ServerOptions {
  std::string address = "0.0.0.0:7778";  // host:port ("[::1]:7778" for IPv6)
  size_t workerThreads = 0;               // 0: a multiple of the core count
  size_t ioThreads = 0;                   // socket threads; 0: a few, by core count
  size_t maxHeaderBytes = 64 << 10;
  // No route's body limit goes above this.
  size_t maxBodyBytes = 64 << 20;
  // A body larger than this is written to a temporary file while it is read
  // (in tempDir, "" for $TMPDIR or /tmp), removed when the request ends.
  size_t bodyMemoryBytes = 1 << 20;
  std::string tempDir;
  // Bodies held in memory by all requests in flight together; a request that
  // would go over it is answered 503 with Retry-After at once (its body is
  // not read), so many slow uploads cannot exhaust the memory.
  size_t bodyBudgetBytes = 256 << 20;
  // Open connections in all (0: from the descriptor limit) and per client
  // address (0: a quarter of that). At the cap the connection idle the
  // longest is closed; with none idle the new one gets 503 and is closed.
  size_t maxConnections = 0;
  size_t maxConnectionsPerClient = 0;
  // Peers the per-client cap does not apply to (a reverse proxy carries
  // many clients over its own address); called with the peer's IP text.
  std::function<bool(const std::string& ip)> perClientCapExempt;
  // Decides, after the headers, where the handler runs and the body limit
  // (unset: every request may block and takes kDefaultBodyLimit).
  PolicyFn policy;
  int readTimeoutSeconds = 30;            // per request, headers and body
  int idleTimeoutSeconds = 120;           // between keep-alive requests
  int writeTimeoutSeconds = 60;
  // Called once the listener is bound, with the port it got (for ":0").
  std::function<void(unsigned short port)> onListening;
};

// Binds and serves until a fatal listener error, which it returns. Every
// descriptor it opens is close-on-exec.
Error listenAndServe(const ServerOptions& opts, Handler handler);

// The same server as an object that can be stopped (tests, embedding).
class Server {
 public:
  Server();
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the I/O threads and the worker pool; returns at once.
  Error start(const ServerOptions& opts, Handler handler);
  unsigned short port() const;
  // Blocks until stop() is called.
  void wait();
  // Closes the listener, ends every connection and joins all threads
  // (handlers still running are waited for).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::http
