/*
 * Parses proxy addresses and ranges and tests whether an address falls in one of them. Every
 * address becomes 16 bytes, IPv4 in its v4-mapped form, and every prefix length counts over those
 * 128 bits, so one comparison serves both families.
 */
#include "http/trusted_proxies.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/strings.h"

namespace tv::http {

namespace {
constexpr size_t kMaxAddressText = 64;
}  // namespace

std::optional<IPBytes> parseIP(std::string_view text) {
  if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
  char buf[kMaxAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  // inet_pton needs a terminated string, which a string_view does not promise.
  buf[text.size()] = '\0';
  IPBytes a{};
  in_addr v4;
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return a;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

bool isV4Mapped(const IPBytes& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

std::optional<TrustedProxies::Range> TrustedProxies::parseRange(std::string_view text) {
  text = str::trimSpace(text);
  size_t slash = text.find('/');
  std::string_view host = text.substr(0, slash);
  auto addr = parseIP(host);
  if (!addr) return std::nullopt;
  bool v4 = isV4Mapped(*addr) && host.find(':') == std::string_view::npos;
  int maxBits = v4 ? 32 : 128;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    std::string_view n = text.substr(slash + 1);
    // Three digits at most, so the sum below cannot overflow.
    if (n.empty() || n.size() > 3) return std::nullopt;
    bits = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return std::nullopt;
      bits = bits * 10 + (c - '0');
    }
    if (bits > maxBits) return std::nullopt;
  }
  return Range{*addr, v4 ? bits + 96 : bits};
}

TrustedProxies::TrustedProxies() {
  ranges_.push_back(*parseRange("127.0.0.0/8"));
  ranges_.push_back(*parseRange("::1/128"));
}

Result<TrustedProxies> TrustedProxies::parse(const std::vector<std::string>& cidrs) {
  Result<TrustedProxies> out;
  if (cidrs.empty()) return out;
  // The default constructor put loopback in; a list that is given replaces it.
  out.value.ranges_.clear();
  for (const auto& c : cidrs) {
    auto r = parseRange(c);
    if (!r) return {TrustedProxies(), errorf("invalid trusted proxy range: {}", c)};
    out.value.ranges_.push_back(*r);
  }
  return out;
}

bool TrustedProxies::contains(const IPBytes& a) const {
  for (const auto& r : ranges_) {
    int bits = r.bits;
    bool match = true;
    for (int i = 0; i < 16 && bits > 0 && match; ++i, bits -= 8) {
      uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
      match = (a[i] & mask) == (r.base[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

bool TrustedProxies::contains(std::string_view ip) const {
  auto a = parseIP(str::trimSpace(ip));
  return a && contains(*a);
}

}  // namespace tv::http
