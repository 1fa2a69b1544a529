// The request side of the sign-in, registration and sign-out guards: whether
// the request was sent by another site's page, and the throttle's refusal in
// the request's language.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/request.h"

namespace tv::accounts {

// The reply of sign-in and registration to a request another site sent.
inline constexpr std::string_view kForeignSiteMessage = "This request came from another site and was refused.";

// isCrossSiteRequest over the request's Sec-Fetch-Site, Origin and Host
// headers (or the host a trusted proxy forwarded), the scheme the client used
// (session::requestScheme) and the configured site address.
bool fromForeignSite(const http::Request& r);

// The one check in front of every write made with the browser's session
// (the user centre's actions, the user API, the console): a request by any
// method but GET, HEAD and OPTIONS that fromForeignSite calls foreign is
// answered 403 with {success: false, message: kForeignSiteMessage} and true
// comes back; otherwise nothing is written and false comes back.
bool refuseForeignWrite(http::ResponseWriter& w, const http::Request& r);

// "Too many failed sign-in attempts..." with the wait in seconds, in the
// request's language.
std::string tooManyAttemptsMessage(http::Request& r, std::chrono::seconds wait);

}  // namespace tv::accounts
