// Whether a request was sent by another site's page, from the headers a
// browser adds: the refusal of cross-site sign-in, registration and sign-out
// (a forged form or link must not sign the visitor in or out).
#pragma once

#include <string_view>

namespace tv::accounts {

// True when Sec-Fetch-Site is "cross-site", or when Origin is present and
// names another scheme, host or port than the request itself (scheme: the
// one the client used, "http" or "https"; host: its Host header, where a
// Host without a port stands for that scheme's default port) and than the
// configured site address siteURL (may be empty). "Origin: null" (an opaque
// origin) is foreign. A request carrying neither header is not cross-site:
// older browsers and other clients send neither.
bool isCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view host,
                        std::string_view scheme, std::string_view siteURL = {});

}  // namespace tv::accounts
