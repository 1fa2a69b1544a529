/*
 * Turns an address text into a place record. The text is trimmed and parsed, loopback and private
 * ranges are answered by fixed rules, and other addresses go to the shared Ip2Region, whose region
 * string ParseIPRegion converts. InitIPGeo puts that shared object behind current(), and
 * LookupIPGeo takes it from there. While no searcher is published, addresses outside the special
 * ranges give the empty record.
 */
#include "ipgeo/lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "base/url.h"
#include "ipgeo/service.h"
#include "ipgeo/xdb.h"

namespace tv::ipgeo {

namespace {

// A function-local static is constructed on first use, so it is ready even for a caller that runs
// during static initialisation.
Published<Ip2Region>& current() {
  static Published<Ip2Region> p;
  return p;
}

// Gives "" when getcwd fails; resolveIPGeoXdbPath then leaves a relative path relative.
std::string workingDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

IPGeoInfo special(const char* country, const char* code) {
  IPGeoInfo g;
  g.Country = country;
  g.Code = code;
  return g;
}

std::pair<IPGeoInfo, bool> specialFor(const IP& ip) {
  const uint8_t* b = ip.bytes;
  if (ip.len == 4) {
    if (b[0] == 127) return {special("本地", "LOCAL"), true};
    bool priv = b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
                (b[0] == 169 && b[1] == 254) || (b[0] == 224 && b[1] == 0 && b[2] == 0);
    if (priv) return {special("内网", "PRIVATE"), true};
    return {{}, false};
  }
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoopback, 16) == 0) return {special("本地", "LOCAL"), true};
  // The masks cover fc00::/7, fe80::/10 and multicast of link-local scope: fd00:: matches because
  // 0xFD & 0xFE = 0xFC, and ff12:: because 0x12 & 0x0F = 2.
  bool priv =
      (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] == 0xFF && (b[1] & 0x0F) == 0x02);
  if (priv) return {special("内网", "PRIVATE"), true};
  return {{}, false};
}

}  // namespace

std::string resolveIPGeoXdbPath(const std::string& baseDir, std::string_view configured, std::string_view fallback) {
  std::string_view p = str::trimSpace(configured);
  std::string path(p.empty() ? fallback : p);
  if (path[0] == '/' || baseDir.empty()) return url::cleanPath(path);
  return url::cleanPath(baseDir + "/" + path);
}

Error InitIPGeo(const std::string& baseDir, const std::string& v4Path, const std::string& v6Path, bool debug) {
  // Taken before the files are examined and handed to whichever publish call ends this load.
  const uint64_t ticket = current().begin();
  const std::string base = baseDir.empty() ? workingDirectory() : baseDir;
  std::string v4 = resolveIPGeoXdbPath(base, v4Path, kDefaultV4XdbPath);
  std::string v6 = resolveIPGeoXdbPath(base, v6Path, kDefaultV6XdbPath);
  struct stat st;
  if (::stat(v4.c_str(), &st) != 0) {
    log::info("warn: [ipgeo] ip2region v4 xdb 未找到，IPv4 归属地不可用: {} ({})", v4, std::strerror(errno));
    v4.clear();
  }
  if (::stat(v6.c_str(), &st) != 0) {
    log::info("warn: [ipgeo] ip2region v6 xdb 未找到，IPv6 归属地不可用: {} ({})", v6, std::strerror(errno));
    v6.clear();
  }
  if (v4.empty() && v6.empty()) {
    current().publish(nullptr, ticket);
    log::info("warn: [ipgeo] ip2region v4/v6 均未加载，归属地解析不可用（可将 xdb 放到 data/ip2region/ 后重启）");
    return {};
  }
  auto built = NewIp2RegionWithPath(v4, v6);
  if (!built.ok()) return built.err;
  current().publish(std::shared_ptr<const Ip2Region>(std::move(built.value)), ticket);
  if (debug) {
    if (!v4.empty() && !v6.empty()) {
      log::info("[ipgeo] ip2region v4+v6 ready: v4={} v6={}", v4, v6);
    } else if (v4.empty()) {
      log::info("[ipgeo] ip2region v6 ready (v4 off): {}", v6);
    } else {
      log::info("[ipgeo] ip2region v4 ready (v6 off): {}", v4);
    }
  }
  return {};
}

std::string normalizeLookupIP(std::string_view text) {
  std::string_view s = str::trimSpace(text);
  if (s.size() > 1 && s[0] == '[') {
    // For "[::1]:8080" close is 4, so substr(1, 3) keeps "::1" and drops the port. Without a
    // closing bracket the text stays as it is and ParseIP rejects it.
    size_t close = s.rfind(']');
    if (close != std::string_view::npos && close > 0) s = s.substr(1, close - 1);
  }
  return std::string(str::trimSpace(s));
}

// Parses the text as it stands: brackets or blanks must already be gone, or the result is false.
std::pair<IPGeoInfo, bool> geoForSpecialIP(std::string_view text) {
  auto ip = ParseIP(text);
  if (!ip.ok()) return {{}, false};
  return specialFor(ip.value);
}

IPGeoInfo LookupIPGeo(std::string_view address) {
  std::string text = normalizeLookupIP(address);
  if (text.empty()) return {};
  auto ip = ParseIP(text);
  if (!ip.ok()) return {};  // neither special nor searchable
  if (auto [info, isSpecial] = specialFor(ip.value); isSpecial) return info;
  // The shared pointer is held until the search returns, so a reload cannot destroy the pool while
  // a searcher is on loan from it.
  std::shared_ptr<const Ip2Region> searcher = current().snapshot();
  if (!searcher) return {};
  auto region = searcher->searchBytes(ip.value.span());
  if (!region.ok() || str::trimSpace(region.value).empty()) return {};
  return ParseIPRegion(region.value);
}

}  // namespace tv::ipgeo
