// Outbound HTTP over libcurl. Redirects are never followed; every call
// has a time limit (whole exchange) and a cap on the body it keeps. With
// pinAddress the host is resolved once, every address is checked against
// the special ranges, and the connection goes to the checked address only;
// publicUnicastOnly pins the same way with the stricter public-unicast rule.
// Only a build with TOLVEX_TEST_OUTBOUND_LOOPBACK lets a pinned request reach
// loopback (and nothing else private).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::net {

struct GetOptions {
  std::string method = "GET";
  // Sent as the request body when set (POST, PUT); headers carry its type.
  std::optional<std::string> body;
  long timeoutMs = 15000;  // whole exchange; 0 = none
  long connectTimeoutMs = 10000;
  size_t maxBody = 1 << 20;          // bytes kept in Response::body (more are cut)
  bool pinAddress = false;           // resolve once, refuse special addresses, pin
  bool publicUnicastOnly = false;    // resolve once, refuse all but public unicast, pin
  std::vector<std::string> headers;  // e.g. "Range: bytes=10-"
  // Streams the body instead of keeping it; false stops the transfer.
  std::function<bool(const char* data, size_t n)> sink;
  // Checked during the transfer; true aborts it.
  const std::atomic<bool>* cancel = nullptr;
  // Called with the status and the Content-Length (-1 when none) before the
  // first body byte reaches the sink; false stops the transfer.
  std::function<bool(int status, int64_t contentLength)> onHeaders;
  // Called from the transfer loop about once a second and on every block,
  // also while the peer sends nothing (progress of a stalled transfer).
  std::function<void()> onTick;
};

struct Response {
  int status = 0;
  int64_t contentLength = -1;
  std::string body;
  bool truncated = false;   // the body went past maxBody
  std::string contentType;  // the reply's Content-Type, "" when none
  std::string reason;       // the reason phrase of the status line
  std::string location;     // the Location header, "" when none
  bool cancelled = false;
};

// Any method despite the name; refusals of the address rule come back as
// Refused errors (their text begins with "refused:") and nothing is sent.
Result<Response> get(const std::string& url, const GetOptions& opt);
// True when the address passes the rule a publicUnicastOnly request applies.
bool publicTargetAllowed(const std::string& ip);

}  // namespace tv::net
