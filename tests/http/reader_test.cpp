// The request reader's answers before any handler, the route's body limit
// and the spill of large bodies, on whole requests as bytes.
#include "http/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tv::http::Request;
using tv::http::RoutePolicy;
namespace wire = tv::http::wire;

// Parses one request from raw bytes under small fixed limits and returns the reader's status: 0
// for a whole request, -1 when more bytes are needed, otherwise the HTTP error to answer. The used
// count is handed back whatever the status.
int read(const std::string& bytes, Request& out, size_t* used = nullptr) {
  wire::ReadLimits limits;
  limits.maxHeaderBytes = 1024;
  limits.maxBodyBytes = 1 << 16;
  // Low enough that the 100-byte upload below goes to a file while the 5-byte body stays in
  // memory.
  limits.bodyMemoryBytes = 16;
  tv::http::PolicyFn policy = [](const Request& r) {
    RoutePolicy p;
    // The policy runs on a request whose path is already parsed, so the limit can differ by route:
    // 65536 bytes for /upload, 32 elsewhere.
    p.maxBodyBytes = r.path == "/upload" ? 1 << 16 : 32;
    if (r.path == "/upload") p.maxPartBytes = 100;
    return p;
  };
  size_t n = 0;
  int st = wire::readRequest(bytes, limits, policy, out, &n);
  if (used) *used = n;
  return st;
}

TEST(Reader, AnswersBeforeAnyHandler) {
  struct Case {
    std::string bytes;
    int status;
  };
  // The sizes sit just past the limits. Content-Length 33 is one over 32, and the chunk size 21 is
  // hexadecimal, again 33. Both multipart bodies are exactly 150 bytes, padded with x after the
  // closing delimiter: 7+120+9+14 has one part over 100, while 7+60+9+60+9+5 has two parts that
  // each fit, so the part limit is not a sum.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n", -1},  // not whole yet
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET /a%00 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33\r\n\r\n", 413},  // from the header alone
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n21\r\n" + std::string(33, 'a') +
           "\r\n0\r\n\r\n",
       413},
      {"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 33\r\n\r\n" + std::string(33, 'a'), 0},
      // A multipart part over the route's part limit, though the body is not.
      {"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=q\r\nContent-Length: "
       "150\r\n\r\n"
       "--q\r\n\r\n" +
           std::string(120, 'a') + "\r\n--q--\r\n" + std::string(14, 'x'),
       413},
      {"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=q\r\nContent-Length: "
       "150\r\n\r\n"
       "--q\r\n\r\n" +
           std::string(60, 'a') + "\r\n--q\r\n\r\n" + std::string(60, 'a') + "\r\n--q--\r\n" + std::string(5, 'x'),
       0},
  };
  for (const auto& c : cases) {
    Request r;
    EXPECT_EQ(read(c.bytes, r), c.status) << c.bytes.substr(0, 70);
  }
}

TEST(Reader, PipelinedRequestsAndSpilledBodies) {
  std::string body(100, 'z');
  // Two requests back to back in one buffer, as a client sends them without waiting for the first
  // answer.
  std::string bytes = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + body +
                      "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  Request first;
  size_t used = 0;
  ASSERT_EQ(read(bytes, first, &used), 0);
  EXPECT_TRUE(first.body.empty());
  ASSERT_TRUE(first.bodyFile);  // over the 16-byte memory budget
  std::string back;
  ASSERT_TRUE(first.bodyFile->read(0, first.bodyFile->size(), back));
  EXPECT_EQ(back, body);
  Request second;
  // Parsing resumes at the used count, so this works only if that count covers the first request's
  // headers and its whole body, and nothing of the second.
  ASSERT_EQ(read(bytes.substr(used), second), 0);
  EXPECT_EQ(second.path, "/small");
  EXPECT_EQ(second.body, "hello");
  EXPECT_FALSE(second.bodyFile);
}

}  // namespace
