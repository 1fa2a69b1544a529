// The admin CSRF token: the lower-case hex HMAC-SHA256, under token.secret,
// of a fixed label followed by the admin session cookie. It lives as long as
// the admin session and is never stored.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::pages {

// The label hashed in front of the cookie value (fixed for every installation).
inline constexpr std::string_view kAdminCSRFLabel = "admin-csrf:";

// token.secret of the loaded configuration, trimmed; "" without one.
std::string adminCSRFSecret();
// The token of the request's qm_admin_token cookie; "" without a secret or
// without a (non-blank) cookie.
std::string AdminCSRFToken(const http::Request& r);
// GET and HEAD pass. Otherwise the X-CSRF-Token header (or the _csrf form
// value) must equal the token; on failure the JSON refusal is written and
// the result is false: the caller stops.
bool verifyAdminCSRF(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::pages
