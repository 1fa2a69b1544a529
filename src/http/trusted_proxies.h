// Addresses and address ranges of the proxies whose forwarding headers are
// believed ("10.0.0.0/8", "::1", "192.0.2.7"). IPv4 addresses match their
// v4-mapped IPv6 forms too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::http {

// An address as 16 bytes (IPv4 as v4-mapped IPv6).
using IPBytes = std::array<uint8_t, 16>;

// Parses "192.0.2.1", "2001:db8::1" or "::ffff:192.0.2.1"; none otherwise.
std::optional<IPBytes> parseIP(std::string_view text);
bool isV4Mapped(const IPBytes& a);

class TrustedProxies {
 public:
  // Loopback only (127.0.0.0/8 and ::1).
  TrustedProxies();
  // Parses the list; an invalid entry fails the whole list (named in the
  // error). An empty list means loopback only.
  static Result<TrustedProxies> parse(const std::vector<std::string>& cidrs);
  // Trusts no address.
  static TrustedProxies none() {
    TrustedProxies t;
    t.ranges_.clear();
    return t;
  }
  bool contains(std::string_view ip) const;
  bool contains(const IPBytes& a) const;

 private:
  struct Range {
    IPBytes base{};
    int bits = 0;  // prefix length over the 128-bit form
  };
  static std::optional<Range> parseRange(std::string_view text);
  std::vector<Range> ranges_;
};

}  // namespace tv::http
