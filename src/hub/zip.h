// A minimal ZIP reader: the central directory's entries, and streaming one
// stored or deflated entry out with its sizes and CRC-32 checked. It ends on
// every input: each step either consumes input or produces output, and the
// output of an entry never exceeds the size its directory record announces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::hub {

struct ZipEntry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, uncompressedSize = 0, localHeaderOffset = 0;
};

// The entries of the central directory; archives in the ZIP64 form are
// refused (no package comes near 4 GiB).
Result<std::vector<ZipEntry>> zipList(const std::string& path);
// Streams the entry's bytes to sink. The sink sees at most the announced
// uncompressed size and at most maxBytes; a larger entry, a shorter one, a
// stream that ends early, bytes after the end of the deflated stream, data
// past the end of the archive or a wrong CRC are errors.
Error zipExtract(const std::string& path, const ZipEntry& e, uint64_t maxBytes,
                 const std::function<Error(const char*, size_t)>& sink);

}  // namespace tv::hub
