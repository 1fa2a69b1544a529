/*
 * Reads ZIP archives with stdio and zlib: one function lists the central directory, the other
 * streams a single listed entry to a callback. Listing finds the end record near the file's end,
 * loads the directory it points to and walks the records. Extraction uses the local header only to
 * find where the data starts; method, sizes and CRC come from the directory record. Each call
 * opens the file itself and closes it on return. Chunks reach the sink before the CRC is checked,
 * so a caller must discard what it received when an error comes back.
 */
#include "hub/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zlib.h>

namespace tv::hub {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Read as little-endian numbers, these are the bytes "PK" followed by 3 4, 1 2 and 5 6.
constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
// The fixed parts only; names, extra fields and comments follow them with their own lengths.
constexpr size_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;
// A 32-bit field with all bits set says that the real value is in a ZIP64 record.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kFlagEncrypted = 0x0001;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

File openFile(const std::string& path) { return File(std::fopen(path.c_str(), "rbe"), std::fclose); }

// The file's size, or -1 when it cannot be found.
long fileSize(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

// A short read counts as failure, so on true the whole buffer is filled.
bool readAt(FILE* f, uint64_t offset, unsigned char* buf, size_t n) {
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

}  // namespace

Result<std::vector<ZipEntry>> zipList(const std::string& path) {
  Result<std::vector<ZipEntry>> out;
  // Drops the entries gathered so far, so an error never comes with a partial list.
  auto fail = [&](const char* msg) {
    out.value.clear();
    out.err = Error::make(msg);
    return out;
  };
  File f = openFile(path);
  if (!f) {
    out.err = errorf("open {}: {}", path, std::strerror(errno));
    return out;
  }
  const long size = fileSize(f.get());
  if (size < 0) return fail("zip: not seekable");
  // The end record is within the last 22 + 65535 bytes.
  const long tail = std::min<long>(size, kEndRecord + 65535);
  if (tail < static_cast<long>(kEndRecord)) return fail("zip: not a zip file");
  std::vector<unsigned char> buf(static_cast<size_t>(tail));
  if (!readAt(f.get(), static_cast<uint64_t>(size - tail), buf.data(), buf.size())) return fail("zip: not a zip file");
  long eocd = -1;
  // Searched from the end, so the last signature wins. Starting 22 bytes before the end leaves
  // room for a whole record, which the field reads below rely on: in a 100-byte file the search
  // starts at index 78.
  for (long i = tail - static_cast<long>(kEndRecord); i >= 0; --i) {
    if (u32(&buf[i]) == kEndSig) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return fail("zip: not a zip file");
  const uint16_t count = u16(&buf[eocd + 10]);
  const uint32_t cdSize = u32(&buf[eocd + 12]), cdOff = u32(&buf[eocd + 16]);
  if (count == 0xFFFF || cdSize == kZip64Marker || cdOff == kZip64Marker) return fail("zip: zip64 is not supported");
  // Added in 64 bits because two 32-bit values could wrap. The 64 MiB limit bounds the allocation
  // that follows.
  if (static_cast<uint64_t>(cdOff) + cdSize > static_cast<uint64_t>(size) || cdSize > (64u << 20)) {
    return fail("zip: bad central directory");
  }
  std::vector<unsigned char> cd(cdSize);
  if (!readAt(f.get(), cdOff, cd.data(), cd.size())) return fail("zip: bad central directory");
  size_t p = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // The whole fixed header must fit before any of its fields is read.
    if (p + kCentralHeader > cd.size() || u32(&cd[p]) != kCentralSig) return fail("zip: bad central directory");
    ZipEntry e;
    e.flags = u16(&cd[p + 8]);
    e.method = u16(&cd[p + 10]);
    e.crc = u32(&cd[p + 16]);
    e.compressedSize = u32(&cd[p + 20]);
    e.uncompressedSize = u32(&cd[p + 24]);
    const uint16_t nameLen = u16(&cd[p + 28]), extraLen = u16(&cd[p + 30]), commentLen = u16(&cd[p + 32]);
    e.localHeaderOffset = u32(&cd[p + 42]);
    if (e.compressedSize == kZip64Marker || e.uncompressedSize == kZip64Marker || e.localHeaderOffset == kZip64Marker) {
      return fail("zip: zip64 is not supported");
    }
    // Checked before the name is copied; it also keeps p within the directory for the next round.
    // A 9-byte name without extra or comment moves p by 55.
    if (p + kCentralHeader + nameLen + extraLen + commentLen > cd.size()) return fail("zip: bad central directory");
    e.name.assign(reinterpret_cast<const char*>(&cd[p + kCentralHeader]), nameLen);
    out.value.push_back(std::move(e));
    p += kCentralHeader + nameLen + extraLen + commentLen;
  }
  return out;
}

Error zipExtract(const std::string& path, const ZipEntry& e, uint64_t maxBytes,
                 const std::function<Error(const char*, size_t)>& sink) {
  if (e.method != 0 && e.method != 8) return errorf("zip: unsupported method {}", e.method);
  if (e.flags & kFlagEncrypted) return Error::make("zip: encrypted entries are not supported");
  if (e.method == 0 && e.compressedSize != e.uncompressedSize) return Error::make("zip: stored entry sizes differ");
  File f = openFile(path);
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  const long size = fileSize(f.get());
  if (size < 0) return Error::make("zip: not seekable");
  const auto fileEnd = static_cast<uint64_t>(size);
  unsigned char lh[kLocalHeader];
  if (e.localHeaderOffset + kLocalHeader > fileEnd || !readAt(f.get(), e.localHeaderOffset, lh, kLocalHeader) ||
      u32(lh) != kLocalSig)
    return Error::make("zip: bad local header");
  // The local header carries its own name and extra lengths, which may differ from the
  // directory's. An offset of 100 with a 9-byte name and no extra field puts the data at 139.
  const uint64_t dataStart = e.localHeaderOffset + kLocalHeader + u16(&lh[26]) + u16(&lh[28]);
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (dataStart > fileEnd || e.compressedSize > fileEnd - dataStart) {
    return Error::make("zip: entry runs past the end of the archive");
  }
  if (std::fseek(f.get(), static_cast<long>(dataStart), SEEK_SET) != 0) return Error::make("zip: bad local header");

  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t written = 0, left = e.compressedSize;
  // Nothing beyond the announced size ever reaches the sink.
  auto emit = [&](const unsigned char* d, size_t n) -> Error {
    // An inflate round may yield nothing; the sink is not called for it.
    if (n == 0) return {};
    if (written + n > e.uncompressedSize) return Error::make("zip: entry larger than announced");
    if (written + n > maxBytes) return Error::make("zip: entry too large");
    written += n;
    crc = crc32(crc, d, static_cast<uInt>(n));
    return sink(reinterpret_cast<const char*>(d), n);
  };
  std::vector<unsigned char> in(1 << 16), outBuf(1 << 16);
  // Never asks for more than the entry has left, so bytes after it stay unread: 70000 bytes come
  // as at most 65536 and then the rest. Called only while left is above 0, so reading nothing
  // means the file ended or failed.
  auto readSome = [&](size_t& got) -> Error {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    got = std::fread(in.data(), 1, want, f.get());
    if (got == 0) return Error::make("zip: truncated entry");
    left -= got;
    return {};
  };

  if (e.method == 0) {
    while (left > 0) {
      size_t got = 0;
      if (Error err = readSome(got); !err.ok()) return err;
      if (Error err = emit(in.data(), got); !err.ok()) return err;
    }
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate data, since ZIP entries have no zlib header.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error::make("zip: inflate init failed");
    // Declared after zs, so inflateEnd runs before zs goes away on every return below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // Each round either takes new input or drains output the last round
    // could not hold; a round that does neither is an error, so the loop
    // ends after at most (input / block) + (output / block) rounds.
    bool outputFull = false;
    for (;;) {
      if (zs.avail_in == 0 && !outputFull) {
        if (left == 0) return Error::make("zip: truncated entry");
        size_t got = 0;
        if (Error err = readSome(got); !err.ok()) return err;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
      }
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      const uInt inBefore = zs.avail_in;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that this round could make no progress. It can occur when the output
      // so far was exactly 65536 bytes: the buffer counts as full, the next round finds nothing to
      // drain, and the one after reads new input.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Error::make("zip: corrupt data");
      const size_t n = outBuf.size() - zs.avail_out;
      if (Error err = emit(outBuf.data(), n); !err.ok()) return err;
      if (rc == Z_STREAM_END) break;
      outputFull = zs.avail_out == 0;
      if (n == 0 && zs.avail_in == inBefore && zs.avail_in > 0) return Error::make("zip: corrupt data");
    }
    // The deflated stream must fill the entry exactly.
    if (zs.avail_in > 0 || left > 0) return Error::make("zip: data after the end of the compressed stream");
  }
  // emit stops an entry that is too long; this catches one that is too short, on both paths.
  if (written != e.uncompressedSize) return Error::make("zip: entry shorter than announced");
  if (crc != e.crc) return Error::make("zip: checksum mismatch");
  return {};
}

}  // namespace tv::hub
