// The xdb IP-database file format and its searcher.
//
// Layout (all integers little-endian, unsigned): a 256-byte header, then a
// vector index of 256 x 256 cells of 8 bytes (one per two-byte address
// prefix: the file offsets of the prefix's first and last segment record,
// 0 meaning none), then segment records and region texts reached only
// through pointers. A segment record holds the start and end address of an
// inclusive range, a 2-byte data length and a 4-byte data pointer; IPv4
// records (14 bytes) store addresses as little-endian 32-bit numbers, IPv6
// records (38 bytes) in network order.
//
// Every offset and length read from a file is checked against the file's
// size before use: validateStructure() walks every record a search can
// reach once at load, so a truncated or corrupt file is refused there, and
// each read checks its bounds again, so a search never reads past the end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::ipgeo {

inline constexpr uint32_t kHeaderSize = 256;
inline constexpr uint32_t kVectorIndexRows = 256;
inline constexpr uint32_t kVectorIndexCols = 256;
inline constexpr uint32_t kVectorIndexCellSize = 8;
inline constexpr uint32_t kVectorIndexSize = kVectorIndexRows * kVectorIndexCols * kVectorIndexCellSize;  // 524,288

// An address family; the two values live for the whole process.
struct Version {
  int id;                // 4 or 6
  const char* name;      // "IPv4" or "IPv6"
  int bytes;             // address length
  int segmentIndexSize;  // record size
  // Compares an address with the stored address bytes of a record:
  // negative, zero or positive as a lexicographic byte comparison.
  int (*ipCompare)(std::span<const uint8_t> ip, std::span<const uint8_t> stored);
};
const Version& IPv4();
const Version& IPv6();

struct Header {
  uint16_t version = 0;
  int indexPolicy = 0;
  uint32_t createdAt = 0;
  uint32_t startIndexPtr = 0;
  uint32_t endIndexPtr = 0;
  int ipVersion = 0;
  int runtimePtrBytes = 0;
};

// An address as bytes: 4 for IPv4 (also IPv4-mapped IPv6), 16 for IPv6.
struct IP {
  uint8_t bytes[16] = {};
  uint8_t len = 0;
  std::span<const uint8_t> span() const { return {bytes, len}; }
};

// The header from the header block (at least its first 20 bytes).
Result<Header> NewHeader(std::span<const uint8_t> block);
// Loaders over an open read-only descriptor (the caller keeps it).
Result<Header> LoadHeader(int fd);
Result<std::vector<uint8_t>> LoadVectorIndex(int fd);
Result<std::vector<uint8_t>> LoadContent(int fd);
// The structure version (2 or 3) and the size limit of the pointer width.
Error Verify(int fd);
Result<const Version*> VersionFromHeader(const Header& h);
// Textual IPv4 or IPv6 address (no zone suffix) to bytes.
Result<IP> ParseIP(std::string_view text);

// The file's largest allowed size for a header, or -1 when the pointer
// width is too wide for the limit to be represented (every file refused).
int64_t maxFileSize(const Header& h);

// Checks that every record reachable through the vector index, and every
// region text those records point to, lies inside a file of fileSize bytes.
// readAt(offset, length, out) reads bytes the caller has already checked to
// lie inside the file.
using ReadAt = Error (*)(const void* ctx, uint64_t offset, uint32_t length, std::vector<uint8_t>& out);
Error validateStructure(const Version& family, std::span<const uint8_t> vectorIndex, uint64_t fileSize, ReadAt readAt,
                        const void* ctx);
// The same over a whole file held in memory.
Error validateContent(const Version& family, std::span<const uint8_t> content);

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Finds the region text of one address in one file. A searcher with a file
// handle serves one caller at a time; an in-memory searcher (whole file in
// memory, no handle) may be shared by any number of callers.
class Searcher {
 public:
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Region text, "" when nothing covers the address, or an error.
  Result<std::string> search(std::string_view text);
  Result<std::string> search(std::span<const uint8_t> ip);
  void close();

  const Version& version() const { return *version_; }
  // File reads made by the last search (file-backed searchers only).
  int ioCount() const { return ioCount_; }

 private:
  friend Result<std::unique_ptr<Searcher>> NewSearcher(const Version&, const std::string&, SharedBytes, SharedBytes);
  Searcher() = default;
  Error read(uint64_t offset, uint32_t length, uint8_t* out, int& io);

  const Version* version_ = nullptr;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  int ioCount_ = 0;
  SharedBytes vectorIndex_;
  SharedBytes content_;
};

// With a whole-file buffer: an in-memory searcher that opens no file.
// Otherwise opens path read-only and keeps the vector index when given.
Result<std::unique_ptr<Searcher>> NewSearcher(const Version& family, const std::string& path, SharedBytes vectorIndex,
                                              SharedBytes content);

// Little-endian readers.
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace tv::ipgeo
