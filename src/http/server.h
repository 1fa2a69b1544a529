// The HTTP/1.1 server on Boost.Beast: one listener, keep-alive, I/O threads
// and a worker pool sized well above the core count. After the headers the
// route policy decides where the handler runs: one that never blocks runs at
// once on the I/O thread (no hand-over between threads), one that may block
// goes to the pool, so slow database or outbound work never holds up other
// connections. Bad input never crashes it: a malformed request answers 400, a
// decoded path with a control byte 400, an unknown transfer coding 501,
// oversized headers 431, a body over the route's limit 413 (before it is
// read), headers that take too long or a body slower than a minimum rate
// drop the connection, an exception escaping a handler becomes a 500 reply
// (503 with Retry-After in JSON when it ran out of memory), a handler that
// met the end of the shared allowance of parsed JSON (see
// json::RequestScope) is answered 503 with Retry-After in JSON. What an
// answer holds counts against the allowance of answers in flight (see
// answers::Scope) from when it is built until its last byte is sent; an
// answer the allowance cannot hold, or a handler that found the server
// failing (tv::ServerBusy), is answered busy (http::busyAnswer). A client
// that reads its answer slower than the send floor is cut off with a reset;
// a connection closed in order while the kernel still holds some of its
// answer stays open (and counted) until the client has taken it.
// Open connections are capped, in all and per client (an IPv4 address or an
// IPv6 /64); at the cap a connection still sending its request is closed
// first, then the idlest keep-alive one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"
#include "http/policy.h"

namespace tv::http {

// What each connection's kernel holds unsent, about (TCP_NOTSENT_LOWAT: the
// kernel takes a write while less than this is unsent, and a write fills
// its last segment, up to 64 KiB more). What is sent and not yet
// acknowledged is not bounded by it: the kernel tunes the send buffer to
// the link as it does for any socket, so a far reader gets the window its
// link allows, while a slow or silent client leaves about this much in the
// kernel and the rest of its answer waits in the server, where the
// allowance of answers in flight counts it.
inline constexpr size_t kUnsentLowWaterBytes = 128 << 10;

struct ServerOptions {
  std::string address = "0.0.0.0:7778";  // host:port ("[::1]:7778" for IPv6)
  size_t workerThreads = 0;              // 0: a multiple of the core count
  size_t ioThreads = 0;                  // socket threads; 0: a few, by core count
  size_t maxHeaderBytes = 64 << 10;
  // No route's body limit goes above this.
  size_t maxBodyBytes = 64 << 20;
  // A body larger than this is written to a temporary file while it is read
  // (in tempDir, "" for $TMPDIR or /tmp), removed when the request ends.
  size_t bodyMemoryBytes = 1 << 20;
  std::string tempDir;
  // Bodies held in memory by all requests in flight together, and by one
  // client's requests (0: a quarter of it). A body takes its share as its
  // bytes arrive; one that would go over is answered 503 with Retry-After,
  // so many slow uploads cannot exhaust the memory nor block other bodies.
  size_t bodyBudgetBytes = 256 << 20;
  size_t maxBodyBytesPerClient = 0;
  // Open connections in all (0: from the descriptor limit, see
  // connectionCapForDescriptors) and per client (0: a sixteenth of that,
  // at least 8 and at most 256). At the cap a connection still sending its
  // request is closed, else the one idle the longest; with neither the new
  // one gets 503 and is closed.
  size_t maxConnections = 0;
  size_t maxConnectionsPerClient = 0;
  // Peers the per-client cap does not apply to (a reverse proxy carries
  // many clients over its own address); called with the peer's IP text.
  std::function<bool(const std::string& ip)> perClientCapExempt;
  // Decides, after the headers, where the handler runs and the body limit
  // (unset: every request may block and takes kDefaultBodyLimit).
  PolicyFn policy;
  // A request's headers must be complete this long after the connection
  // opened (first request) or after their first byte.
  int headerTimeoutSeconds = 10;
  // A body must arrive at this rate on average once the grace period has
  // passed, and may never stall longer than readTimeoutSeconds.
  size_t minBodyBytesPerSecond = 8 << 10;
  int bodyGraceSeconds = 10;
  int readTimeoutSeconds = 30;
  int idleTimeoutSeconds = 120;  // between keep-alive requests
  // The send floor (see SendFloor): once sendGraceSeconds have passed, a
  // client must have taken minSendBytesPerSecond on average since its
  // answer began, and one that took no more than a silent client's buffers
  // hold must take more within sendSilenceSeconds; one below it is cut off
  // (with a reset, so nothing of it stays queued in the kernel), and what
  // its answer held goes back to the allowance of answers in flight. What
  // the client has taken is what its side acknowledged, not what the
  // kernel accepted from the server.
  int sendSilenceSeconds = 10;
  size_t minSendBytesPerSecond = 4 << 10;
  int sendGraceSeconds = 10;
  // What each connection's kernel may hold unsent (TCP_NOTSENT_LOWAT; see
  // kUnsentLowWaterBytes); its send buffer is the kernel's to tune.
  size_t unsentLowWaterBytes = kUnsentLowWaterBytes;
  // Called once the listener is bound, with the port it got (for ":0").
  std::function<void(unsigned short port)> onListening;
};

// The connection cap for a descriptor limit: a reserve for files and the
// database stays free, and each connection is counted twice (it may hold a
// body's temporary file or a file being sent besides its socket).
size_t connectionCapForDescriptors(size_t softLimit);

// The key a client's connections and body bytes are counted under: an IPv4
// address as it is, an IPv6 address as its /64 ("2001:db8:1:2::/64"; one
// subscriber usually holds a whole /64), an IPv4-mapped one as IPv4.
std::string clientShareKey(std::string_view ip);

// The server. Start-up runs one per listener life (start, then wait until
// stop); every descriptor it opens is close-on-exec.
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
