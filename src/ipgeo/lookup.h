// The process-wide IP-geolocation searcher and the lookup of one address.
//
// InitIPGeo opens the databases that exist and publishes a new searcher
// (built outside any lock; only the swap is guarded). Lookups take the
// current searcher as a snapshot, so a reload never waits for them and an
// old searcher is released when its last lookup has finished. Loopback and
// private addresses are answered without any database.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "ipgeo/labels.h"

namespace tv::ipgeo {

inline constexpr const char* kDefaultV4XdbPath = "data/ip2region/ip2region_v4.xdb";
inline constexpr const char* kDefaultV6XdbPath = "data/ip2region/ip2region_v6.xdb";

// Loads the IPv4 and IPv6 files. Relative paths are taken from baseDir, or
// from the working directory when baseDir is "", and blank paths mean the
// defaults. A missing file turns its family off with a warning; when both
// are missing the searcher is cleared and no error is returned. A file that
// fails to open or verify is returned as an error and the previous searcher
// keeps serving. debug adds a line naming the files that are ready.
Error InitIPGeo(const std::string& baseDir, const std::string& v4Path, const std::string& v6Path, bool debug = false);

std::string resolveIPGeoXdbPath(const std::string& baseDir, std::string_view configured, std::string_view fallback);

// Never fails: whatever goes wrong gives the empty record.
IPGeoInfo LookupIPGeo(std::string_view address);

// The address without surrounding blanks and brackets ("[::1]:8080" -> "::1").
std::string normalizeLookupIP(std::string_view text);
// Loopback gives 本地/LOCAL; private and link-local addresses 内网/PRIVATE.
std::pair<IPGeoInfo, bool> geoForSpecialIP(std::string_view text);

}  // namespace tv::ipgeo
