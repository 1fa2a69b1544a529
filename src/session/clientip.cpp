#include "session/clientip.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "http/trusted_proxies.h"

namespace tv::session {

namespace {

using Addr = http::IPBytes;
using Ranges = http::TrustedProxies;

// Forwarding header values longer than this are not looked at.
constexpr size_t kMaxForwardedHeader = 4096;

std::optional<Addr> parseAddr(std::string_view text) { return http::parseIP(text); }

std::shared_ptr<const Ranges> defaultRanges() { return std::make_shared<Ranges>(); }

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

bool trusted(const Addr& a, const Ranges& ranges) { return ranges.contains(a); }

std::atomic<bool> gProxyWarned{false};

// The header's first value, trimmed, or "" when it is too long to be honest.
std::string_view boundedHeader(const std::string& v) {
  if (v.size() > kMaxForwardedHeader) return {};
  return str::trimSpace(v);
}

// A single-address header (X-Real-IP, CF-Connecting-IP): a valid address that
// is neither local nor a trusted proxy.
std::optional<std::string> singleAddressHeader(const http::Request& r, std::string_view name, const Ranges& ranges) {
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
  auto parsed = http::TrustedProxies::parse(cidrs);
  if (!parsed.ok()) return parsed.err;
  out = std::make_shared<Ranges>(cidrs.empty() ? Ranges::none() : std::move(parsed.value));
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

bool fromTrustedProxy(const http::Request& r) {
  auto peer = parseAddr(splitRemoteHost(r.remoteAddr));
  return peer && trusted(*peer, *currentRanges());
}

namespace {

// The first entry of a forwarding header that may list several, trimmed.
std::string_view firstEntry(const std::string& raw) {
  std::string_view v = boundedHeader(raw);
  return str::trimSpace(v.substr(0, v.find(',')));
}

// A host name or address with an optional port, nothing else: no user part,
// path, blanks or control bytes.
bool plainHostPort(std::string_view h) {
  if (h.empty() || h.size() > 255) return false;
  for (unsigned char c : h) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']')) return false;
  }
  return true;
}

}  // namespace

bool requestIsHTTPS(const http::Request& r) {
  if (r.tls) return true;
  const std::string raw = r.header.get("X-Forwarded-Proto");
  if (raw.empty() || !fromTrustedProxy(r)) return false;
  return str::equalFold(firstEntry(raw), "https");
}

std::string requestScheme(const http::Request& r) { return requestIsHTTPS(r) ? "https" : "http"; }

std::string requestHost(const http::Request& r) {
  const std::string raw = r.header.get("X-Forwarded-Host");
  if (!raw.empty() && fromTrustedProxy(r)) {
    if (std::string_view fwd = firstEntry(raw); plainHostPort(fwd)) return std::string(fwd);
  }
  return std::string(str::trimSpace(r.host));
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
    log::info("[getClientIP] warn: local IP {}; ensure nginx sets X-Real-IP / X-Forwarded-For (M §21)", peer);
  }
  return peer;
}

namespace detail {
void resetProxyWarningForTesting() { gProxyWarned.store(false); }
bool proxyWarningLogged() { return gProxyWarned.load(); }
}  // namespace detail

}  // namespace tv::session
