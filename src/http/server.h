// The HTTP/1.1 server on Boost.Beast: one listener, keep-alive, a worker pool
// sized well above the core count so blocking handlers never stall others.
// Bad input never crashes it: a malformed request answers 400, oversized
// headers 431, a body over the limit 413, a stalled client is dropped after a
// time-out, an exception escaping a handler becomes a 500 reply.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/handler.h"

namespace tv::http {

struct ServerOptions {
  std::string address = "0.0.0.0:7778";  // host:port ("[::1]:7778" for IPv6)
  size_t workerThreads = 0;               // 0: a multiple of the core count
  size_t ioThreads = 0;                   // socket threads; 0: a few, by core count
  size_t maxHeaderBytes = 64 << 10;
  size_t maxBodyBytes = 64 << 20;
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
