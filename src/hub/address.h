// Hub URLs and the rule every announced package URL must pass.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tv::hub {

// The hub base: the build's override, else the brand's hub base, else the
// brand URL; no trailing slash.
std::string hubBase();
// Base + "/" + path + "?" + query (non-blank pairs, keys sorted, escaped).
std::string officialHubAPIURL(std::string_view path, const std::map<std::string, std::string>& query);
// /api/v1/version with product, current, release and the build label.
std::string hubVersionAPIURL();
// Host names (lower case, no port) that count as official.
std::vector<std::string> officialOTAAllowedHosts();
// The host is localhost, under .localhost, a special IP literal, or a name
// that does not resolve or resolves to any special address.
bool otaHostIsPrivateOrLoopback(std::string_view host);
// http(s) URL with a host that is official or not private.
bool isAllowedOTAPackageURL(std::string_view u);
// Text after the last "/" (backslashes count as slashes), trimmed.
std::string filepathBaseSafe(std::string_view s);
// Last path segment of a URL, "" on failure or ".".
std::string defaultOTAFilenameFromURL(std::string_view u);

inline constexpr const char* kBuildLabel = "community";

}  // namespace tv::hub
