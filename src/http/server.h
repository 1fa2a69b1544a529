// The HTTP/1.1 server on Boost.Beast: one listener, keep-alive, a worker pool
// sized well above the core count so blocking handlers never stall others.
// Bad input never crashes it: a malformed request answers 400, oversized
// headers 431, a body over the limit 413, a stalled client is dropped after a
// time-out, an exception escaping a handler becomes a 500 reply.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "http/handler.h"

namespace tv::http {

struct ServerOptions {
  std::string address = "0.0.0.0:7778";  // host:port ("[::1]:7778" for IPv6)
  size_t workerThreads = 0;               // 0: a multiple of the core count
  size_t maxHeaderBytes = 64 << 10;
  size_t maxBodyBytes = 64 << 20;
  int readTimeoutSeconds = 30;            // per request, headers and body
  int idleTimeoutSeconds = 120;           // between keep-alive requests
  int writeTimeoutSeconds = 60;
};

// Binds and serves until a fatal listener error, which it returns. Every
// descriptor it opens is close-on-exec.
Error listenAndServe(const ServerOptions& opts, Handler handler);

}  // namespace tv::http
