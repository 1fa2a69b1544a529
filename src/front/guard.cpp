/*
 * Wraps request handlers in a header layer and a path check, both decided afresh for each request
 * before the inner handler runs. The path check first brings the path to one normalized form, so
 * encoded or dotted spellings meet the same comparisons, then tests the exceptions ahead of the
 * blocked prefixes. The header layer consults the configured proxy list before it believes a
 * forwarded scheme.
 */
#include "front/guard.h"

#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "http/reply.h"
#include "http/trusted_proxies.h"

namespace tv::front {

namespace {
constexpr std::string_view kCSP =
    "default-src 'self'; img-src 'self' data: blob: https:; media-src 'self' data: blob: https:; "
    "style-src 'self' 'unsafe-inline' https:; script-src 'self' 'unsafe-inline' https:; "
    "font-src 'self' data: https:; connect-src 'self' https: wss: blob:; frame-src 'self' https:; "
    "frame-ancestors 'self'; base-uri 'self'; form-action 'self'";

constexpr std::string_view kSensitivePathPrefixes[] = {"/data", "/cache", "/language"};

// The host part of a "ip:port" / "[v6]:port" peer address.
std::string peerHost(const std::string& remoteAddr) {
  std::string host = remoteAddr;
  // The brackets are dropped along with the port: "[::1]:8080" gives "::1". An unclosed bracket
  // gives an empty host.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  if (size_t colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

}  // namespace

http::Handler SecurityHeaders(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    auto& h = w.header();
    h.set("X-Content-Type-Options", "nosniff");
    h.set("Referrer-Policy", "strict-origin-when-cross-origin");
    // The frame-ancestors 'self' part of kCSP states the same framing rule, so change both
    // together.
    h.set("X-Frame-Options", "SAMEORIGIN");
    h.set("Content-Security-Policy", kCSP);
    h.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
    if (r.tls ||
        (str::equalFold(r.header.get("X-Forwarded-Proto"), "https") && IsTrustedProxyAddress(peerHost(r.remoteAddr)))) {
      // 31536000 seconds is 365 days, during which browsers insist on HTTPS for the subdomains
      // too.
      h.set("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
    }
    inner(w, r);
  };
}

bool IsTrustedProxyAddress(const std::string& ip) {
  core::ConfigPtr cfg = core::GetConfig();
  if (!cfg || cfg->server.trusted_proxies.empty()) return http::TrustedProxies().contains(ip);
  auto list = http::TrustedProxies::parse(cfg->server.trusted_proxies);
  return (list.ok() ? list.value : http::TrustedProxies()).contains(ip);
}

http::Handler BlockSensitivePathMiddleware(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    if (IsBlockedSensitivePath(r.path)) {
      http::error(w, "Forbidden", 403);
      return;
    }
    inner(w, r);
  };
}

std::string NormalizeRequestPath(std::string_view path) {
  std::string decoded;
  if (!url::pathUnescape(path, decoded)) decoded = std::string(path);
  std::string_view p = decoded;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // Rooting the path before cleaning keeps ".." from climbing above "/": "/static/%2e%2e/data/x"
  // becomes "/data/x".
  return url::cleanPath("/" + std::string(p));
}

bool IsLanguagePackFlagSVGPath(std::string_view path) {
  // Tested on the text as given, since normalizing resolves ".." and would leave nothing to find.
  if (str::contains(path, "..")) return false;
  std::string p = str::asciiLower(NormalizeRequestPath(path));
  if (url::hasControlByte(p)) return false;
  if (!str::hasPrefix(p, "/language/")) return false;
  // Position 10 is just past "/language/", so "/language/en/flag.svg" splits into "en" and
  // "flag.svg"; a deeper path yields more parts and is refused.
  auto parts = str::split(std::string_view(p).substr(10), "/");
  if (parts.size() != 2) return false;
  auto a = str::trim(parts[0], " ");
  auto b = str::trim(parts[1], " ");
  if (a.empty() || b.empty()) return false;
  if (str::contains(parts[0], "\\")) return false;
  return b.size() > 3 && str::hasSuffix(b, ".svg");
}

bool IsBlockedSensitivePath(std::string_view path) {
  std::string p = str::toLower(NormalizeRequestPath(path));
  // A control byte (a NUL from a doubly escaped "%2500") could end a file
  // name early behind an innocent-looking suffix.
  if (url::hasControlByte(p)) return true;
  // Both exceptions lie under blocked prefixes, so they must be decided before the loop.
  if (p == "/cache/logo" || str::hasPrefix(p, "/cache/logo/")) return false;
  if (IsLanguagePackFlagSVGPath(p)) return false;
  for (std::string_view prefix : kSensitivePathPrefixes) {
    if (p == prefix) return true;
    // The slash after the prefix marks a whole segment: "/data/x" is blocked, while "/database" is
    // not.
    if (p.size() > prefix.size() && str::hasPrefix(p, prefix) && p[prefix.size()] == '/') return true;
  }
  return false;
}

}  // namespace tv::front
