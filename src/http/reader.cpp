/*
 * Turns the bytes of a connection into a Request. The headers are parsed and checked first, the
 * route's policy then sets the limits, and only after that is the body read. Body bytes go through
 * append() to the part watch, which passes those it keeps to store(), and store() moves from
 * memory to a temporary file when the limit is passed. Failures inside the body reader are left as
 * flags on the body value, since the parser itself only sees a general I/O error.
 */
#include "http/reader.h"

#include <algorithm>
#include <cstdint>

#include "base/strings.h"
#include "base/url.h"
#include "http/multipart.h"

namespace tv::http::wire {

namespace bhttp = boost::beast::http;

void SpillBody::value_type::watchParts(std::string_view boundary, size_t maxBytes, bool discard) {
  parts.start(boundary, maxBytes, discard);
}

bool SpillBody::reader::append(std::string_view d) {
  // feed() also returns false when store() fails, so tooLarge() is copied to tell a part over its
  // limit from a storage failure.
  if (b_.parts.feed(d, [this](std::string_view kept) { return store(kept); })) return true;
  b_.partTooLarge = b_.parts.tooLarge();
  return false;
}

// The bytes the part watch held back, at the end of the body.
bool SpillBody::reader::flush() {
  return b_.parts.finish([this](std::string_view kept) { return store(kept); });
}

bool SpillBody::reader::store(std::string_view d) {
  // With memLimit 10 and 8 bytes held, a piece of 3 makes 11 and opens the file: the 8 bytes are
  // written first and the 3 after them, which keeps the body in order. Exactly 10 bytes still stay
  // in memory.
  if (!b_.file && b_.mem.size() + d.size() > b_.memLimit) {
    b_.file = TempFile::create(b_.tempDir ? *b_.tempDir : std::string());
    if (!b_.file || !b_.file->append(b_.mem)) {
      b_.failed = true;
      return false;
    }
    if (b_.budget) b_.budget->give(b_.mem.size());
    // Swapping with an empty string releases the buffer, where clear() could keep its capacity
    // after the budget was given back.
    std::string().swap(b_.mem);
  }
  if (b_.file) {
    if (!b_.file->append(d)) {
      b_.failed = true;
      return false;
    }
  } else {
    // The allowance is taken before the bytes are appended, so a refusal leaves mem and the budget
    // in step.
    if (b_.budget && !b_.budget->take(d.size())) {
      b_.overBudget = true;
      return false;
    }
    b_.mem.append(d);
  }
  return true;
}

namespace {

// Every transfer coding but a single final "chunked" is refused: a body the
// parser cannot delimit would otherwise be read as the next request.
bool transferEncodingOk(const Parser& p) {
  const auto& m = p.get();
  bool seen = false;
  size_t codings = 0;
  for (const auto& f : m) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    seen = true;
    for (auto part : str::split(std::string_view(f.value().data(), f.value().size()), ",")) {
      std::string_view t = str::trim(part, " \t");
      if (t.empty()) continue;
      ++codings;
      if (!str::asciiEqualFold(t, "chunked")) return false;
    }
  }
  // A header that names no coding at all is refused too, as is "chunked, chunked", which counts 2.
  return !seen || (codings == 1 && p.chunked());
}

bool parseTarget(Request& r) {
  std::string_view t = r.target;
  if (t == "*") {
    r.path = "*";
    return true;
  }
  // For "/a?x=1" the path is "/a" and the query "x=1". A target starting with "//" also lands here
  // and is read as a path, not as a host.
  if (!t.empty() && t[0] == '/') {
    size_t q = t.find('?');
    std::string_view path = t.substr(0, q);
    if (q != std::string_view::npos) r.setRawQuery(std::string(t.substr(q + 1)));
    if (!url::pathUnescape(path, r.path)) return false;
    r.rawPath = url::rawPathFor(r.path, path);
    return true;
  }
  // The absolute form ("http://host/path"), as proxies send it.
  url::URL u;
  if (t.find("://") == std::string_view::npos || !url::parse(t, u) || u.scheme.empty() || !u.opaque.empty()) {
    return false;
  }
  r.path = u.path.empty() ? "/" : u.path;
  r.rawPath = u.rawPath;
  r.setRawQuery(u.rawQuery);
  if (r.host.empty()) r.host = u.host;
  return true;
}

}  // namespace

int requestFromHeader(const Parser& p, Request& r) {
  const auto& m = p.get();
  if (m.version() != 10 && m.version() != 11) return 505;
  if (!transferEncodingOk(p)) return 501;
  r.method.assign(m.method_string().data(), m.method_string().size());
  r.target.assign(m.target().data(), m.target().size());
  r.proto = m.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  size_t hostCount = 0;
  for (const auto& f : m) {
    if (f.name() == bhttp::field::host) ++hostCount;
    r.header.add(std::string_view(f.name_string().data(), f.name_string().size()),
                 std::string_view(f.value().data(), f.value().size()));
  }
  // HTTP/1.0 may leave Host out, HTTP/1.1 may not, and more than one is refused for both.
  if (hostCount > 1 || (hostCount == 0 && m.version() >= 11)) return 400;
  // Must come before parseTarget(), which takes the host of an absolute target only while r.host
  // is empty.
  r.host = r.header.get("Host");
  if (!parseTarget(r)) return 400;
  // A decoded NUL or other control byte has no place in a path: it would cut
  // a file name short or slip past the checks on it.
  if (url::hasControlByte(r.path)) return 400;
  return 0;
}

std::string multipartBoundary(const Request& r) {
  MediaType mt;
  if (!parseMediaType(r.header.get("Content-Type"), mt) || mt.type != "multipart/form-data") return {};
  return mt.param("boundary");
}

int readRequest(std::string_view bytes, const ReadLimits& limits, const PolicyFn& policy, Request& out,
                size_t* consumed) {
  Parser p;
  // The parser takes a 32-bit limit; without the clamp a larger setting would wrap to a small one.
  p.header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.maxHeaderBytes, UINT32_MAX)));
  p.body_limit(static_cast<std::uint64_t>(limits.maxBodyBytes));
  // Not eager, so the parser stops after the headers and the policy can set up the body before its
  // first byte is stored.
  p.eager(false);
  boost::system::error_code ec;
  size_t used = 0;
  auto fail = [](boost::system::error_code e) {
    if (e == bhttp::error::header_limit || e == bhttp::error::buffer_overflow) return 431;
    if (e == bhttp::error::body_limit) return 413;
    if (e == bhttp::error::bad_version) return 505;
    return 400;
  };
  while (!p.is_header_done()) {
    if (used == bytes.size()) return -1;
    size_t n = p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == bhttp::error::need_more) return -1;
    if (ec) return fail(ec);
    used += n;
  }
  if (int st = requestFromHeader(p, out); st != 0) return st;
  RoutePolicy pol = policy ? policy(out) : RoutePolicy{};
  const size_t limit = std::min(pol.maxBodyBytes, limits.maxBodyBytes);
  // A declared length over the limit is answered without reading the body; a chunked body has none
  // and is held by body_limit() below.
  if (auto cl = p.content_length(); cl && *cl > limit) return 413;
  if (!p.is_done()) {
    auto& body = p.get().body();
    body.memLimit = std::min(limit, limits.bodyMemoryBytes);
    // Borrowed, not copied: limits must outlive the parser, which it does here as the caller's
    // argument.
    body.tempDir = &limits.tempDir;
    if (pol.maxPartBytes) body.watchParts(multipartBoundary(out), pol.maxPartBytes, pol.discardLargeParts);
    p.body_limit(static_cast<std::uint64_t>(limit));
    p.eager(true);
    while (!p.is_done()) {
      if (used == bytes.size()) return -1;
      size_t n = p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
      if (ec == bhttp::error::need_more) return -1;
      // A failed file and an oversized part both arrive as the same I/O error, so the flags are
      // asked before the error code.
      if (ec) return body.failed ? 500 : body.partTooLarge ? 413 : fail(ec);
      used += n;
    }
  }
  auto& body = p.get().body();
  out.body = std::move(body.mem);
  out.bodyFile = std::move(body.file);
  if (!body.parts.cuts().empty()) out.context[kBodyCutsKey] = body.parts.cuts();
  // Set only on success: the offset in bytes just past this request, where a following one would
  // start.
  if (consumed) *consumed = used;
  return 0;
}

}  // namespace tv::http::wire
