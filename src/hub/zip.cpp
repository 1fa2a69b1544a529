#include "hub/zip.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <zlib.h>

namespace tv::hub {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

File openFile(const std::string& path) { return File(std::fopen(path.c_str(), "rbe"), std::fclose); }

}  // namespace

Result<std::vector<ZipEntry>> zipList(const std::string& path) {
  Result<std::vector<ZipEntry>> out;
  File f = openFile(path);
  if (!f) {
    out.err = errorf("open {}: {}", path, std::strerror(errno));
    return out;
  }
  if (std::fseek(f.get(), 0, SEEK_END) != 0) {
    out.err = Error::make("zip: not seekable");
    return out;
  }
  long size = std::ftell(f.get());
  // The end record is within the last 22 + 65535 bytes.
  long tail = std::min<long>(size, 22 + 65535);
  std::vector<unsigned char> buf(static_cast<size_t>(tail));
  if (tail < 22 || std::fseek(f.get(), size - tail, SEEK_SET) != 0 ||
      std::fread(buf.data(), 1, buf.size(), f.get()) != buf.size()) {
    out.err = Error::make("zip: not a zip file");
    return out;
  }
  long eocd = -1;
  for (long i = tail - 22; i >= 0; --i) {
    if (u32(&buf[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) {
    out.err = Error::make("zip: not a zip file");
    return out;
  }
  uint16_t count = u16(&buf[eocd + 10]);
  uint32_t cdSize = u32(&buf[eocd + 12]), cdOff = u32(&buf[eocd + 16]);
  if (static_cast<uint64_t>(cdOff) + cdSize > static_cast<uint64_t>(size) || cdSize > (64u << 20)) {
    out.err = Error::make("zip: bad central directory");
    return out;
  }
  std::vector<unsigned char> cd(cdSize);
  if (std::fseek(f.get(), cdOff, SEEK_SET) != 0 || std::fread(cd.data(), 1, cd.size(), f.get()) != cd.size()) {
    out.err = Error::make("zip: bad central directory");
    return out;
  }
  size_t p = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (p + 46 > cd.size() || u32(&cd[p]) != 0x02014b50) {
      out.err = Error::make("zip: bad central directory");
      return out;
    }
    ZipEntry e;
    e.method = u16(&cd[p + 10]);
    e.crc = u32(&cd[p + 16]);
    e.compressedSize = u32(&cd[p + 20]);
    e.uncompressedSize = u32(&cd[p + 24]);
    uint16_t nameLen = u16(&cd[p + 28]), extraLen = u16(&cd[p + 30]), commentLen = u16(&cd[p + 32]);
    e.localHeaderOffset = u32(&cd[p + 42]);
    if (p + 46 + nameLen + extraLen + commentLen > cd.size()) {
      out.err = Error::make("zip: bad central directory");
      return out;
    }
    e.name.assign(reinterpret_cast<const char*>(&cd[p + 46]), nameLen);
    out.value.push_back(std::move(e));
    p += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

Error zipExtract(const std::string& path, const ZipEntry& e, uint64_t maxBytes,
                 const std::function<Error(const char*, size_t)>& sink) {
  File f = openFile(path);
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  unsigned char lh[30];
  if (std::fseek(f.get(), static_cast<long>(e.localHeaderOffset), SEEK_SET) != 0 ||
      std::fread(lh, 1, 30, f.get()) != 30 || u32(lh) != 0x04034b50)
    return Error::make("zip: bad local header");
  if (std::fseek(f.get(), u16(&lh[26]) + u16(&lh[28]), SEEK_CUR) != 0) return Error::make("zip: bad local header");
  if (e.method != 0 && e.method != 8) return errorf("zip: unsupported method {}", e.method);
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t written = 0, left = e.compressedSize;
  std::vector<unsigned char> in(1 << 16), outBuf(1 << 16);
  z_stream zs{};
  if (e.method == 8 && inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error::make("zip: inflate init failed");
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(e.method == 8 ? &zs : nullptr, [](z_stream* z) { inflateEnd(z); });
  auto emit = [&](const unsigned char* d, size_t n) -> Error {
    written += n;
    if (written > maxBytes) return Error::make("zip: entry too large");
    crc = crc32(crc, d, static_cast<uInt>(n));
    return sink(reinterpret_cast<const char*>(d), n);
  };
  bool streamEnd = false;
  while (left > 0 && !streamEnd) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    size_t got = std::fread(in.data(), 1, want, f.get());
    if (got == 0) return Error::make("zip: truncated entry");
    left -= got;
    if (e.method == 0) {
      if (auto err = emit(in.data(), got); !err.ok()) return err;
      continue;
    }
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(got);
    while (zs.avail_in > 0 || !streamEnd) {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Error::make("zip: corrupt data");
      size_t n = outBuf.size() - zs.avail_out;
      if (n > 0)
        if (auto err = emit(outBuf.data(), n); !err.ok()) return err;
      if (rc == Z_STREAM_END) streamEnd = true;
      if (n == 0 && (rc == Z_BUF_ERROR || zs.avail_in == 0)) break;
    }
  }
  if (e.method == 8 && !streamEnd) return Error::make("zip: truncated entry");
  if (written != e.uncompressedSize || crc != e.crc) return Error::make("zip: checksum mismatch");
  return {};
}

}  // namespace tv::hub
