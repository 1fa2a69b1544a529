#include "http/server.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Boost.Beast's optional content length trips a false g++ 12 warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/allowance.h"
#include "base/answer_budget.h"
#include "base/busy.h"
#include "base/fd.h"
#include "base/json.h"
#include "base/json_budget.h"
#include "base/log.h"
#include "base/request_context.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/fileserver.h"
#include "http/httpdate.h"
#include "http/reader.h"
#include "http/reply.h"
#include "http/send_floor.h"
#include "http/status.h"
#include "http/tempfile.h"

namespace tv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// File bodies up to this size are read into memory and sent with the headers
// in one write; larger ones are streamed in chunks of kFileChunk.
constexpr uint64_t kInlineFile = 256 << 10;
constexpr size_t kFileChunk = 256 << 10;
// After an answer that held more than this the allocator is trimmed.
constexpr size_t kTrimAfterBytes = size_t{1} << 20;

// The Date header, formatted once per second per thread.
const std::string& currentDate() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = ::time(nullptr);
  if (now != last) {
    last = now;
    text = formatHTTPDate(now);
  }
  return text;
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string() + ":" + std::to_string(ep.port());
    }
    return "[" + v6.to_string() + "]:" + std::to_string(ep.port());
  }
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// A fixed reply for requests that never reach a handler.
std::string plainReply(int status, std::string_view extraHeaders = {}) {
  std::string text = std::to_string(status) + " " + std::string(statusText(status));
  return "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n" + std::string(extraHeaders) +
         "Connection: close\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The peer's address without the port, as the trusted-proxy check takes it.
std::string clientIP(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

using wire::Parser;

// A file body on its way out: the pieces' texts and file bytes, then the
// trailer, handed out in chunks.
struct FileStream {
  Fd fd;
  std::vector<FilePiece> pieces;
  std::string trailer;
  size_t idx = 0;    // current piece; pieces.size(): the trailer
  uint64_t pos = 0;  // bytes of the current piece (or trailer) already handed out
  uint64_t left = 0;

  // Appends up to max bytes to out; false when the file came up short.
  bool fill(std::string& out, size_t max) {
    size_t goal = out.size() + static_cast<size_t>(std::min<uint64_t>(max, left));
    while (out.size() < goal) {
      size_t room = goal - out.size();
      if (idx == pieces.size()) {
        size_t k = std::min<size_t>(room, trailer.size() - pos);
        out.append(trailer, pos, k);
        pos += k;
        left -= k;
        continue;
      }
      const FilePiece& p = pieces[idx];
      if (pos < p.before.size()) {
        size_t k = std::min<size_t>(room, p.before.size() - pos);
        out.append(p.before, pos, k);
        pos += k;
        left -= k;
      } else if (pos < p.before.size() + p.length) {
        uint64_t inFile = pos - p.before.size();
        size_t k = static_cast<size_t>(std::min<uint64_t>(room, p.length - inFile));
        size_t base = out.size();
        out.resize(base + k);
        size_t done = 0;
        while (done < k) {
          ssize_t n =
              ::pread(fd.get(), out.data() + base + done, k - done, static_cast<off_t>(p.offset + inFile + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            out.resize(base + done);
            return false;  // the file shrank: the reply cannot be completed
          }
          done += static_cast<size_t>(n);
        }
        pos += k;
        left -= k;
      }
      if (pos == p.before.size() + p.length) {
        ++idx;
        pos = 0;
      }
    }
    return true;
  }
};

class Session;

// What one client (address or IPv6 /64) holds: its connections (under
// sessionsMu); its body bytes are in Core::bodies.
struct ClientShare {
  size_t connections = 0;
  bool exempt = false;  // a trusted proxy: no per-client caps
};

// Where a connection stands; at the connection cap the ones still sending a
// request go first, then idle keep-alive ones; busy ones stay.
enum class Phase { Header, Body, Idle, Busy };

// The server's shared state; Server::Impl is this under the public name.
struct Core {
  // Live sessions, for the time-out sweep and the connection caps. Declared
  // first: sessions may be destroyed while the members below are torn down.
  std::mutex sessionsMu;
  std::unordered_set<Session*> sessions;
  std::unordered_map<std::string, std::shared_ptr<ClientShare>> perClient;
  // Request bodies held in memory, by all and per client (set by start).
  Allowance bodies{0};
  // The I/O contexts after the first (see ioc below). Declared before it:
  // a pending accept on the first holds a socket of one of these, so these
  // must outlive it.
  std::vector<std::unique_ptr<asio::io_context>> moreIoc;

  ServerOptions opts;
  Handler handler;
  size_t maxConnections = 0, maxPerClient = 0;
  // One I/O context per I/O thread, each run by its thread alone: a
  // connection stays on the context that accepted it, so its reads, writes
  // and non-blocking handlers never wait on another thread. The first one
  // also runs the listener and the sweep.
  asio::io_context ioc{1};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::atomic<size_t> nextIoc{0};
  // The listener, its retry timer and the sweep timer run on one strand
  // (stop() reaches them from another thread).
  asio::strand<asio::io_context::executor_type> control{ioc.get_executor()};
  tcp::acceptor acceptor{control};
  asio::steady_timer acceptRetry{control};
  asio::steady_timer sweepTimer{control};
  int acceptBackoffMs = 0;  // 0: not backing off
  std::unique_ptr<asio::thread_pool> workers;
  std::vector<std::thread> ioThreads;
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  // Sessions closed in order whose answer the kernel still holds: kept (and
  // counted against their client) until the client has taken it or the send
  // floor cuts them off; under sessionsMu. Declared after the I/O contexts,
  // so they go before the contexts their sockets belong to.
  std::unordered_map<Session*, std::shared_ptr<Session>> settling;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool started = false;

  // The context for the next accepted connection, in turn.
  asio::io_context& connectionContext() {
    size_t n = nextIoc.fetch_add(1, std::memory_order_relaxed) % (moreIoc.size() + 1);
    return n == 0 ? ioc : *moreIoc[n - 1];
  }
  void doAccept();
  void admit(tcp::socket socket);
  void settle(std::shared_ptr<Session> s);
  bool closeOne();  // under sessionsMu
  void sweep();

  // After a request that held much memory (a large answer, a large parsed
  // tree, a failed one included) the allocator is asked to give its free
  // pages back: the many small blocks of a tree stay with the allocator
  // otherwise. One at a time on a worker; requests meanwhile share it.
  std::atomic<bool> trimPending{false};
  void trimSoon() {
    if (trimPending.exchange(true, std::memory_order_acq_rel)) return;
    asio::post(*workers, [this] {
      trimPending.store(false, std::memory_order_release);
#if defined(__GLIBC__)
      (void)::malloc_trim(0);
#endif
    });
  }
};

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

SendFloor::Rule floorRule(const ServerOptions& o) {
  return {int64_t(o.sendGraceSeconds) * 1'000'000'000, int64_t(o.sendSilenceSeconds) * 1'000'000'000,
          o.minSendBytesPerSecond};
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The session is already counted in srv.sessions (see Core::admit).
  Session(tcp::socket socket, Core& srv, std::string client, std::shared_ptr<ClientShare> share)
      : sock_(std::move(socket)),
        floor_(floorRule(srv.opts)),
        srv_(srv),
        client_(std::move(client)),
        share_(std::move(share)),
        budget_(*this) {}

  ~Session() {
    releaseBody();
    source_.reset();
    answerHold_.release();
    std::lock_guard lock(srv_.sessionsMu);
    srv_.sessions.erase(this);
    auto it = srv_.perClient.find(client_);
    if (it != srv_.perClient.end() && --it->second->connections == 0) srv_.perClient.erase(it);
  }

  // Called by the sweep (under sessionsMu). While the kernel holds some of
  // an answer the send floor decides: a client below it is cut off. Else,
  // past its deadline, the connection is shut down; its pending operation
  // then fails and the session closes itself: with a reset when it was
  // still sending its request, in order when it was idle or done. A
  // settling session (see settle) has no operation pending: the sweep
  // closes it itself, in order once its answer is taken. True when a
  // settling session is closed and may go.
  bool expireIfDue(int64_t now) {
    bool settling = false;
    const Owed owed = checkFloor(now, settling);
    if (settling) {
      if (owed == Owed::Taking) return false;
      closeSettled(owed == Owed::Below);
      return true;
    }
    if (owed == Owed::Below) {
      kick(true);
      return false;
    }
    if (owed == Owed::Taking) return false;
    int64_t d = deadline_.load(std::memory_order_relaxed);
    if (d == 0 || d > now) return false;
    const Phase p = phase_.load(std::memory_order_relaxed);
    kick(p == Phase::Header || p == Phase::Body);
    return false;
  }

  // Ends the connection from another thread; with reset, nothing it still
  // holds in the kernel is sent.
  void kick(bool reset) {
    kicked_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(closeMu_);
    if (closed_) return;
    if (reset) reset_ = true;
    shutWrite_ = true;
    ::shutdown(sock_.native_handle(), SHUT_RDWR);
  }

  // Where the connection stands and since when; a kicked one counts as busy
  // (it is closing already).
  Phase phase(int64_t& since) const {
    since = phaseSince_.load(std::memory_order_relaxed);
    if (kicked_.load(std::memory_order_relaxed)) return Phase::Busy;
    return phase_.load(std::memory_order_relaxed);
  }

  void start() {
    auto& sock = sock_;
    setCloexec(sock.native_handle());
    error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    // The send buffer stays the kernel's to tune; only its unsent share is
    // bounded (see kUnsentLowWaterBytes).
    if (srv_.opts.unsentLowWaterBytes > 0) {
      const int lowat =
          static_cast<int>(std::min<size_t>(srv_.opts.unsentLowWaterBytes, std::numeric_limits<int>::max()));
      (void)::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
    }
    auto ep = sock.remote_endpoint(ec);
    if (!ec) remote_ = endpointText(ep);
    doRead();
  }

 private:
  // ---- reading ----------------------------------------------------------------

  void setPhase(Phase p) {
    phaseSince_.store(nowNs(), std::memory_order_relaxed);
    phase_.store(p, std::memory_order_relaxed);
  }

  void doRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(srv_.opts.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser_->body_limit(static_cast<std::uint64_t>(srv_.opts.maxBodyBytes));
    if (first_ || buf_.size() > 0) {
      // The headers must be complete within the header time-out, counted
      // from the connection (first request) or from the first byte.
      first_ = false;
      setPhase(Phase::Header);
      setDeadline(srv_.opts.headerTimeoutSeconds);
      readHeader();
      return;
    }
    // Idle keep-alive wait for the first byte of the next request.
    setDeadline(srv_.opts.idleTimeoutSeconds);
    setPhase(Phase::Idle);
    sock_.async_read_some(buf_.prepare(4096), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec || n == 0) return self->closeNow();
      self->buf_.commit(n);
      self->setPhase(Phase::Header);
      self->setDeadline(self->srv_.opts.headerTimeoutSeconds);
      self->readHeader();
    });
  }

  void readHeader() {
    bhttp::async_read_header(sock_, buf_, *parser_,
                             [self = shared_from_this()](error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (ec) return onReadError(ec);
    req_ = std::make_unique<Request>();
    if (int st = wire::requestFromHeader(*parser_, *req_); st != 0) return replyAndClose(st);
    req_->remoteAddr = remote_;
    http10_ = parser_->get().version() == 10;
    policy_ = srv_.opts.policy ? srv_.opts.policy(*req_) : RoutePolicy{};
    limit_ = std::min(policy_.maxBodyBytes, srv_.opts.maxBodyBytes);
    auto cl = parser_->content_length();
    // A large body on a route that wants a signed-in user for it: the
    // session is looked up (on a worker: it asks the database) before a
    // byte of the body is taken; anonymous requests keep the default limit.
    const bool large = cl ? *cl > kDefaultBodyLimit : !parser_->is_done();
    if (policy_.largeBodyAllowed && limit_ > kDefaultBodyLimit && large) {
      deadline_.store(0, std::memory_order_relaxed);
      asio::post(*srv_.workers, [self = shared_from_this()] {
        bool ok = false, busy = false;
        try {
          ok = self->policy_.largeBodyAllowed(*self->req_);
        } catch (const ServerBusy&) {
          busy = true;  // the session could not be read: not the client's fault
        } catch (...) {
          ok = false;
        }
        asio::post(self->sock_.get_executor(), [self, ok, busy] {
          if (busy) return self->busyAndClose();
          self->startBody(ok);
        });
      });
      return;
    }
    startBody(true);
  }

  void startBody(bool largeAllowed) {
    if (!largeAllowed) limit_ = std::min(limit_, kDefaultBodyLimit);
    auto cl = parser_->content_length();
    // Refused before a byte of the body is read.
    if (cl && *cl > limit_) return tooLarge(limit_);
    if (parser_->is_done()) return dispatch();

    auto& m = parser_->get();
    auto& body = m.body();
    body.memLimit = std::min(limit_, srv_.opts.bodyMemoryBytes);
    body.tempDir = &srv_.opts.tempDir;
    // Memory is taken from the shared allowance as the bytes arrive.
    body.budget = &budget_;
    if (policy_.maxPartBytes) {
      body.watchParts(wire::multipartBoundary(*req_), policy_.maxPartBytes, policy_.discardLargeParts);
    }
    parser_->body_limit(static_cast<std::uint64_t>(limit_));
    setPhase(Phase::Body);
    bodyStart_ = nowNs();
    bodyRead_ = 0;
    bodyDeadline();

    auto expect = m[bhttp::field::expect];
    if (m.version() >= 11 && str::asciiEqualFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(sock_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, size_t n) {
        self->wrote_.fetch_add(n, std::memory_order_relaxed);
        if (ec) return self->closeNow();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // The body is read piece by piece; after each the deadline moves on by
  // what arrived, so a body must keep up a minimum rate (after a grace
  // period) and may never stall longer than the read time-out.
  void readBody() {
    bhttp::async_read_some(sock_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->onReadError(ec);
      if (self->parser_->is_done()) return self->dispatch();
      self->bodyRead_ += n;
      self->bodyDeadline();
      self->readBody();
    });
  }

  void bodyDeadline() {
    const ServerOptions& o = srv_.opts;
    int64_t byRate = bodyStart_ + int64_t(o.bodyGraceSeconds) * 1'000'000'000;
    if (o.minBodyBytesPerSecond > 0) {
      byRate +=
          static_cast<int64_t>(static_cast<double>(bodyRead_) * 1e9 / static_cast<double>(o.minBodyBytesPerSecond));
    } else {
      byRate = std::numeric_limits<int64_t>::max();
    }
    int64_t byStall = nowNs() + int64_t(o.readTimeoutSeconds) * 1'000'000'000;
    deadline_.store(std::min(byRate, byStall), std::memory_order_relaxed);
  }

  void onReadError(error_code ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return replyAndClose(431);
    }
    if (ec == bhttp::error::body_limit) return tooLarge(limit_);
    if (ec == bhttp::error::bad_version) return replyAndClose(505);
    if (parser_) {
      const auto& body = parser_->get().body();
      if (body.failed) return replyAndClose(500);
      if (body.partTooLarge) return tooLarge(policy_.maxPartBytes, true);
      if (body.overBudget) return replyAndClose(503, "Retry-After: 1\r\n");
    }
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
        ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec.category() == asio::error::get_system_category()) {
      return closeNow();
    }
    replyAndClose(400);
  }

  // ---- the request ------------------------------------------------------------

  void dispatch() {
    auto& m = parser_->get();
    auto& body = m.body();
    Request& r = *req_;
    r.body = std::move(body.mem);
    r.bodyFile = std::move(body.file);
    if (!body.parts.cuts().empty()) r.context[kBodyCutsKey] = body.parts.cuts();
    keepAlive_ = m.keep_alive();
    http10_ = m.version() == 10;
    parser_.reset();
    setPhase(Phase::Busy);
    deadline_.store(0, std::memory_order_relaxed);  // handlers have no time limit
    if (!policy_.mayBlock) return runHandler(std::move(req_));
    if (policy_.quick && answerQuick()) return;
    asio::post(*srv_.workers,
               [self = shared_from_this(), req = std::move(req_)]() mutable { self->runHandler(std::move(req)); });
  }

  // The route's quick answer on this thread; false: the request goes on.
  bool answerQuick() {
    ResponseWriter w;
    try {
      if (!policy_.quick(w, *req_)) return false;
    } catch (...) {
      return false;
    }
    finish(w, std::move(req_), answers::Hold(client_, share_->exempt));
    return true;
  }

  // Runs on the I/O thread (handlers that never block) or a worker.
  void runHandler(std::unique_ptr<Request> req) {
    Request& r = *req;
    ResponseWriter w;
    answers::Hold held;
    {
      // Long operations of the handler can see whether the client is
      // still there, and whom they serve.
      RequestContext ctx;
      ctx.clientFd = sock_.native_handle();
      ctx.address = client_;
      RequestContextScope context(ctx);
      // The JSON trees the handler reads share the process's allowance
      // until it returns.
      json::RequestScope trees(client_, share_->exempt);
      // The memory its answer holds is counted from here until it is sent.
      answers::Scope answer(client_, share_->exempt);
      bool outOfMemory = false;
      bool busy = false;
      try {
        srv_.handler(w, r);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      } catch (const ServerBusy& e) {
        busy = true;
        tv::log::info("http: busy serving {} {}: {}", r.method, r.path, e.what());
      } catch (const std::exception& e) {
        tv::log::info("http: panic serving {}: {}", remote_, e.what());
        w = ResponseWriter();
        error(w, "500 Internal Server Error", 500);
      } catch (...) {
        tv::log::info("http: panic serving {}: unknown exception", remote_);
        w = ResponseWriter();
        error(w, "500 Internal Server Error", 500);
      }
      // The handler answered a body the allowance could not hold as it
      // could (as bad input); the client is told the truth instead.
      if (trees.refused()) {
        w = ResponseWriter();
        w.header().set("Content-Type", "application/json");
        w.header().set("Retry-After", "1");
        w.writeHeader(503);
        w.write(json::encodeReply(
            Value::object({{"success", false},
                           {"message", "The server is busy reading other requests. Please try again shortly."}})));
      }
      // Memory ran out while the handler built its answer: the server is
      // busy, the request is not at fault.
      if (outOfMemory) {
        tv::log::info("http: out of memory serving {} {}; answered busy", r.method, r.path);
        busy = true;
      }
      if (busy) {
        w = ResponseWriter();
        busyAnswer(w, r);
      }
      held = std::move(answer.hold());
      trimAfter_ = trees.tookShared() || outOfMemory;
    }
    finish(w, std::move(req), std::move(held));
  }

  void finish(ResponseWriter& w, std::unique_ptr<Request> req, answers::Hold held) {
    try {
      buildResponse(w, *req);
      // What the answer holds stays counted until it is sent (a shared
      // body belongs to whoever keeps it); an answer the allowance cannot
      // hold is dropped now for a busy one.
      answerHold_ = std::move(held);
      if (!answerHold_.cover(heldBytes())) {
        ResponseWriter busy;
        busyAnswer(busy, *req);
        buildResponse(busy, *req);
        answerHold_.force(heldBytes());
      }
    } catch (...) {
      return closeNow();  // out of memory and the like: drop the connection
    }
    // The body (and any temporary file) goes with the request.
    req.reset();
    releaseBody();
    // Write from this thread: a small reply usually fits the socket buffer at
    // once, which saves a hand-over to the I/O threads.
    writeDirect();
  }

  void buildResponse(ResponseWriter& w, const Request& r) {
    const bool head = r.method == "HEAD";
    int status = w.status();
    Header& h = w.header();
    // A shared body is sent from its buffer as it is; a buffered one moves.
    shared_ = w.sharedBody();
    if (shared_) body_.clear();
    else body_ = std::move(w.mutableBody());
    stream_.reset();
    source_ = w.takeSource();
    sourceLeft_ = source_ ? source_->length() : 0;
    const bool bodyAllowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
    uint64_t fileLen = 0;
    if (source_ && !head && bodyAllowed && sourceLeft_ <= kInlineFile) {
      // Small enough to go out with the headers.
      bool ok = true;
      while (ok && sourceLeft_ > 0) ok = fillChunk(body_, static_cast<size_t>(sourceLeft_));
      source_.reset();
      if (!ok) {
        w = ResponseWriter();
        error(w, "500 Internal Server Error", 500);
        return buildResponse(w, r);
      }
    }
    if (w.hasFileBody()) {
      body_.clear();
      shared_.reset();
      fileLen = w.fileLength();
      if (!head && bodyAllowed && fileLen > 0) {
        Fd fd;
        if (!url::hasControlByte(w.filePath())) fd.reset(::open(w.filePath().c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
          w = ResponseWriter();
          error(w, "500 Internal Server Error", 500);
          return buildResponse(w, r);
        }
        stream_.emplace();
        stream_->fd = std::move(fd);
        stream_->pieces = w.filePieces();
        stream_->trailer = w.fileTrailer();
        stream_->left = fileLen;
        if (fileLen <= kInlineFile) {
          bool ok = stream_->fill(body_, static_cast<size_t>(fileLen));
          stream_.reset();
          if (!ok) {
            w = ResponseWriter();
            error(w, "500 Internal Server Error", 500);
            return buildResponse(w, r);
          }
        }
      }
    }
    const uint64_t bodyLen = w.hasFileBody() ? fileLen : source_ ? sourceLeft_ : out().size();

    close_ = !keepAlive_ || srv_.stopping.load(std::memory_order_relaxed) ||
             str::asciiEqualFold(h.get("Connection"), "close");

    head_.clear();
    head_.reserve(256);
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(status);
    head_.push_back(' ');
    std::string_view text = statusText(status);
    if (text.empty()) {
      head_ += "status code ";
      head_ += std::to_string(status);
    } else {
      head_ += text;
    }
    head_ += "\r\n";
    bool haveDate = false, haveType = false;
    std::string handlerLength;
    for (const auto& [k, v] : h.fields()) {
      if (str::asciiEqualFold(k, "Content-Length")) {
        if (handlerLength.empty()) handlerLength = v;
        continue;
      }
      if (str::asciiEqualFold(k, "Transfer-Encoding") || str::asciiEqualFold(k, "Connection")) continue;
      if (str::asciiEqualFold(k, "Date")) haveDate = true;
      if (str::asciiEqualFold(k, "Content-Type")) haveType = true;
      head_ += k;
      head_ += ": ";
      head_ += v;
      head_ += "\r\n";
    }
    if (!haveDate) {
      head_ += "Date: ";
      head_ += currentDate();
      head_ += "\r\n";
    }
    if (!haveType && bodyAllowed && bodyLen > 0) {
      std::string sniff;
      if (stream_) {
        sniff.resize(512);
        const FilePiece& p = stream_->pieces.front();
        ssize_t n =
            ::pread(stream_->fd.get(), sniff.data(), std::min<uint64_t>(512, p.length), static_cast<off_t>(p.offset));
        sniff.resize(n > 0 ? static_cast<size_t>(n) : 0);
      }
      head_ += "Content-Type: ";
      head_ += source_ ? std::string("application/octet-stream")
                       : detectContentType(stream_ ? std::string_view(sniff) : out().substr(0, 512));
      head_ += "\r\n";
    }
    if (bodyAllowed) {
      if (head) {
        if (!handlerLength.empty()) {
          head_ += "Content-Length: " + handlerLength + "\r\n";
        } else if (bodyLen > 0) {
          head_ += "Content-Length: " + std::to_string(bodyLen) + "\r\n";
        }
      } else {
        head_ += "Content-Length: " + std::to_string(bodyLen) + "\r\n";
      }
    }
    if (close_) {
      head_ += "Connection: close\r\n";
    } else if (http10_) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
    if (head || !bodyAllowed) {
      body_.clear();
      shared_.reset();
      stream_.reset();
      source_.reset();
    }
  }

  // The send floor (see SendFloor), from the answer's first write until its
  // last byte is taken; the sweep checks it (checkFloor) and cuts off a
  // client below it, and the answer's memory goes back to the allowance.
  // Taken is what the client's side acknowledged: the bytes written less
  // those the kernel still holds. The kernel accepts a good part of an
  // answer at once and wakes the writer only once most of it is sent, which
  // for a slow reader can take longer than the floor's looks, so counting
  // writes would cut off readers well above the floor.
  void startSend() {
    deadline_.store(0, std::memory_order_relaxed);
    const int64_t now = nowNs();
    std::lock_guard lock(closeMu_);
    floorOwed_ = true;
    floorBase_ = wrote_.load(std::memory_order_relaxed);
    floorWritten_ = false;
    floor_.start(now);
  }
  // Every byte of the answer is with the kernel: the floor holds until the
  // client has taken them.
  void answerWritten() {
    std::lock_guard lock(closeMu_);
    floorWritten_ = true;
  }

  // The answer's bytes the kernel still holds (not sent, or sent and not
  // acknowledged), the end-of-stream mark left out; nullopt when it cannot
  // tell. Under closeMu_, with the socket open.
  std::optional<uint64_t> unackedLocked() {
    int queued = 0;
    if (::ioctl(sock_.native_handle(), TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    if (queued == 0) return 0;
    // A connection the peer reset holds nothing, whatever the count says.
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && len >= 1 &&
        info.tcpi_state == TCP_CLOSE)
      return 0;
    uint64_t q = static_cast<uint64_t>(queued);
    if (shutWrite_ && q > 0) --q;  // the FIN takes a place in the count
    return q;
  }

  enum class Owed { Nothing, Taking, Below };
  // The send floor's check, by the sweep: Nothing when no answer is owed
  // (none under way, or all of it taken), Taking while the client keeps
  // up, Below when it fell under the floor (or a settling session was cut
  // off at the connection cap). A client that holds nothing the server gave
  // it waits on the server and is never cut off. settling: the session
  // waits for the sweep to close it.
  Owed checkFloor(int64_t now, bool& settling) {
    std::lock_guard lock(closeMu_);
    settling = settling_ && !closed_;
    if (settling && reset_) return Owed::Below;
    if (closed_ || !floorOwed_) return Owed::Nothing;
    if (!floor_.due(now)) return Owed::Taking;
    const uint64_t wrote = wrote_.load(std::memory_order_relaxed);
    const std::optional<uint64_t> held = unackedLocked();
    // A write between the two readings: ask again on the next pass.
    if (!held || wrote != wrote_.load(std::memory_order_relaxed)) return Owed::Taking;
    if (*held == 0 && floorWritten_) {
      floorOwed_ = false;
      return Owed::Nothing;
    }
    const uint64_t done = wrote - floorBase_;
    const uint64_t taken = done > *held ? done - *held : 0;
    return floor_.below(now, taken, *held) ? Owed::Below : Owed::Taking;
  }

  // A completion condition for async_write that counts every piece the
  // socket takes; base: the connection's bytes written before.
  auto progress(uint64_t base) {
    return [self = shared_from_this(), base](const error_code& ec, size_t n) -> size_t {
      self->wrote_.store(base + n, std::memory_order_relaxed);
      if (ec) return 0;
      return 64 << 10;
    };
  }
  void written(uint64_t base, size_t n) { wrote_.store(base + n, std::memory_order_relaxed); }

  // The memory the built answer holds until it is sent: a buffered body's
  // bytes; for a body made while it is sent (from the values it keeps)
  // what the handler counted, or its length when it counted nothing.
  size_t heldBytes() const {
    const size_t counted = answerHold_.bytes();
    const size_t made = !source_ ? 0 : counted > 0 ? counted : static_cast<size_t>(sourceLeft_);
    return (shared_ ? 0 : body_.capacity()) + made;
  }

  // ---- writing ----------------------------------------------------------------

  void writeDirect() {
    startSend();
    const std::string_view body = out();
    size_t total = head_.size() + body.size();
    size_t sent = 0;
    while (sent < total) {
      iovec iov[2];
      int n = 0;
      if (sent < head_.size()) {
        iov[n++] = {head_.data() + sent, head_.size() - sent};
        if (!body.empty()) iov[n++] = {const_cast<char*>(body.data()), body.size()};
      } else {
        iov[n++] = {const_cast<char*>(body.data()) + (sent - head_.size()), total - sent};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(n);
      ssize_t k = ::sendmsg(sock_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return closeNow();
      }
      sent += static_cast<size_t>(k);
      wrote_.fetch_add(static_cast<uint64_t>(k), std::memory_order_relaxed);
    }
    if (sent < total) return doWrite(sent);
    if (streaming()) return writeFileChunk();
    afterWrite();
  }

  // Writes head_ and body_ from offset `from` on.
  void doWrite(size_t from = 0) {
    const std::string_view body = out();
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(body.data(), body.size())};
    if (from < head_.size()) {
      bufs[0] = asio::buffer(head_.data() + from, head_.size() - from);
    } else {
      bufs[0] = asio::const_buffer();
      bufs[1] = asio::buffer(body.data() + (from - head_.size()), body.size() - (from - head_.size()));
    }
    const uint64_t base = wrote_.load(std::memory_order_relaxed);
    asio::async_write(sock_, bufs, progress(base), [self = shared_from_this(), base](error_code ec, size_t n) {
      self->written(base, n);
      if (ec) return self->closeNow();
      if (self->streaming()) return self->nextFileChunk();
      self->afterWrite();
    });
  }

  // The streamed body: a file's pieces or a made body.
  bool streaming() const { return stream_.has_value() || source_ != nullptr; }
  uint64_t leftToSend() const { return stream_ ? stream_->left : sourceLeft_; }
  bool fillChunk(std::string& out, size_t max) {
    if (stream_) return stream_->fill(out, max);
    if (!source_) return false;
    const size_t before = out.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, sourceLeft_));
    if (want == 0) return true;
    source_->fill(out, want);
    const size_t n = out.size() - before;
    // A source that stops short or runs over cannot complete the reply.
    if (n == 0 || n > want) return false;
    sourceLeft_ -= n;
    return true;
  }

  void writeFileChunk() {
    chunk_.clear();
    if (!fillChunk(chunk_, kFileChunk)) return closeNow();
    const uint64_t base = wrote_.load(std::memory_order_relaxed);
    asio::async_write(sock_, asio::buffer(chunk_), progress(base),
                      [self = shared_from_this(), base](error_code ec, size_t n) {
                        self->written(base, n);
                        if (ec) return self->closeNow();
                        if (self->leftToSend() > 0) return self->nextFileChunk();
                        self->afterWrite();
                      });
  }

  // A route that may block reads the rest of its file on a worker, keeping
  // slow disk reads off the I/O thread; one that never blocks (static files)
  // reads it here, so it never waits behind workers held by slow handlers.
  void nextFileChunk() {
    if (!policy_.mayBlock) return writeFileChunk();
    asio::post(*srv_.workers, [self = shared_from_this()] { self->writeFileChunk(); });
  }

  void afterWrite() {
    answerWritten();
    stream_.reset();
    source_.reset();
    shared_.reset();
    // Keep small buffers for the next request, free large ones.
    if (body_.capacity() > (1 << 20)) std::string().swap(body_);
    else body_.clear();
    if (chunk_.capacity() > 0) std::string().swap(chunk_);
    // The answer is out: its memory is free for the next ones.
    if (std::exchange(trimAfter_, false) || answerHold_.bytes() > kTrimAfterBytes) srv_.trimSoon();
    answerHold_.release();
    if (close_) return lingerClose();
    doRead();
  }

  // ---- closing ----------------------------------------------------------------

  void releaseBody() {
    if (reserved_ > 0) srv_.bodies.give(client_, std::exchange(reserved_, 0));
  }

  // The body's memory comes out of the server's allowance and the client's
  // share of it, as the bytes arrive.
  struct Budget final : wire::MemoryBudget {
    explicit Budget(Session& s) : s_(s) {}
    bool take(size_t n) override {
      if (!s_.srv_.bodies.take(s_.client_, s_.share_->exempt, n)) return false;
      s_.reserved_ += n;
      return true;
    }
    void give(size_t n) override {
      n = std::min(n, s_.reserved_);
      s_.reserved_ -= n;
      s_.srv_.bodies.give(s_.client_, n);
    }
    Session& s_;
  };

  // A body over the route's limit (or one part over its part limit): the
  // route's own reply when it has one, else plain text; then closed.
  void tooLarge(size_t limit, bool part = false) {
    if (!policy_.tooLarge || !req_) return replyAndClose(413);
    parser_.reset();
    releaseBody();
    ResponseWriter w;
    keepAlive_ = false;
    try {
      w.writeHeader(413);
      policy_.tooLarge(w, *req_, limit, part);
      buildResponse(w, *req_);
    } catch (...) {
      return replyAndClose(413);
    }
    req_.reset();
    close_ = true;
    startSend();
    doWrite();
  }

  // The server's busy answer before the body is read (the session could not
  // be looked up), then closed: the unread body ends the connection.
  void busyAndClose() {
    parser_.reset();
    releaseBody();
    ResponseWriter w;
    keepAlive_ = false;
    try {
      busyAnswer(w, *req_);
      buildResponse(w, *req_);
    } catch (...) {
      return replyAndClose(503, "Retry-After: 1\r\n");
    }
    req_.reset();
    close_ = true;
    startSend();
    doWrite();
  }

  void replyAndClose(int status, std::string_view extraHeaders = {}) {
    parser_.reset();
    req_.reset();
    releaseBody();
    head_ = plainReply(status, extraHeaders);
    body_.clear();
    shared_.reset();
    stream_.reset();
    source_.reset();
    answerHold_.release();
    close_ = true;
    startSend();
    doWrite();
  }

  // Shuts down the sending side, then drains what the client still sends for
  // a moment, so the reply is not lost to a reset.
  void lingerClose() {
    bool failed = false;
    {
      std::lock_guard lock(closeMu_);
      if (closed_) return;
      shutWrite_ = true;
      failed = ::shutdown(sock_.native_handle(), SHUT_WR) != 0;
      if (failed) reset_ = true;
    }
    if (failed) return closeNow();
    setDeadline(2);
    drain(0);
  }

  void drain(size_t total) {
    if (total > (1 << 20)) return closeNow();
    buf_.consume(buf_.size());
    sock_.async_read_some(buf_.prepare(16384), [self = shared_from_this(), total](error_code ec, size_t n) {
      if (ec || n == 0) return self->closeNow();
      self->buf_.commit(n);
      self->drain(total + n);
    });
  }

  // Closes the connection: with a reset when it was cut off, so nothing of
  // it stays queued in the kernel. An orderly close while the kernel still
  // holds some of the answer only ends the sending side: the session
  // settles, counted against its client, until the client has taken the
  // rest or falls below the send floor (the sweep then closes it).
  void closeNow() {
    deadline_.store(0, std::memory_order_relaxed);
    bool wait = false;
    {
      std::lock_guard lock(closeMu_);
      if (closed_ || settling_) return;
      if (!reset_ && floorOwed_ && !srv_.stopping.load(std::memory_order_relaxed)) {
        const std::optional<uint64_t> held = unackedLocked();
        wait = held && *held > 0;
      }
      if (wait) {
        if (!shutWrite_) ::shutdown(sock_.native_handle(), SHUT_WR);
        shutWrite_ = true;
        settling_ = true;
        phase_.store(Phase::Busy, std::memory_order_relaxed);
      } else {
        closeLocked();
      }
    }
    if (wait) srv_.settle(shared_from_this());
  }

  // The sweep's close of a settling session: in order once its answer is
  // taken, with a reset when the floor cut it off.
  void closeSettled(bool reset) {
    std::lock_guard lock(closeMu_);
    if (closed_) return;
    if (reset) reset_ = true;
    closeLocked();
  }

  void closeLocked() {
    closed_ = true;
    error_code ec;
    if (reset_) {
      // A zero linger time: close drops what is queued and sends a reset.
      sock_.set_option(asio::socket_base::linger(true, 0), ec);
    } else {
      sock_.shutdown(tcp::socket::shutdown_both, ec);
    }
    sock_.close(ec);
  }

  void setDeadline(int seconds) {
    deadline_.store(nowNs() + int64_t(seconds) * 1'000'000'000, std::memory_order_relaxed);
  }

  tcp::socket sock_;
  std::atomic<int64_t> deadline_{0};  // steady-clock ns; 0: none
  std::atomic<Phase> phase_{Phase::Header};
  std::atomic<int64_t> phaseSince_{nowNs()};  // steady-clock ns
  std::atomic<bool> kicked_{false};
  // The bytes handed to the kernel on this connection (every answer and
  // interim reply), for the send floor.
  std::atomic<uint64_t> wrote_{0};
  // Under closeMu_: the connection's closing, and the send floor's account
  // of the answer under way (see checkFloor).
  std::mutex closeMu_;
  bool closed_ = false;
  bool reset_ = false;         // close with a reset: the connection was cut off
  bool shutWrite_ = false;     // the sending side is shut down (a FIN queued)
  bool settling_ = false;      // closed in order; waits for its answer to be taken
  bool floorOwed_ = false;     // an answer is under way and not all taken
  uint64_t floorBase_ = 0;     // wrote_ when it began
  bool floorWritten_ = false;  // all of it is with the kernel
  SendFloor floor_;
  Core& srv_;
  std::string client_;
  std::shared_ptr<ClientShare> share_;
  Budget budget_;
  size_t limit_ = 0;       // the body limit of the request being read
  int64_t bodyStart_ = 0;  // steady-clock ns
  size_t bodyRead_ = 0;
  beast::flat_buffer buf_;
  std::optional<Parser> parser_;
  std::unique_ptr<Request> req_;
  RoutePolicy policy_;
  size_t reserved_ = 0;  // bytes of the body budget held by this request
  std::string remote_;
  bool first_ = true;
  bool keepAlive_ = false;
  bool http10_ = false;
  bool close_ = false;
  std::string head_, body_, chunk_;
  // The body when the handler gave a shared buffer (body_ is then empty).
  std::shared_ptr<const std::string> shared_;
  std::string_view out() const { return shared_ ? std::string_view(*shared_) : std::string_view(body_); }
  std::optional<FileStream> stream_;
  // A made body on its way out, and its bytes still to send.
  std::unique_ptr<BodySource> source_;
  uint64_t sourceLeft_ = 0;
  // The allowance held by the answer being sent.
  answers::Hold answerHold_;
  bool trimAfter_ = false;  // the request held much memory: trim once it is sent
};

// Splits "host:port" / "[v6]:port"; false when malformed.
bool splitHostPort(std::string_view addr, std::string& host, std::string& port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = addr.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    if (h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  }
  host.assign(h);
  port.assign(addr.substr(colon + 1));
  if (port.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return port.size() <= 5 && std::stoul(port) <= 65535;
}

void Core::sweep() {
  sweepTimer.expires_after(std::chrono::milliseconds(250));
  sweepTimer.async_wait([this](error_code ec) {
    if (ec || stopping) return;
    int64_t now = nowNs();
    // Settled sessions go once the lock is released (they take it to go).
    std::vector<std::shared_ptr<Session>> done;
    {
      std::lock_guard lock(sessionsMu);
      for (Session* sp : sessions) {
        if (!sp->expireIfDue(now)) continue;
        auto it = settling.find(sp);
        if (it == settling.end()) continue;
        done.push_back(std::move(it->second));
        settling.erase(it);
      }
    }
    done.clear();
    sweep();
  });
}

// Closes the connection that costs least to lose: one still sending its
// headers, then one sending its body, then an idle keep-alive one, the
// longest in that state first. Busy ones (a handler or a reply under way)
// are never closed. False when there is none.
bool Core::closeOne() {
  Session* victim = nullptr;
  Phase best = Phase::Busy;
  int64_t oldest = 0;
  for (Session* sp : sessions) {
    int64_t since = 0;
    Phase p = sp->phase(since);
    if (p == Phase::Busy) continue;
    if (victim == nullptr || p < best || (p == best && since < oldest)) {
      victim = sp;
      best = p;
      oldest = since;
    }
  }
  if (!victim) return false;
  victim->kick(true);
  return true;
}

void Core::settle(std::shared_ptr<Session> s) {
  std::lock_guard lock(sessionsMu);
  Session* key = s.get();
  settling.emplace(key, std::move(s));
}

void Core::admit(tcp::socket socket) {
  error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  const std::string ip = clientIP(ep);
  std::string key = clientShareKey(ip);
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(sessionsMu);
    std::shared_ptr<ClientShare>& share = perClient[key];
    if (!share) {
      share = std::make_shared<ClientShare>();
      share->exempt = opts.perClientCapExempt && opts.perClientCapExempt(ip);
    }
    bool ok = share->exempt || share->connections < maxPerClient;
    // At the cap a connection that has not finished its request, or else an
    // idle keep-alive one, makes room; it closes on its own thread, so the
    // count may pass the cap by the few being closed.
    if (ok && sessions.size() >= maxConnections) ok = closeOne();
    if (!ok) {
      if (share->connections == 0) perClient.erase(key);
    } else {
      ++share->connections;
      session = std::make_shared<Session>(std::move(socket), *this, key, share);
      sessions.insert(session.get());
    }
  }
  if (!session) {
    // Refused: a short answer if the socket takes it at once, then closed.
    static const std::string kBusy = plainReply(503, "Retry-After: 1\r\n");
    (void)::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    socket.close(ec);
    return;
  }
  session->start();
}

void Core::doAccept() {
  // Accepted sockets use their context's plain executor: sessions run freely.
  acceptor.async_accept(connectionContext(), [this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors and the like: the pending connections stay in
      // the backlog; wait, longer each time, and log once per back-off.
      if (acceptBackoffMs == 0) {
        acceptBackoffMs = 5;
        tv::log::info("http: accept: {}; backing off", ec.message());
      } else {
        acceptBackoffMs = std::min(acceptBackoffMs * 2, 1000);
      }
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
        std::lock_guard lock(sessionsMu);
        closeOne();
      }
      acceptRetry.expires_after(std::chrono::milliseconds(acceptBackoffMs));
      acceptRetry.async_wait([this](error_code e) {
        if (!e && !stopping) doAccept();
      });
      return;
    }
    if (acceptBackoffMs != 0) {
      acceptBackoffMs = 0;
      tv::log::info("http: accept: accepting again");
    }
    admit(std::move(socket));
    doAccept();
  });
}

}  // namespace

std::string clientShareKey(std::string_view ip) {
  error_code ec;
  auto addr = asio::ip::make_address(std::string(ip), ec);
  if (ec) return std::string(ip);
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  if (addr.is_v4()) return addr.to_string();
  auto bytes = addr.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::make_address_v6(bytes).to_string() + "/64";
}

size_t connectionCapForDescriptors(size_t soft) {
  // A reserve for files, database connections and the listener that
  // connections never take; each connection may hold a second descriptor
  // (a body's temporary file, a file being sent).
  size_t reserve = 64 + soft / 8;
  if (soft <= 2 * reserve + 16) return std::max<size_t>(soft / 4, 4);
  return std::min<size_t>((soft - reserve) / 2, 1 << 20);
}

namespace {

size_t defaultMaxConnections() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16384;
  return connectionCapForDescriptors(static_cast<size_t>(rl.rlim_cur));
}

}  // namespace

struct Server::Impl : Core {};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { stop(); }

Error Server::start(const ServerOptions& opts, Handler handler) {
  Impl& s = *impl_;
  if (s.started) return Error::make("http: server already started");
  s.opts = opts;
#ifdef TOLVEX_TEST_HOOKS
  // A test build takes a shorter send floor window (its silence and grace
  // time) from TOLVEX_TEST_SEND_FLOOR_SECONDS and logs it, so a black-box
  // test of cut-off clients need not wait the full window.
  if (const char* v = std::getenv("TOLVEX_TEST_SEND_FLOOR_SECONDS")) {
    long n = std::strtol(v, nullptr, 10);
    if (n > 0 && n <= 3600) {
      s.opts.sendSilenceSeconds = s.opts.sendGraceSeconds = static_cast<int>(n);
      tv::log::info("[test] send floor window {} s", n);
    }
  }
#endif
  s.handler = std::move(handler);
  s.maxConnections = opts.maxConnections ? opts.maxConnections : defaultMaxConnections();
  s.maxPerClient =
      opts.maxConnectionsPerClient ? opts.maxConnectionsPerClient : std::clamp<size_t>(s.maxConnections / 16, 8, 256);
  s.bodies.setLimit(opts.bodyBudgetBytes, opts.maxBodyBytesPerClient);
  std::string host, port;
  if (!splitHostPort(opts.address, host, port)) {
    return errorf("listen tcp {}: address {}: missing port in address", opts.address, opts.address);
  }
  error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(std::stoul(port)));
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(s.ioc);
      auto results = resolver.resolve(host, port, ec);
      if (ec || results.empty()) {
        return errorf("listen tcp {}: lookup {}: {}", opts.address, host, ec ? ec.message() : "no such host");
      }
      ep = results.begin()->endpoint();
    } else {
      ep = tcp::endpoint(addr, static_cast<unsigned short>(std::stoul(port)));
    }
  }
  s.acceptor.open(ep.protocol(), ec);
  if (!ec) {
    setCloexec(s.acceptor.native_handle());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ep.address().is_v6() && host.empty()) {
      // An empty host listens on IPv4 and IPv6 alike.
      error_code ignore;
      s.acceptor.set_option(asio::ip::v6_only(false), ignore);
    }
  }
  if (!ec) s.acceptor.bind(ep, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec && host.empty() && ep.address().is_v6()) {
    // No IPv6 on this machine: fall back to IPv4 only.
    error_code e2;
    s.acceptor.close(e2);
    ep = tcp::endpoint(tcp::v4(), ep.port());
    ec.clear();
    s.acceptor.open(ep.protocol(), ec);
    if (!ec) {
      setCloexec(s.acceptor.native_handle());
      s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) s.acceptor.bind(ep, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    error_code e2;
    s.acceptor.close(e2);
    return errorf("listen tcp {}: bind: {}", opts.address, ec.message());
  }
  s.port = s.acceptor.local_endpoint(ec).port();
  s.started = true;

  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t workers = opts.workerThreads ? opts.workerThreads : std::max<size_t>(32, 4 * cores);
  s.workers = std::make_unique<asio::thread_pool>(workers);
  asio::post(s.control, [&s] {
    s.doAccept();
    s.sweep();
  });
  size_t io = opts.ioThreads ? opts.ioThreads : std::clamp<size_t>(cores / 2, 1, 4);
  for (size_t i = 1; i < io; ++i) s.moreIoc.push_back(std::make_unique<asio::io_context>(1));
  s.keepRunning.push_back(asio::make_work_guard(s.ioc));
  for (auto& c : s.moreIoc) s.keepRunning.push_back(asio::make_work_guard(*c));
  for (size_t i = 0; i < io; ++i) {
    asio::io_context& ctx = i == 0 ? s.ioc : *s.moreIoc[i - 1];
    s.ioThreads.emplace_back([&ctx] {
      for (;;) {
        try {
          ctx.run();
          return;
        } catch (const std::exception& e) {
          tv::log::info("http: io thread: {}", e.what());
        }
      }
    });
  }
  if (opts.onListening) opts.onListening(s.port);
  return {};
}

unsigned short Server::port() const { return impl_->port; }

void Server::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped || !impl_->started; });
}

void Server::stop() {
  Impl& s = *impl_;
  if (!s.started || s.stopping.exchange(true)) return;
  asio::post(s.control, [&s] {
    error_code ec;
    s.acceptor.close(ec);
    s.acceptRetry.cancel();
    s.sweepTimer.cancel();
  });
  // Let running handlers finish, then stop the I/O.
  s.workers->join();
  s.keepRunning.clear();
  s.ioc.stop();
  for (auto& c : s.moreIoc) c->stop();
  for (auto& t : s.ioThreads) t.join();
  s.ioThreads.clear();
  // Settling sessions close as they go.
  std::unordered_map<Session*, std::shared_ptr<Session>> settled;
  {
    std::lock_guard lock(s.sessionsMu);
    settled.swap(s.settling);
  }
  settled.clear();
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

}  // namespace tv::http
