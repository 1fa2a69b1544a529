// The request reader shared by the server and its tests and fuzz targets:
// the body type that spills to a temporary file, the checks made once the
// headers are parsed (Host, target, transfer codings, control bytes), and a
// synchronous reader of one request from bytes with the server's rules.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Boost.Beast's optional content length trips a false g++ 12 warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "http/multipart.h"
#include "http/policy.h"
#include "http/request.h"
#include "http/tempfile.h"

namespace tv::http::wire {

// The shared allowance of body bytes held in memory: a body takes from it
// as its bytes arrive (never ahead of them) and gives back what it moves to
// a temporary file; the rest goes back when the request ends.
class MemoryBudget {
 public:
  virtual bool take(size_t n) = 0;  // false: over the allowance, nothing taken
  virtual void give(size_t n) = 0;

 protected:
  ~MemoryBudget() = default;
};

// A request body as it is read: in memory up to memLimit, then in a
// temporary file (the bytes read so far move there first).
struct SpillBody {
  struct value_type {
    std::string mem;
    std::shared_ptr<TempFile> file;
    size_t memLimit = kDefaultBodyLimit;
    const std::string* tempDir = nullptr;
    bool failed = false;  // the temporary file could not be written
    MemoryBudget* budget = nullptr;
    bool overBudget = false;  // the memory allowance refused more bytes
    // With a part limit (and boundary the multipart boundary), a part
    // running longer than that between two delimiters stops the read
    // (partTooLarge), or with discard keeps only its first bytes (parts).
    bool partTooLarge = false;
    PartWatch parts;
    void watchParts(std::string_view boundary, size_t maxBytes, bool discard = false);
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& b) : b_(b) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      // Memory follows the bytes that arrive, not what the headers announce.
      if (length && *length <= b_.memLimit) b_.mem.reserve(std::min<size_t>(static_cast<size_t>(*length), 16384));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        if (!append(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
          ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
          return n;
        }
        n += b.size();
      }
      return n;
    }

    void finish(boost::system::error_code& ec) {
      ec = {};
      if (!flush()) ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }

   private:
    bool append(std::string_view d);
    bool flush();
    bool store(std::string_view d);
    value_type& b_;
  };
};

using Parser = boost::beast::http::request_parser<SpillBody>;

// Makes out from the parsed headers of p (method, target, path, query,
// header, host); the peer address is left to the caller. Returns 0, or the
// status to answer before any handler: 400 (bad Host, bad target, a decoded
// path with a control byte), 501 (a transfer coding other than one final
// "chunked"), 505 (an unsupported version).
int requestFromHeader(const Parser& p, Request& out);

// The boundary of a multipart/form-data request, "" for any other body.
std::string multipartBoundary(const Request& r);

struct ReadLimits {
  size_t maxHeaderBytes = 64 << 10;
  size_t maxBodyBytes = 64 << 20;  // ceiling over the route's limit
  size_t bodyMemoryBytes = 1 << 20;
  std::string tempDir;
};

// Reads one request from the front of bytes with the server's rules (the
// route's body limit from policy); on success fills out and *consumed.
// A multipart part over the policy's maxPartBytes answers 413 like the
// server. Returns 0, the status the server would answer (400, 413, 431, 501, 505),
// or -1 when bytes end before the request does.
int readRequest(std::string_view bytes, const ReadLimits& limits, const PolicyFn& policy, Request& out,
                size_t* consumed);

}  // namespace tv::http::wire
