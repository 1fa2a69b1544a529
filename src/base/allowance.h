// A bound on memory that many requests hold at once: one total for the
// process and, of it, a share per client (an IPv4 address or an IPv6 /64),
// a quarter of the total unless set. The request bodies, the parsed JSON
// trees and the answers in flight each have one.
//
// Memory is taken as it is about to be held and given back when it is
// freed. A client that passes its share, or a take that would pass the
// total, is refused (nothing is taken) and the caller answers "busy". A
// trusted proxy carries many clients over one address: its takes count
// for the total only (exempt), as do takes with an empty client key (no
// client known: tools, tests).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tv {

class Allowance {
 public:
  // perClient 0: a quarter of limit.
  explicit Allowance(size_t limit, size_t perClient = 0) : limit_(limit), perClient_(perClient) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Takes n bytes for client; false, with nothing taken, when they would
  // pass the total or (not exempt) the client's share.
  bool take(const std::string& client, bool exempt, size_t n);
  // Takes n bytes whatever the bounds: memory already spent is counted, so
  // that the takes after it are refused until it is given back.
  void force(const std::string& client, size_t n);
  // Gives back n bytes the client took (at most what it holds).
  void give(const std::string& client, size_t n);

  size_t inUse() const;
  // What the client holds now.
  size_t heldBy(const std::string& client) const;
  size_t limit() const;
  size_t share() const;
  // New bounds (tests; takes already made keep what they took).
  void setLimit(size_t limit, size_t perClient = 0);

 private:
  size_t shareLocked() const { return perClient_ ? perClient_ : limit_ / 4; }
  mutable std::mutex mu_;
  size_t inUse_ = 0;
  size_t limit_;
  size_t perClient_;
  std::unordered_map<std::string, size_t> clients_;
};

}  // namespace tv
