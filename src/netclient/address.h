// Address rules of outbound requests: which IP addresses are special
// (loopback, private, link-local, unspecified) and the resolution of a host
// name into the addresses a pinned connection may use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::net {

// True for loopback, private, link-local unicast and multicast, unspecified
// and every 169.254.x.x address (also IPv4-mapped); true when ip is not an
// address at all.
bool ipIsPrivateOrSpecial(std::string_view ip);
// True only for a public unicast address: not special as above, and not
// multicast (224/4, ff00::/8), reserved (240/4, broadcast), "this network"
// (0/8), shared (100.64/10), benchmarking, documentation or the other IANA
// special-purpose blocks. False when ip is not an address.
bool ipIsPublicUnicast(std::string_view ip);
// True when text is an IPv4 or IPv6 literal (no brackets).
bool isIPLiteral(std::string_view text);
// All addresses of a host (a literal gives itself). An empty answer is an error.
Result<std::vector<std::string>> resolveHost(const std::string& host);
// True when outbound downloads may reach loopback (a test build switch).
bool loopbackAllowedForTests();

}  // namespace tv::net
