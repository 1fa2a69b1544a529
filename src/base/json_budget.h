// The shared allowance of parsed-JSON tree memory (see json.h for the
// limits of one parse). A tree's cost is what it and the reader's pending
// values hold on the heap, the allocator's own bytes included.
//
// Parses made while a RequestScope is open on the thread (the server opens
// one around every handler, for the request's client) share one allowance
// of tree memory across the process, at most kTreeShareBytes of it per
// client (see base/allowance.h): past the first kUnsharedTreeBytes of its tree a parse takes what
// its tree costs from the allowance as the tree grows, and its tree keeps
// its part until the scope closes, when the request's trees are gone. A
// parse the allowance cannot cover fails (the server is busy, the text is
// not at fault) and the scope remembers it, so the server answers 503.
// Parses outside a scope (start-up, state files, background work) draw
// nothing from it, so a burst of requests never makes a stored file look
// unreadable to them.
#pragma once

#include <cstddef>
#include <string>

namespace tv::json {

inline constexpr size_t kSharedTreeBytes = size_t{64} << 20;
// A client's share of it: half, not the quarter of the other allowances,
// so that one client's share holds the tree of the largest document a save
// takes (16 MiB of text).
inline constexpr size_t kTreeShareBytes = kSharedTreeBytes / 2;
inline constexpr size_t kUnsharedTreeBytes = size_t{256} << 10;

class Guard;

class RequestScope {
 public:
  // The client's key (empty: the process's allowance only) and whether it
  // is a trusted proxy, which has no share of its own.
  explicit RequestScope(std::string client = {}, bool exempt = false);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  // A parse in this scope was refused for want of the shared allowance.
  bool refused() const { return refused_; }
  // A parse in this scope took from the shared allowance (its tree grew
  // past kUnsharedTreeBytes), whether it ended well or not.
  bool tookShared() const { return tookShared_; }

 private:
  friend class Guard;
  RequestScope* outer_;
  std::string client_;
  bool exempt_ = false;
  size_t held_ = 0;  // bytes of the allowance held by this scope's trees
  bool refused_ = false;
  bool tookShared_ = false;
};

// Bytes of the shared allowance in use now, and its size (settable for
// tests; parses already under way keep what they took).
size_t sharedTreeBytesInUse();
size_t sharedTreeLimit();
void setSharedTreeLimit(size_t bytes);

}  // namespace tv::json
