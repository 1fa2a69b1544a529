#include "session/clientip.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"

namespace tv::session {

namespace {

// An address as 16 bytes (IPv4 as v4-mapped IPv6).
using Addr = std::array<uint8_t, 16>;

struct Range {
  Addr base{};
  int bits = 0;  // prefix length over the 128-bit form
};

// Forwarding header values longer than this are not looked at.
constexpr size_t kMaxForwardedHeader = 4096;
constexpr size_t kMaxAddressText = 64;

std::optional<Addr> parseAddr(std::string_view text) {
  if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
  char buf[kMaxAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Addr a{};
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

bool isV4Mapped(const Addr& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

bool inRange(const Addr& a, const Range& r) {
  int bits = r.bits;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (r.base[i] & mask)) return false;
  }
  return true;
}

std::optional<Range> parseRange(std::string_view text) {
  text = str::trimSpace(text);
  size_t slash = text.find('/');
  auto addr = parseAddr(text.substr(0, slash));
  if (!addr) return std::nullopt;
  bool v4 = isV4Mapped(*addr) && text.substr(0, slash).find(':') == std::string_view::npos;
  int maxBits = v4 ? 32 : 128;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    std::string_view n = text.substr(slash + 1);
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

using Ranges = std::vector<Range>;

std::shared_ptr<const Ranges> defaultRanges() {
  auto r = std::make_shared<Ranges>();
  r->push_back(*parseRange("127.0.0.0/8"));
  r->push_back(*parseRange("::1/128"));
  return r;
}

std::mutex gRangesMu;
std::shared_ptr<const Ranges> gRanges = defaultRanges();

// The configuration whose server.trusted_proxies the ranges were last taken
// from (held, so a new configuration can never reuse its address).
core::ConfigPtr gRangesSource;

Error parseRanges(const std::vector<std::string>& cidrs, std::shared_ptr<Ranges>& out);

// Follows server.trusted_proxies: when a configuration other than the one
// last applied is current, its list becomes the ranges (empty: loopback
// only; an invalid list is logged and leaves loopback only).
void followConfiguration(std::unique_lock<std::mutex>& lk) {
  core::ConfigPtr cfg = core::GetConfig();
  if (!cfg || cfg == gRangesSource) return;
  gRangesSource = cfg;
  if (cfg->server.trusted_proxies.empty()) {
    gRanges = defaultRanges();
    return;
  }
  std::shared_ptr<Ranges> next;
  if (Error e = parseRanges(cfg->server.trusted_proxies, next); !e.ok()) {
    log::info("server.trusted_proxies ignored, trusting loopback only: {}", e.message());
    gRanges = defaultRanges();
    return;
  }
  gRanges = std::move(next);
}

std::shared_ptr<const Ranges> currentRanges() {
  std::unique_lock lk(gRangesMu);
  followConfiguration(lk);
  return gRanges;
}

bool trusted(const Addr& a, const Ranges& ranges) {
  for (const auto& r : ranges) {
    if (inRange(a, r)) return true;
  }
  return false;
}

std::atomic<bool> gProxyWarned{false};

// The header's first value, trimmed, or "" when it is too long to be honest.
std::string_view boundedHeader(const std::string& v) {
  if (v.size() > kMaxForwardedHeader) return {};
  return str::trimSpace(v);
}

// A single-address header (X-Real-IP, CF-Connecting-IP): a valid address that
// is neither local nor a trusted proxy.
std::optional<std::string> singleAddressHeader(const http::Request& r, std::string_view name,
                                               const Ranges& ranges) {
  std::string raw = r.header.get(name);
  std::string_view v = boundedHeader(raw);
  if (v.empty() || isLocalIP(v)) return std::nullopt;
  auto a = parseAddr(v);
  if (!a || trusted(*a, ranges)) return std::nullopt;
  return std::string(v);
}

// The client of an X-Forwarded-For chain appended to by trusted proxies: the
// right-most valid entry that is not a trusted proxy. When every entry is a
// trusted proxy, the left-most one. None when the header is empty or the walk
// meets an entry that is no address.
std::optional<std::string> forwardedFor(const http::Request& r, const Ranges& ranges) {
  std::string raw = r.header.get("X-Forwarded-For");
  std::string_view v = boundedHeader(raw);
  if (v.empty()) return std::nullopt;
  std::vector<std::string> parts = str::split(v, ",");
  std::string leftmost;
  for (size_t i = parts.size(); i-- > 0;) {
    std::string_view e = str::trimSpace(parts[i]);
    if (e.empty()) continue;
    auto a = parseAddr(e);
    if (!a) return std::nullopt;
    if (!trusted(*a, ranges)) return std::string(e);
    leftmost = std::string(e);
  }
  if (!leftmost.empty()) return leftmost;
  return std::nullopt;
}

}  // namespace

bool isLocalIP(std::string_view ip) {
  ip = str::trimSpace(ip);
  return ip == "127.0.0.1" || ip == "::1" || ip == "localhost" || str::hasPrefix(ip, "127.") ||
         str::hasPrefix(ip, "::ffff:127.");
}

std::string splitRemoteHost(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string_view::npos && close + 1 < addr.size() && addr[close + 1] == ':' &&
        addr.find(']', close + 1) == std::string_view::npos) {
      return std::string(addr.substr(1, close - 1));
    }
    return std::string(addr);
  }
  size_t colon = addr.find(':');
  if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
    return std::string(addr.substr(0, colon));
  }
  return std::string(addr);
}

bool isTrustedProxy(std::string_view ip) {
  auto a = parseAddr(str::trimSpace(ip));
  if (!a) return false;
  return trusted(*a, *currentRanges());
}

namespace {
Error parseRanges(const std::vector<std::string>& cidrs, std::shared_ptr<Ranges>& out) {
  auto next = std::make_shared<Ranges>();
  for (const auto& c : cidrs) {
    auto r = parseRange(c);
    if (!r) return errorf("invalid trusted proxy range: {}", c);
    next->push_back(*r);
  }
  out = std::move(next);
  return {};
}
}  // namespace

Error SetTrustedProxies(const std::vector<std::string>& cidrs) {
  std::shared_ptr<Ranges> next;
  if (Error e = parseRanges(cidrs, next); !e.ok()) return e;
  core::ConfigPtr cfg = core::GetConfig();
  std::lock_guard lk(gRangesMu);
  gRanges = std::move(next);
  gRangesSource = std::move(cfg);  // the explicit list wins until the next configuration
  return {};
}

void ResetTrustedProxies() {
  auto r = defaultRanges();
  core::ConfigPtr cfg = core::GetConfig();
  std::lock_guard lk(gRangesMu);
  gRanges = std::move(r);
  gRangesSource = std::move(cfg);
}

void ApplyConfiguredTrustedProxies() {
  std::unique_lock lk(gRangesMu);
  gRangesSource.reset();
  followConfiguration(lk);
}

bool shouldWarnProxyIP(const http::Request& r, std::string_view addr) {
  auto cfg = core::GetConfig();
  if (!cfg || !cfg->app.debug) return false;
  if (!isLocalIP(addr)) return false;
  if (!r.header.get("X-Forwarded-For").empty()) return true;
  if (!r.header.get("X-Real-IP").empty()) return true;
  std::string hostHeader = r.host.empty() ? r.header.get("Host") : r.host;
  std::string_view host = hostHeader;
  size_t colon = host.find(':');
  std::string name = str::toLower(str::trimSpace(host.substr(0, colon)));
  return !name.empty() && name != "127.0.0.1" && name != "localhost" && name != "::1";
}

std::string getClientIP(const http::Request& r) {
  std::string peer = splitRemoteHost(r.remoteAddr);
  auto ranges = currentRanges();
  auto peerAddr = parseAddr(peer);
  if (peerAddr && trusted(*peerAddr, *ranges)) {
    if (auto ip = forwardedFor(r, *ranges)) return *ip;
    if (auto ip = singleAddressHeader(r, "X-Real-IP", *ranges)) return *ip;
    if (auto ip = singleAddressHeader(r, "CF-Connecting-IP", *ranges)) return *ip;
  }
  if (shouldWarnProxyIP(r, peer) && !gProxyWarned.exchange(true)) {
    log::info("[getClientIP] warn: local IP {}; ensure nginx sets X-Real-IP / X-Forwarded-For (M §21)",
              peer);
  }
  return peer;
}

namespace detail {
void resetProxyWarningForTesting() { gProxyWarned.store(false); }
bool proxyWarningLogged() { return gProxyWarned.load(); }
}  // namespace detail

}  // namespace tv::session
