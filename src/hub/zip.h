// A minimal ZIP reader: the central directory's entries, and streaming one
// stored or deflated entry out with its CRC-32 checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::hub {

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, uncompressedSize = 0, localHeaderOffset = 0;
};

Result<std::vector<ZipEntry>> zipList(const std::string& path);
// Streams the entry's bytes to sink, at most maxBytes; more is an error.
Error zipExtract(const std::string& path, const ZipEntry& e, uint64_t maxBytes,
                 const std::function<Error(const char*, size_t)>& sink);

}  // namespace tv::hub
