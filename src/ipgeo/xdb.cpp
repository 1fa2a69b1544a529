/*
 * Reads the xdb file format and finds the region string of an address. The first two octets select
 * a cell of the vector index, the cell bounds a run of sorted segment records, and a binary search
 * in that run gives the length and position of the text. Verify checks version and size, and
 * validateStructure checks the pointers before a file is put to use. Searcher does the lookup from
 * a file descriptor or from a shared buffer, with both going through Searcher::read.
 */
#include "ipgeo/xdb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tv::ipgeo {

namespace {

int compareV4(std::span<const uint8_t> ip, std::span<const uint8_t> stored) {
  // Stored as a little-endian number: the octets in reverse order.
  for (int i = 0; i < 4; ++i) {
    uint8_t s = stored[3 - i];
    if (ip[i] != s) return ip[i] < s ? -1 : 1;
  }
  return 0;
}

// IPv6 bounds are stored in network order, so a byte comparison already gives numeric order. The
// result is reduced to -1, 0 or 1 like that of compareV4.
int compareV6(std::span<const uint8_t> ip, std::span<const uint8_t> stored) {
  int c = std::memcmp(ip.data(), stored.data(), 16);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A segment record holds the first address, the last address, a 2-byte length and a 4-byte
// pointer: 4 + 4 + 2 + 4 = 14 bytes here and 16 + 16 + 2 + 4 = 38 for IPv6. The search reads its
// fields by these offsets.
const Version kIPv4{4, "IPv4", 4, 14, &compareV4};
const Version kIPv6{6, "IPv6", 16, 38, &compareV6};

Error incompleteRead(uint64_t want) { return errorf("incomplete read: readed bytes should be {}", want); }

Error sysErr(int e) { return Error::make(std::strerror(e)); }

// One read(2) call of up to n bytes at the current position (retried on
// EINTR); n == got on success.
Result<size_t> readOnce(int fd, uint8_t* out, size_t n) {
  // Short reads are continued until n bytes are in or the file ends. A smaller count is still a
  // success here, and the caller decides whether it is an error.
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {0, sysErr(errno)};
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return {got, {}};
}

// Reads n bytes at offset at; eofText names a read that found nothing at all.
Result<std::vector<uint8_t>> readExactly(int fd, off_t at, size_t n, const char* seekWhat,
                                         const char* eofText = nullptr) {
  // Seeking before each read makes the loaders independent of the order they are called in, but it
  // moves the descriptor's shared position.
  if (::lseek(fd, at, SEEK_SET) < 0) return {{}, errorf("{}: {}", seekWhat, std::strerror(errno))};
  std::vector<uint8_t> buf(n);
  auto r = readOnce(fd, buf.data(), n);
  if (!r.ok()) return {{}, r.err};
  // An empty file thus gets its own message when eofText is given, while a file that ends partway
  // reports an incomplete read.
  if (r.value == 0 && n > 0 && eofText) return {{}, Error::make(eofText)};
  if (r.value < n) return {{}, incompleteRead(n)};
  return {std::move(buf), {}};
}

// pread leaves the file position alone. Reaching the end of the file before n bytes is an error,
// and out may then be partly filled.
Error preadExactly(int fd, uint64_t offset, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errorf("handle read: {}", std::strerror(errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < n) return incompleteRead(n);
  return {};
}

}  // namespace

// The object is static, so the pointers to it kept by configurations and searchers stay valid.
const Version& IPv4() { return kIPv4; }
const Version& IPv6() { return kIPv6; }

Result<Header> NewHeader(std::span<const uint8_t> b) {
  // The last field read below occupies bytes 18 and 19, so 20 bytes are the least that can be
  // decoded.
  if (b.size() < 20) return {{}, Error::make("invalid input buffer")};
  Header h;
  h.version = le16(&b[0]);
  h.indexPolicy = le16(&b[2]);
  h.createdAt = le32(&b[4]);
  h.startIndexPtr = le32(&b[8]);
  h.endIndexPtr = le32(&b[12]);
  // The version is not judged here. Verify and VersionFromHeader refuse anything other than 2 and
  // 3.
  if (h.version == 3) {
    h.ipVersion = le16(&b[16]);
    h.runtimePtrBytes = le16(&b[18]);
  } else {
    // Structure version 2 predates the fields: always IPv4 with 4-byte pointers.
    h.ipVersion = 4;
    h.runtimePtrBytes = 4;
  }
  return {h, {}};
}

Result<Header> LoadHeader(int fd) {
  auto r = readExactly(fd, 0, kHeaderSize, "seek to the header", "EOF");
  if (!r.ok()) return {{}, r.err};
  return NewHeader(r.value);
}

Result<std::vector<uint8_t>> LoadVectorIndex(int fd) {
  return readExactly(fd, kHeaderSize, kVectorIndexSize, "seek to vector index");
}

// The buffer is sized from fstat, so a file that shrinks before the read ends gives an
// incomplete-read error.
Result<std::vector<uint8_t>> LoadContent(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {{}, errorf("stat: {}", std::strerror(errno))};
  return readExactly(fd, 0, static_cast<size_t>(st.st_size), "seek to get xdb file length");
}

int64_t maxFileSize(const Header& h) {
  int width = h.version == 3 ? h.runtimePtrBytes : 4;
  if (width <= 0) return 0;
  if (width >= 8) return -1;
  // The highest offset a pointer of this width can express: 4 bytes give 2^32 - 1 = 4294967295.
  // Widths of 1 to 7 get this far, so the shift is at most 56 bits.
  return (int64_t(1) << (8 * width)) - 1;
}

Error Verify(int fd) {
  auto h = LoadHeader(fd);
  if (!h.ok()) return errorf("loading header: {}", h.err.message());
  // The version comes first because maxFileSize uses it to decide whether the header's pointer
  // width counts.
  if (h.value.version != 2 && h.value.version != 3) return errorf("invalid version: {}", h.value.version);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errorf("file stat: {}", std::strerror(errno));
  int64_t limit = maxFileSize(h.value);
  if (static_cast<int64_t>(st.st_size) > limit) {
    return errorf("xdb file exceeds the maximum supported bytes: {}", limit);
  }
  return {};
}

Result<const Version*> VersionFromHeader(const Header& h) {
  if (h.version == 2) return {&kIPv4, {}};
  if (h.version != 3) return {nullptr, errorf("invalid version `{}`", h.version)};
  if (h.ipVersion == 4) return {&kIPv4, {}};
  if (h.ipVersion == 6) return {&kIPv6, {}};
  return {nullptr, errorf("invalid version `{}`", h.ipVersion)};
}

// Accepts bare IPv4 or IPv6 text and returns the octets in network order, with len 4 or 16 naming
// the family. Brackets, ports and blanks make it fail.
Result<IP> ParseIP(std::string_view text) {
  auto bad = [&] { return Result<IP>{{}, errorf("invalid ip address: {}", text)}; };
  // The longest standard form (IPv6 with an embedded IPv4 tail) has 45 characters.
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) return bad();
  // Room for 45 characters and the terminator that inet_pton needs. A view has no terminator of
  // its own, and an embedded NUL was refused above because it would hide the text after it.
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IP ip;
  if (text.find(':') == std::string_view::npos) {
    if (::inet_pton(AF_INET, buf, ip.bytes) != 1) return bad();
    ip.len = 4;
    return {ip, {}};
  }
  if (::inet_pton(AF_INET6, buf, ip.bytes) != 1) return bad();
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes, kMapped, 12) == 0) {
    std::memmove(ip.bytes, ip.bytes + 12, 4);
    // Clears what is left of the mapped form, so the unused bytes do not depend on how the address
    // was written.
    std::memset(ip.bytes + 4, 0, 12);
    ip.len = 4;
  } else {
    ip.len = 16;
  }
  return {ip, {}};
}

// Checks that the records named by the index, and the texts those records point to, lie inside the
// file. It does not check that records are sorted or that their address ranges make sense. An
// error from readAt is passed on unchanged.
Error validateStructure(const Version& family, std::span<const uint8_t> vectorIndex, uint64_t fileSize, ReadAt readAt,
                        const void* ctx) {
  if (vectorIndex.size() != kVectorIndexSize) return errorf("vector index holds {} bytes", vectorIndex.size());
  const uint64_t size = static_cast<uint64_t>(family.segmentIndexSize);
  const size_t b = static_cast<size_t>(family.bytes);
  struct Cell {
    uint64_t start, last;
    uint32_t index;
  };
  std::vector<Cell> cells;
  // The cell number is the two leading octets together: prefix 1.2 is cell 258, and 258 >> 8 = 1
  // and 258 & 255 = 2 recover it for the messages.
  for (uint32_t i = 0; i < kVectorIndexRows * kVectorIndexCols; ++i) {
    const uint8_t* p = vectorIndex.data() + size_t(i) * kVectorIndexCellSize;
    uint32_t sp = le32(p), ep = le32(p + 4);
    if (sp == 0 || ep == 0) continue;  // no record covers this prefix
    if (ep < sp) {
      return errorf("vector index cell of prefix {}.{} ends before it starts ({} < {})", i >> 8, i & 255, ep, sp);
    }
    // Rounds down to the start of a whole record, as the search does when it computes high. With
    // sp = 1000, ep = 1033 and size 14, 33 / 14 = 2, so the last record starts at 1028.
    uint64_t last = sp + (uint64_t(ep - sp) / size) * size;
    if (last + size > fileSize) {
      return errorf("segment records of prefix {}.{} run past the end of the file ({} + {} > {} bytes)", i >> 8,
                    i & 255, last, size, fileSize);
    }
    cells.push_back({sp, last, i});
  }
  // Each record position is checked once even where cells overlap: in start
  // order, a position up to the furthest record checked so far in the same
  // stride class was covered by an earlier cell.
  std::sort(cells.begin(), cells.end(), [](const Cell& x, const Cell& y) { return x.start < y.start; });
  // One entry per remainder of start divided by the record size. The sizes are 14 and 38, so 64
  // entries are enough; a larger record size would need a larger array.
  std::array<int64_t, 64> checkedUpTo;
  checkedUpTo.fill(-1);
  std::vector<uint8_t> buf;
  constexpr uint64_t kBatch = 4096;
  for (const Cell& c : cells) {
    int64_t& done = checkedUpTo[c.start % size];
    uint64_t from = c.start;
    // Continues after the checked part: if records up to 1028 are done and a cell runs from 1014
    // to 1042 with size 14, only the record at 1042 is read. Both cells have remainder 6, so their
    // records line up.
    if (done >= 0 && static_cast<uint64_t>(done) >= from) from = static_cast<uint64_t>(done) + size;
    while (from <= c.last) {
      // Limits memory to 4096 records per read, at most 4096 * 38 = 155648 bytes. The + 1 counts
      // the record at c.last itself.
      uint64_t count = std::min<uint64_t>(kBatch, (c.last - from) / size + 1);
      if (Error e = readAt(ctx, from, static_cast<uint32_t>(count * size), buf); !e.ok()) return e;
      for (uint64_t k = 0; k < count; ++k) {
        const uint8_t* rec = buf.data() + k * size;
        uint32_t len = le16(rec + 2 * b);
        // Held in 64 bits so that ptr + len cannot wrap. A record of length 0 is skipped because
        // the search never follows its pointer.
        uint64_t ptr = le32(rec + 2 * b + 2);
        if (len > 0 && ptr + len > fileSize) {
          return errorf("segment record at {} points past the end of the file ({} + {} > {} bytes)", from + k * size,
                        ptr, len, fileSize);
        }
      }
      from += count * size;
    }
    if (static_cast<int64_t>(c.last) > done) done = static_cast<int64_t>(c.last);
  }
  return {};
}

Error validateContent(const Version& family, std::span<const uint8_t> content) {
  // Without this check the subspan below could reach past the content.
  if (content.size() < uint64_t(kHeaderSize) + kVectorIndexSize) return incompleteRead(kVectorIndexSize);
  auto readAt = [](const void* ctx, uint64_t offset, uint32_t length, std::vector<uint8_t>& out) -> Error {
    auto* c = static_cast<const std::span<const uint8_t>*>(ctx);
    // Copies without a bounds check of its own. validateStructure has already compared the cell's
    // last record with the file size before it asks for any of them.
    out.assign(c->data() + offset, c->data() + offset + length);
    return {};
  };
  return validateStructure(family, content.subspan(kHeaderSize, kVectorIndexSize), content.size(), readAt, &content);
}

Searcher::~Searcher() { close(); }

// Resetting fd_ makes a second call harmless, and a later read from the file returns an error
// instead of using a closed descriptor number.
void Searcher::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Error Searcher::read(uint64_t offset, uint32_t length, uint8_t* out, int& io) {
  if (content_) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset 90
    // and length 20, only 10 remain and the read fails.
    if (offset >= content_->size() || content_->size() - offset < length) return incompleteRead(length);
    std::memcpy(out, content_->data() + offset, length);
    return {};
  }
  if (fd_ < 0) return Error::make("handle read: searcher is closed");
  // Counts requests to the file, not system calls, and includes those that the size check below
  // turns down.
  ++io;
  if (offset >= fileSize_ || fileSize_ - offset < length) return incompleteRead(length);
  return preadExactly(fd_, offset, out, length);
}

Result<std::string> Searcher::search(std::string_view text) {
  auto ip = ParseIP(text);
  if (!ip.ok()) return {"", errorf("parse ip {}: {}", text, ip.err.message())};
  return search(ip.value.span());
}

Result<std::string> Searcher::search(std::span<const uint8_t> ip) {
  const Version& v = *version_;
  // The length must match the searcher's own family; there is no conversion between 4 and 16
  // bytes.
  if (ip.size() != static_cast<size_t>(v.bytes)) return {"", errorf("invalid ip address({} expected)", v.name)};
  int io = 0;
  // The destructor stores the count on each way out, errors included.
  struct Done {
    Searcher* s;
    int& io;
    ~Done() {
      if (!s->content_) s->ioCount_ = io;  // an in-memory searcher is shared: no writes
    }
  } done{this, io};

  const uint32_t cell = (uint32_t(ip[0]) * kVectorIndexCols + ip[1]) * kVectorIndexCellSize;
  uint8_t cellBytes[8];
  if (vectorIndex_) {
    // With the index in memory this step costs no file read. Otherwise the same 8 bytes come from
    // the content or the file.
    std::memcpy(cellBytes, vectorIndex_->data() + cell, 8);
  } else if (Error e = read(uint64_t(kHeaderSize) + cell, 8, cellBytes, io); !e.ok()) {
    return {"", errorf("read vector index block at {}: {}", kHeaderSize + cell, e.message())};
  }
  const uint32_t sp = le32(cellBytes), ep = le32(cellBytes + 4);
  if (sp == 0 || ep == 0) return {"", {}};

  const uint32_t size = static_cast<uint32_t>(v.segmentIndexSize);
  const size_t b = static_cast<size_t>(v.bytes);
  // Counts records from 0: sp = 1000 and ep = 1028 with size 14 give high = 2, three records. A
  // high of -1 skips the loop, and the answer is empty.
  int64_t low = 0, high = ep >= sp ? int64_t((ep - sp) / size) : -1;
  // A file-backed searcher reads the records of a prefix that fits in one
  // block with a single read and searches them in memory; a larger prefix
  // is searched one record read at a time. The answers are the same.
  uint8_t block[4096];
  const uint8_t* records = nullptr;
  const uint64_t span = uint64_t(high + 1) * size;
  // A block holds up to 292 IPv4 records (292 * 14 = 4088) or 107 IPv6 records (107 * 38 = 4066).
  // In-memory content is left out because copying it would gain nothing.
  if (!content_ && high >= 0 && span <= sizeof block) {
    if (Error e = read(sp, static_cast<uint32_t>(span), block, io); !e.ok()) {
      return {"", errorf("read segment index at {}: {}", sp, e.message())};
    }
    records = block;
  }
  // Sized for the larger of the two record formats.
  uint8_t one[38];
  uint32_t dataLen = 0, dataPtr = 0;
  // Relies on records sorted by address without overlap; both bounds of a record are inclusive.
  // With three records mid starts at 1, and an address below that record's first address sets high
  // to 0, leaving record 0.
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    const uint8_t* rec = one;
    if (records) {
      rec = records + uint64_t(mid) * size;
    } else {
      uint64_t at = uint64_t(sp) + uint64_t(mid) * size;
      if (Error e = read(at, size, one, io); !e.ok()) {
        return {"", errorf("read segment index at {}: {}", at, e.message())};
      }
    }
    if (v.ipCompare(ip, {rec, b}) < 0) {
      high = mid - 1;
    } else if (v.ipCompare(ip, {rec + b, b}) > 0) {
      low = mid + 1;
    } else {
      dataLen = le16(rec + 2 * b);
      dataPtr = le32(rec + 2 * b + 2);
      break;
    }
  }
  // Covers both an address that falls between records and a record without text; neither is an
  // error.
  if (dataLen == 0) return {"", {}};
  // The length comes from a 16-bit field, so the allocation is at most 65535 bytes.
  std::string region(dataLen, '\0');
  if (Error e = read(dataPtr, dataLen, reinterpret_cast<uint8_t*>(region.data()), io); !e.ok()) {
    return {"", errorf("read region at {}: {}", dataPtr, e.message())};
  }
  return {std::move(region), {}};
}

Result<std::unique_ptr<Searcher>> NewSearcher(const Version& family, const std::string& path, SharedBytes vectorIndex,
                                              SharedBytes content) {
  std::unique_ptr<Searcher> s(new Searcher());
  s->version_ = &family;
  // With content given, no file is opened and path is unused. The buffer is shared, so creating
  // such a searcher does not copy the database.
  if (content) {
    s->content_ = std::move(content);
    if (vectorIndex && vectorIndex->size() == kVectorIndexSize) s->vectorIndex_ = std::move(vectorIndex);
    return {std::move(s), {}};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, errorf("open {}: {}", path, std::strerror(errno))};
  // Stored before fstat so that the searcher's destructor closes the descriptor if that call
  // fails.
  s->fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return {nullptr, errorf("stat {}: {}", path, std::strerror(errno))};
  s->fileSize_ = static_cast<uint64_t>(st.st_size);
  // An index of the wrong size is left out rather than refused; search then reads each cell from
  // the file.
  if (vectorIndex && vectorIndex->size() == kVectorIndexSize) s->vectorIndex_ = std::move(vectorIndex);
  return {std::move(s), {}};
}

}  // namespace tv::ipgeo
