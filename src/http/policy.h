// What the server needs to know about a request's route before it reads the
// body: where the handler may run and how large a body it accepts. The top
// route table decides it from the method, path and headers.
#pragma once

#include <cstddef>
#include <functional>

namespace tv::http {

class Request;
class ResponseWriter;

inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct RoutePolicy {
  // False for handlers that never wait on a database, an outbound call or a
  // lock held across one (static files, refusals, redirects): they run on the
  // I/O thread that read the request. True ones go to the worker pool, so a
  // slow one never holds up other connections.
  bool mayBlock = true;
  // The largest request body the route takes; a larger declared or streamed
  // body is answered 413. Routes taking uploads declare a larger one.
  size_t maxBodyBytes = kDefaultBodyLimit;
  // For a multipart body: one part (its headers included) that passes this
  // is answered 413 as soon as it does, before the rest is read (unless
  // discardLargeParts); 0: none.
  size_t maxPartBytes = 0;
  // With maxPartBytes: instead of the 413, such a part keeps its first
  // maxPartBytes bytes, the rest is dropped as it arrives, and the handler
  // finds it marked (FormFile::cut), so one file too large fails alone.
  bool discardLargeParts = false;
  // Set for a route whose bodies above kDefaultBodyLimit need a signed-in
  // user: called on a worker before such a body (or one of unknown length)
  // is read; false holds the request to kDefaultBodyLimit. It may remember
  // the user it found in the request's context.
  bool (*largeBodyAllowed)(Request&) = nullptr;
  // The route's own answer to a body over a limit (413), in the shape of its
  // replies, told the limit that was passed and whether it was a part's;
  // unset: a plain-text 413. It must not block.
  void (*tooLarge)(ResponseWriter&, Request&, size_t limit, bool part) = nullptr;
  // For a route that may block: tried first on the I/O thread, it answers
  // from memory what it can without waiting (a kept page) and returns true;
  // false (or an exception) sends the request on to the pool untouched. It
  // must never block and must not change the request.
  bool (*quick)(ResponseWriter&, const Request&) = nullptr;
};

// Called with the request line and headers parsed (no body yet).
using PolicyFn = std::function<RoutePolicy(const Request&)>;

}  // namespace tv::http
