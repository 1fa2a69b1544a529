// The two outer layers every request passes: the security headers, then the
// sensitive-path guard that keeps /data, /cache and /language unreachable
// (the uploaded logos and the language flag images excepted).
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::front {

// Sets the security headers before the inner handler runs (it may replace
// them); HSTS only when the request came over TLS, or X-Forwarded-Proto is
// https and the peer is one of the trusted proxies (server.trusted_proxies).
http::Handler SecurityHeaders(http::Handler inner);
// True for an address inside server.trusted_proxies (loopback when the
// setting is empty or invalid): only such a peer may say the client's
// scheme, and it carries many clients over one address.
bool IsTrustedProxyAddress(const std::string& ip);
// Answers 403 "Forbidden" for IsBlockedSensitivePath paths.
http::Handler BlockSensitivePathMiddleware(http::Handler inner);

// The guard's canonical form: percent-decoded once more (as a path; a failed
// decoding keeps the text), rooted and lexically cleaned.
std::string NormalizeRequestPath(std::string_view path);
bool IsLanguagePackFlagSVGPath(std::string_view path);
bool IsBlockedSensitivePath(std::string_view path);

}  // namespace tv::front
