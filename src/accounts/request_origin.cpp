/*
 * Judges from header text alone whether a request came from a foreign page. Each address is
 * reduced to a scheme, a lower-case host and an explicit port, so comparing two of them is plain
 * string equality. The browser's own verdict is read first, then Origin is held against the
 * request's address and last against the configured one.
 */
#include "accounts/request_origin.h"

#include <string>

#include "base/strings.h"
#include "base/url.h"

namespace tv::accounts {

namespace {

struct HostPort {
  std::string host;  // lower case, brackets of an IPv6 literal kept
  std::string port;  // "" when the text has none
};

// Splits "host", "host:port", "[v6]" and "[v6]:port".
HostPort splitHostPort(std::string_view text) {
  HostPort out;
  std::string s = str::asciiLower(str::trimSpace(text));
  size_t colon = std::string::npos;
  // Colons inside the brackets belong to the IPv6 address, so only one directly after ']' starts a
  // port: "[::1]:8080" gives "[::1]" and "8080".
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':') colon = close + 1;
  } else {
    colon = s.rfind(':');
  }
  if (colon == std::string::npos) {
    out.host = s;
  } else {
    out.host = s.substr(0, colon);
    out.port = s.substr(colon + 1);
  }
  return out;
}

std::string defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

struct Origin {
  std::string scheme;
  HostPort where;  // port always filled in
};

// "scheme://host[:port]" of an http or https URL; false for anything else.
bool parseOrigin(std::string_view text, Origin& out) {
  url::URL u;
  if (!url::parse(str::trimSpace(text), u)) return false;
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty()) return false;
  out.scheme = u.scheme;
  out.where = splitHostPort(u.host);
  if (out.where.port.empty()) out.where.port = defaultPort(u.scheme);
  return !out.where.host.empty();
}

bool sameAsRequest(const Origin& origin, std::string_view hostHeader, std::string_view scheme) {
  const std::string requestScheme = str::asciiLower(str::trimSpace(scheme));
  if (origin.scheme != requestScheme) return false;
  HostPort h = splitHostPort(hostHeader);
  // A request without a usable Host matches no origin.
  if (h.host.empty()) return false;
  if (h.port.empty()) h.port = defaultPort(requestScheme);
  return h.host == origin.where.host && h.port == origin.where.port;
}

bool sameOrigin(const Origin& a, const Origin& b) {
  return a.scheme == b.scheme && a.where.host == b.where.host && a.where.port == b.where.port;
}

}  // namespace

bool isCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view host,
                        std::string_view scheme, std::string_view siteURL) {
  // Other values, "same-site" among them, do not settle the matter, so a sibling subdomain is
  // still compared by its Origin.
  if (str::asciiLower(str::trimSpace(secFetchSite)) == "cross-site") return true;
  if (str::trimSpace(origin).empty()) return false;
  Origin from;
  if (!parseOrigin(origin, from)) return true;  // "null" and anything unreadable
  if (sameAsRequest(from, host, scheme)) return false;
  Origin site;
  // An empty or unreadable siteURL matches nothing, leaving the request cross-site.
  return !(parseOrigin(siteURL, site) && sameOrigin(from, site));
}

}  // namespace tv::accounts
