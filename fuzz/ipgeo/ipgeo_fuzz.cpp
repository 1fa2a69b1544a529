// Loads arbitrary bytes as an xdb file in both cache policies and searches
// it. Properties: loading never crashes; a file that loads is never read
// past its end, so no search on it fails; the file-backed and the in-memory
// searcher give the same answers; region texts make labels without harm.
//
// Input: byte 0 selects the form. Even: the rest is the file as it is.
// Odd: the next 256 bytes are the header, then a count byte and that many
// vector index cells of 10 bytes (two prefix bytes, start and end pointer,
// each pointer counted from just before the data that follows, 0 meaning
// none), and the rest is the data after the vector index. The second form
// reaches the records without megabytes of input.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipgeo/labels.h"
#include "ipgeo/service.h"
#include "ipgeo/xdb.h"

namespace {

using namespace tv::ipgeo;

std::vector<uint8_t> buildFile(const uint8_t* data, size_t size, std::vector<uint16_t>& prefixes) {
  if (size == 0) return {};
  if ((data[0] & 1) == 0) return std::vector<uint8_t>(data + 1, data + size);
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  std::vector<uint8_t> file(kHeaderSize + kVectorIndexSize, 0);
  size_t h = std::min<size_t>(kHeaderSize, end - p);
  std::copy(p, p + h, file.begin());
  p += h;
  size_t cells = p < end ? *p++ : 0;
  for (size_t i = 0; i < cells && end - p >= 10; ++i, p += 10) {
    uint16_t prefix = uint16_t(p[0] << 8 | p[1]);
    prefixes.push_back(prefix);
    uint8_t* cell = file.data() + kHeaderSize + size_t(prefix) * kVectorIndexCellSize;
    for (int k = 0; k < 2; ++k) {
      uint32_t v = le32(p + 2 + 4 * k);
      if (v != 0) v += kHeaderSize + kVectorIndexSize - 1;
      for (int b = 0; b < 4; ++b) cell[4 * k + b] = uint8_t(v >> (8 * b));
    }
  }
  file.insert(file.end(), p, end);
  return file;
}

void check(bool cond) {
  if (!cond) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t> prefixes;
  std::vector<uint8_t> file = buildFile(data, size, prefixes);

  int fd = ::memfd_create("xdb", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t off = 0;
  while (off < file.size()) {
    ssize_t n = ::write(fd, file.data() + off, file.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  auto header = file.size() >= 20 ? NewHeader({file.data(), 20}) : tv::Result<Header>{};
  const Version* family = &IPv4();
  if (header.ok() && file.size() >= 20) {
    if (auto v = VersionFromHeader(header.value); v.ok()) family = v.value;
  }
  auto onFile = newConfig(kVectorIndexPolicy, *family, path, 1);
  auto inMemory = newConfig(kContentPolicy, *family, path, 1);
  // Both policies judge the file alike.
  check(onFile.ok() == inMemory.ok());
  if (onFile.ok()) {
    auto a = NewIp2Region(family->id == 4 ? &onFile.value : nullptr, family->id == 6 ? &onFile.value : nullptr);
    auto b = NewIp2Region(family->id == 4 ? &inMemory.value : nullptr, family->id == 6 ? &inMemory.value : nullptr);
    check(a.ok() && b.ok());
    prefixes.push_back(0x0000);
    prefixes.push_back(0xFFFF);
    // Probes: each prefix with low, high and mixed tails, and the start and
    // end addresses of the first and last record the prefix's cell names.
    const size_t n = size_t(family->bytes), recSize = size_t(family->segmentIndexSize);
    std::vector<std::array<uint8_t, 16>> probes;
    for (uint16_t prefix : prefixes) {
      for (int tail = 0; tail < 3; ++tail) {
        std::array<uint8_t, 16> ip;
        for (int i = 0; i < 16; ++i) ip[i] = uint8_t(tail == 0 ? 0 : tail == 1 ? 0xFF : (i * 37 + 11));
        ip[0] = uint8_t(prefix >> 8);
        ip[1] = uint8_t(prefix & 0xFF);
        probes.push_back(ip);
      }
      const uint8_t* cell = file.data() + kHeaderSize + size_t(prefix) * kVectorIndexCellSize;
      for (uint32_t at : {le32(cell), le32(cell + 4)}) {
        if (at == 0 || uint64_t(at) + recSize > file.size()) continue;
        for (size_t half = 0; half < 2; ++half) {
          std::array<uint8_t, 16> ip{};
          const uint8_t* stored = file.data() + at + half * n;
          for (size_t i = 0; i < n; ++i) ip[i] = n == 4 ? stored[3 - i] : stored[i];
          probes.push_back(ip);
        }
      }
    }
    for (const auto& ip : probes) {
      {
        std::span<const uint8_t> addr(ip.data(), n);
        auto ra = a.value->searchBytes(addr);
        auto rb = b.value->searchBytes(addr);
        check(ra.ok() && rb.ok());
        check(ra.value == rb.value);
        check(ra.value.size() <= file.size());
        IPGeoInfo info = ParseIPRegion(ra.value);
        (void)FormatGeoLabelLang("en", info);
        (void)FormatGeoLabelLang("zh-cn", info);
      }
    }
  }
  ::close(fd);

  // Short inputs double as address texts.
  if (size <= 64) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ip = ParseIP(text);
    check(!ip.ok() || ip.value.len == 4 || ip.value.len == 16);
  }
  return 0;
}
