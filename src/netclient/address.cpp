#include "netclient/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace tv::net {

namespace {

// Expects the four bytes in network order, first octet first.
bool v4Special(const uint8_t* b) {
  if (b[0] == 127 || b[0] == 10) return true;
  // The mask keeps the upper four bits of the second octet, so 172.16 to 172.31 match: 20 & 0xF0
  // is 16, while 32 & 0xF0 is 32.
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  // Covers only 224.0.0.x; the rest of multicast is turned down in v4Public.
  if (b[0] == 224 && b[1] == 0 && b[2] == 0) return true;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  return false;
}

// Public unicast IPv4: none of the IANA special-purpose blocks.
bool v4Public(const uint8_t* b) {
  if (v4Special(b)) return false;
  if (b[0] == 0) return false;                                             // 0/8
  if (b[0] >= 224) return false;                                           // multicast, reserved, broadcast
  // The top two bits must be 01, which spans 100.64 to 100.127.
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;                    // 100.64/10
  if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;  // 192.0.0/24, 192.0.2/24
  if (b[0] == 192 && b[1] == 88 && b[2] == 99) return false;               // 6to4 relay
  if (b[0] == 198 && (b[1] & 0xFE) == 18) return false;                    // 198.18/15
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;              // documentation
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;               // documentation
  return true;
}

}  // namespace

bool ipIsPublicUnicast(std::string_view ip) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(ip);
  in_addr a4;
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return v4Public(reinterpret_cast<const uint8_t*>(&a4));
  in6_addr a6;
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return false;
  if (ipIsPrivateOrSpecial(s)) return false;
  const uint8_t* b = a6.s6_addr;
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return v4Public(b + 12);
  if (b[0] == 0xFF) return false;                                                  // multicast
  if ((b[0] & 0xE0) != 0x20) return false;                                         // only 2000::/3 is global unicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  if (b[0] == 0x20 && b[1] == 0x01 && (b[2] & 0xFE) == 0) return false;            // 2001::/23 special
  if (b[0] == 0x20 && b[1] == 0x02) return false;                                  // 6to4 embeds any IPv4
  return true;
}

// Accepts only the full forms inet_pton knows; a short form such as "127.1" is not a literal and
// goes to the resolver in resolveHost.
bool isIPLiteral(std::string_view text) {
  std::string s(text);
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

bool ipIsPrivateOrSpecial(std::string_view ip) {
  std::string s(ip);
  in_addr a4;
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return v4Special(reinterpret_cast<const uint8_t*>(&a4));
  in6_addr a6;
  // Text that is no address counts as special, just as ipIsPublicUnicast denies it is public.
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return true;
  const uint8_t* b = a6.s6_addr;
  static const uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 16) == 0) return true;                // ::
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return true;  // ::1
  if ((b[0] & 0xFE) == 0xFC) return true;                        // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;        // fe80::/10
  if (b[0] == 0xFF && b[1] == 0x02) return true;                 // ff02::/16
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return v4Special(b + 12);
  return false;
}

// A literal comes back exactly as written, without a lookup. Otherwise the result is the
// resolver's addresses in its order, each once, or an error when there are none.
Result<std::vector<std::string>> resolveHost(const std::string& host) {
  Result<std::vector<std::string>> out;
  if (isIPLiteral(host)) {
    out.value.push_back(host);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    out.err = errorf("lookup {}: {}", host, gai_strerror(rc));
    return out;
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = p->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    if (inet_ntop(p->ai_family, src, buf, sizeof buf)) {
      std::string a = buf;
      bool seen = false;
      for (auto& x : out.value) seen = seen || x == a;
      if (!seen) out.value.push_back(a);
    }
  }
  freeaddrinfo(res);
  if (out.value.empty()) out.err = errorf("lookup {}: no addresses", host);
  return out;
}

// Decided at compile time, so nothing at run time changes the answer.
bool loopbackAllowedForTests() {
#ifdef TOLVEX_TEST_OUTBOUND_LOOPBACK
  return true;
#else
  return false;
#endif
}

}  // namespace tv::net
