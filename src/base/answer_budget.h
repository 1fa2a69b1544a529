// The shared allowance of memory held by answers on their way out (see
// base/allowance.h; the request bodies and parsed JSON have theirs).
//
// An answer holds memory from the moment it is built (a document row and
// its HTML, a page) until its last byte is sent. The first
// kUnsharedAnswerBytes of an answer are free, so small answers never wait
// for the allowance; past them an answer takes all it holds beyond them
// from one allowance of the process, and at most a quarter of it per
// client (an IPv4 address or an IPv6 /64; a trusted proxy counts for the
// whole process only). A handler asks before it builds (answers::reserve,
// from the sizes it can know first: the row's lengths, the cache file's
// size, the text to convert) and answers "busy" when refused; the server
// then covers what the built answer really holds, answers busy in its
// place when the allowance cannot, and keeps it counted until it is sent.
// A body shared by many answers (a kept page or list) is held by whoever
// keeps it and costs its answers nothing.
#pragma once

#include <cstddef>
#include <string>

namespace tv::answers {

inline constexpr size_t kSharedAnswerBytes = size_t{256} << 20;
inline constexpr size_t kUnsharedAnswerBytes = size_t{64} << 10;

// One answer's part of the allowance; given back when destroyed.
class Hold {
 public:
  Hold() = default;
  // An answer to this client (its key); exempt: no per-client share.
  Hold(std::string client, bool exempt) : client_(std::move(client)), exempt_(exempt) {}
  ~Hold() { release(); }
  Hold(Hold&& o) noexcept;
  Hold& operator=(Hold&& o) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // Makes the hold cover `bytes` of answer memory in all (more or less than
  // now). False, with the hold unchanged, when growing it would pass the
  // process's allowance or the client's share.
  bool cover(size_t bytes);
  // The same, never refused: memory already spent is counted even past the
  // allowance, so that the answers after it wait.
  void force(size_t bytes);
  size_t bytes() const { return bytes_; }
  void release() { set(0, true); }

 private:
  bool set(size_t bytes, bool force);
  std::string client_;
  bool exempt_ = false;
  size_t bytes_ = 0;  // answer memory covered
  size_t taken_ = 0;  // of it, taken from the allowance
};

// The hold of the request this thread serves; the server opens one around
// every handler and keeps its hold until the answer is sent.
class Scope {
 public:
  Scope(std::string client, bool exempt);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  Hold& hold() { return hold_; }
  // A reservation in this scope was refused.
  bool refused() const { return refused_; }

 private:
  friend bool reserve(size_t bytes);
  friend void settle(size_t bytes);
  Scope* outer_;
  Hold hold_;
  bool refused_ = false;
};

// The answer of the request this thread serves will hold about `bytes` of
// memory in all: its hold grows to cover them (it never shrinks here).
// False when the allowance cannot: the handler answers busy. Always true
// outside a request (tools, tests, background work).
bool reserve(size_t bytes);
// The answer holds `bytes` now that it is built (more or less than was
// reserved), counted even past the allowance (the server covers what the
// answer it sends holds in the end). Nothing outside a request.
void settle(size_t bytes);

// Bytes of the allowance in use now, and its size (settable for tests;
// holds already taken keep what they took).
size_t bytesInUse();
size_t limit();
void setLimit(size_t bytes);

}  // namespace tv::answers
