// Update package files in the program's folder: the naming rule
// (<code>-X.Y.Z.zip and its .part), the scan in version order, the SHA-256
// check and the safe join that keeps every name directly in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::hub {

bool otaAllowedBasename(std::string_view name);
// dir + "/" + the last segment of name, when that is an allowed name.
Result<std::string> otaSafeJoin(const std::string& dir, std::string_view name);
std::string parseOTAVersionFromName(std::string_view name);
int otaSemVerCompare(std::string_view a, std::string_view b);

struct OTAFileEntry {
  std::string filename;
  std::string version;
  int64_t sizeBytes = 0;
  int64_t modifiedAt = 0;
  bool isPartial = false;
};
Result<std::vector<OTAFileEntry>> scanOTAFiles(const std::string& dir);

// SHA-256 of a file as lower-case hex; an error when it cannot be read.
Result<std::string> fileSHA256(const std::string& path);

}  // namespace tv::hub
