// What a long operation may learn of the request it runs for, without
// depending on the HTTP layer: whether the client is still connected, and
// who asked (for sharing a scarce resource fairly between clients). The
// server sets it around each handler; the session layer adds the account
// and the client address once it knows them.
#pragma once

#include <poll.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <string>

namespace tv {

struct RequestContext {
  int clientFd = -1;  // the connection's socket; -1 outside the server
  // The client as one party for fair shares: its address (the peer, or the
  // one a trusted proxy names), an IPv6 client by its /64.
  std::string address;
  int64_t accountID = 0;  // the signed-in account, 0 when none is known
  uint64_t serial = 0;    // unique per request of this process
  // One value a long operation keeps for the rest of the request (the
  // last document conversion).
  std::any memo;

  // True once the client has closed its side or the connection broke.
  bool clientGone() const {
    if (clientFd < 0) return false;
    pollfd p{clientFd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
};

namespace request_context_detail {
inline thread_local RequestContext* current = nullptr;
inline std::atomic<uint64_t> serials{0};
}  // namespace request_context_detail

// The context of the request this thread serves, or null.
inline RequestContext* currentRequestContext() { return request_context_detail::current; }

// Makes `ctx` the thread's context until the scope ends.
class RequestContextScope {
 public:
  explicit RequestContextScope(RequestContext& ctx) : previous_(request_context_detail::current) {
    ctx.serial = ++request_context_detail::serials;
    request_context_detail::current = &ctx;
  }
  ~RequestContextScope() { request_context_detail::current = previous_; }
  RequestContextScope(const RequestContextScope&) = delete;
  RequestContextScope& operator=(const RequestContextScope&) = delete;

 private:
  RequestContext* previous_;
};

}  // namespace tv
