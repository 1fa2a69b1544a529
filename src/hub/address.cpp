/*
 * Builds the hub's request URLs and decides which package URLs may be downloaded. A single base,
 * the build's override or else a configured URL, feeds the request builders; the same sources, cut
 * down to bare host names, form the list of official hosts. A package URL passes if its host is on
 * that list, and otherwise only if the host is neither local nor tied to a special address, so an
 * official host needs no DNS lookup.
 */
#include "hub/address.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "netclient/address.h"

namespace tv::hub {

namespace {

#ifdef TOLVEX_HUB_BASE_OVERRIDE
constexpr const char* kOverride = TOLVEX_HUB_BASE_OVERRIDE;
#else
constexpr const char* kOverride = "";
#endif

std::string noTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Lower-case host of a URL without port and brackets, "" when none.
std::string hostOf(std::string_view u) {
  url::URL p;
  if (!url::parse(str::trimSpace(u), p)) return "";
  std::string h = p.host;
  // An IPv6 host is bracketed and full of colons, so it must be handled before the port split:
  // "[::1]:8080" gives "::1", while "hub.example:8080" gives "hub.example".
  if (!h.empty() && h[0] == '[') {
    auto c = h.find(']');
    h = c == std::string::npos ? "" : h.substr(1, c - 1);
  } else if (auto c = h.rfind(':'); c != std::string::npos) {
    h = h.substr(0, c);
  }
  return str::toLower(h);
}

}  // namespace

std::string hubBase() {
  if (*kOverride) return kOverride;
  // A base made only of slashes strips to empty as well and falls through to the brand URL.
  std::string b = noTrailingSlash(core::GetHubBaseURL());
  if (!b.empty()) return b;
  return noTrailingSlash(core::GetBrandURL());
}

std::string officialHubAPIURL(std::string_view path, const std::map<std::string, std::string>& query) {
  std::string base = hubBase();
  std::string p(str::trimSpace(path));
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  std::string q;
  for (auto& [k, v] : query) {  // std::map: keys ascending
    if (str::trimSpace(k).empty() || str::trimSpace(v).empty()) continue;
    if (!q.empty()) q += '&';
    q += url::queryEscape(k) + "=" + url::queryEscape(v);
  }
  std::string out = base + "/" + p;
  if (!q.empty()) out += "?" + q;
  return out;
}

std::string hubVersionAPIURL() {
  return officialHubAPIURL("/api/v1/version", {{"product", core::GetProductCode()},
                                               {"current", core::kVersion},
                                               {"release", core::kReleaseDate},
                                               {"edition", kBuildLabel}});
}

std::vector<std::string> officialOTAAllowedHosts() {
  // Development hub hosts (localhost, 127.0.0.1) are not official: a test
  // build names its fake hub through the override base instead.
  std::vector<std::string> urls;
  // The override takes the place of the configured hub base; the brand URL's host stays on the
  // list either way.
  urls.push_back(*kOverride ? std::string(kOverride) : core::GetHubBaseURL());
  urls.push_back(core::GetBrandURL());
  std::vector<std::string> out;
  for (auto& u : urls) {
    std::string h = hostOf(u);
    if (h.empty() || std::find(out.begin(), out.end(), h) != out.end()) continue;
    out.push_back(h);
  }
  return out;
}

bool otaHostIsPrivateOrLoopback(std::string_view hostIn) {
  std::string h = str::toLower(str::trimSpace(hostIn));
  if (h == "localhost" || str::hasSuffix(h, ".localhost")) return true;
  if (net::isIPLiteral(h)) return net::ipIsPrivateOrSpecial(h);
  auto addrs = net::resolveHost(h);
  if (!addrs.ok() || addrs.value.empty()) return true;
  // One special address among several is enough, since a connection could end up on any of them.
  for (auto& a : addrs.value)
    if (net::ipIsPrivateOrSpecial(a)) return true;
  return false;
}

bool isAllowedOTAPackageURL(std::string_view u) {
  url::URL p;
  if (!url::parse(str::trimSpace(u), p)) return false;
  if (p.host.empty() || (p.scheme != "http" && p.scheme != "https")) return false;
  std::string h = hostOf(u);
  if (h.empty()) return false;
  auto official = officialOTAAllowedHosts();
  // Tested before the address rule, so an override naming a hub on localhost is still accepted.
  if (std::find(official.begin(), official.end(), h) != official.end()) return true;
  return !otaHostIsPrivateOrLoopback(h);
}

std::string filepathBaseSafe(std::string_view s) {
  std::string t(s);
  // With backslashes turned first, "a\b.zip" gives "b.zip"; text ending in a slash gives "".
  std::replace(t.begin(), t.end(), '\\', '/');
  auto pos = t.rfind('/');
  if (pos != std::string::npos) t = t.substr(pos + 1);
  return std::string(str::trimSpace(t));
}

std::string defaultOTAFilenameFromURL(std::string_view u) {
  url::URL p;
  if (!url::parse(str::trimSpace(u), p)) return "";
  std::string b = filepathBaseSafe(p.path);
  // A path such as "/." leaves ".", which names no file.
  return b == "." ? "" : b;
}

}  // namespace tv::hub
