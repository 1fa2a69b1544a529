// Outbound HTTP GET over libcurl. Redirects are never followed; every call
// has a time limit (whole exchange) and a cap on the body it keeps. With
// pinAddress the host is resolved once, every address is checked against
// the special ranges, and the connection goes to the checked address only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::net {

struct GetOptions {
  long timeoutMs = 15000;        // whole exchange; 0 = none
  long connectTimeoutMs = 10000;
  size_t maxBody = 1 << 20;      // bytes kept in Response::body (more are cut)
  bool pinAddress = false;       // resolve once, refuse special addresses, pin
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
  bool truncated = false;  // the body went past maxBody
  bool cancelled = false;
};

Result<Response> get(const std::string& url, const GetOptions& opt);

}  // namespace tv::net
