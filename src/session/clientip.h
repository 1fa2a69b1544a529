// The client's address: the one way every subsystem learns who is connecting.
//
// Forwarding headers (X-Forwarded-For, X-Real-IP, CF-Connecting-IP) are
// believed only when the connection itself comes from a trusted proxy
// (loopback by default). Behind such a proxy the client is the right-most
// X-Forwarded-For entry that is not itself a trusted proxy: entries further
// left were written by the client and can say anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/request.h"

namespace tv::session {

// Loopback text forms: "127.0.0.1", "::1", "localhost", "127.*", "::ffff:127.*"
// (after trimming). Private network addresses are not local.
bool isLocalIP(std::string_view ip);

// The client's address as text ("" when the connection has no address).
std::string getClientIP(const http::Request& r);

// The host part of a "host:port" / "[v6]:port" peer address; the text itself
// when it has no port form.
std::string splitRemoteHost(std::string_view remoteAddr);

// True for an address (v4, v6 or v4-mapped v6) inside a trusted proxy range.
bool isTrustedProxy(std::string_view ip);
// The ranges follow the setting server.trusted_proxies: whenever a new
// configuration is current (the first load, every reload) its list replaces
// them; an empty list means loopback only, an invalid one is logged and
// means loopback only.
// Applies the current configuration's list now (start-up).
void ApplyConfiguredTrustedProxies();
// Replaces the trusted proxy ranges ("10.0.0.0/8", "::1", "192.0.2.7") until
// the next configuration is published. An invalid entry fails the whole call
// and keeps the ranges as they were.
Error SetTrustedProxies(const std::vector<std::string>& cidrs);
// Back to loopback only (127.0.0.0/8 and ::1), likewise.
void ResetTrustedProxies();

// Whether the connection itself comes from a trusted proxy: only then are
// its forwarding headers (the client address ones above, X-Forwarded-Proto
// and X-Forwarded-Host) believed.
bool fromTrustedProxy(const http::Request& r);
// True over TLS, or when a trusted proxy's X-Forwarded-Proto is "https" in
// any case: its first entry, trimmed (a chain of proxies lists the scheme
// the client used first). Decides the Secure cookie flag and
// the scheme of every absolute URL the site builds of itself.
bool requestIsHTTPS(const http::Request& r);
// "https" or "http" by requestIsHTTPS.
std::string requestScheme(const http::Request& r);
// The host (with its port, if any) the client asked for: a trusted proxy's
// X-Forwarded-Host (its first entry, trimmed, when it is a plain host[:port])
// or else the request's Host, trimmed.
std::string requestHost(const http::Request& r);

// With debug on, a local address of a request that looks proxied (forwarding
// headers or a Host that is not a loopback name): the proxy is probably not
// passing the client's address on.
bool shouldWarnProxyIP(const http::Request& r, std::string_view addr);

namespace detail {
// Tests only: lets the once-per-process proxy warning fire again.
void resetProxyWarningForTesting();
// Tests only: whether the warning has been logged.
bool proxyWarningLogged();
}  // namespace detail

}  // namespace tv::session
