// The update package download: one at a time on its own thread, resumed
// with Range after a dropped connection, cancellable, verified by SHA-256
// before the .part file is renamed into place. The status survives a
// restart through cache/ota-download.json.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tv::hub {

struct OTAPackage {
  std::string url, filename, sha256, product;
  int64_t size = 0;
};

struct OTAStatus {
  std::string state = "idle", filename, error, noRangeNotice;
  int64_t received = 0, total = 0, speedBps = 0, updatedAt = 0;
  int percent = 0;
  json::ordered toJSON() const;
};

// Asks the hub for the current package and checks the announcement.
Result<OTAPackage> fetchHubOTAPackage(bool debug);

// A complete package of this release already exists (start without overwrite).
struct OTAStartResult {
  Error err;
  bool exists = false;
  std::string existingFile, existingVersion;
};
OTAStartResult StartOTADownload(bool debug, bool overwrite);
void CancelOTADownload();
void DismissOTADownloadStatus();
OTAStatus otaStatusSnapshot();

}  // namespace tv::hub
