// The IP-database download: the hub's package of one family, one download
// at a time on its own thread, SHA-256 checked in the same pass, the single
// xdb entry unpacked to a temporary file, checked with the reader's own load
// checks, renamed over the live database and reloaded without a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tv::hub {

struct HubIpgeoPackage {
  std::string kind, releaseDate, filename, packageURL, sha256, title;
  int64_t publishedAt = 0, sizeBytes = 0;
};

struct IpgeoStatus {
  std::string state, kind, filename, error;
  int64_t received = 0, total = 0, speedBps = 0, updatedAt = 0;
  int percent = 0;
  json::ordered toJSON() const;
};

struct IpgeoMetaEntry {
  int64_t publishedAt = 0, installedAt = 0;
  std::string sha256, filename;
};
struct IpgeoMeta {
  std::optional<IpgeoMetaEntry> v4, v6;
  json::ordered toJSON() const;
};

// "v4"/"v6" after trimming and lower-casing, "" for anything else.
std::string normaliseIpgeoKind(std::string_view kind);
Result<std::optional<HubIpgeoPackage>> fetchHubIpgeoPackage(std::string_view kind);
Error StartIpgeoDownload(std::string_view kind);
IpgeoStatus ipgeoStatusSnapshot();
void DismissIpgeoDownloadStatus();
IpgeoMeta loadIpgeoMeta();
Error extractIpgeoZipSingleXdb(const std::string& zipPath, const std::string& target, const std::string& expected,
                               bool v6);

}  // namespace tv::hub
