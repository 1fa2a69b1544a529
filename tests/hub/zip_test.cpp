// The ZIP reader ends on every archive: small archives built here with zlib,
// each bent in one way, go through the same extraction as a downloaded
// IP-database package.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hub/zip.h"

namespace {

using tv::hub::ZipEntry;

// Negative window bits select raw deflate, without the zlib header and trailer, which is the form
// ZIP entries hold. The buffer has the size deflateBound gives, so a single Z_FINISH call can
// complete the stream; it is then trimmed to the bytes written.
std::string deflateRaw(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

uint32_t crcOf(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One entry as its records describe it; the stored bytes are `payload`
// whatever the records say about them.
struct Entry {
  std::string name = "ip2region_v4.xdb";
  uint16_t flags = 0, method = 8;
  std::string payload;
  uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
  uint32_t localOffset = 0;  // 0: where the local header really is
};

// An entry whose records all agree with its data. The cases below start from it or from stored()
// and change one thing, so the expected error has a single cause.
Entry deflated(const std::string& data) {
  Entry e;
  e.payload = deflateRaw(data);
  e.crc = crcOf(data);
  e.compressedSize = static_cast<uint32_t>(e.payload.size());
  e.uncompressedSize = static_cast<uint32_t>(data.size());
  return e;
}

// Takes the CRC and plain size from deflated(), then swaps in the raw bytes. Stored data is not
// packed, so both sizes must be equal.
Entry stored(const std::string& data) {
  Entry e = deflated(data);
  e.method = 0;
  e.payload = data;
  e.compressedSize = e.uncompressedSize;
  return e;
}

// Writes a one-entry archive: a 30-byte local header, name and payload, then a 46-byte central
// record with the name, then the 22-byte end record. Both headers are filled from the same Entry,
// so a bent field is wrong in both. The default localOffset of 0 is right because the local header
// comes first.
std::string archiveOf(const Entry& e) {
  std::string out, cd;
  // ZIP numbers are little-endian; writing byte by byte keeps the result the same on every host.
  auto le16 = [](std::string& s, uint16_t v) { s.push_back(char(v & 0xff)), s.push_back(char(v >> 8)); };
  auto le32 = [&](std::string& s, uint32_t v) { le16(s, uint16_t(v & 0xffff)), le16(s, uint16_t(v >> 16)); };
  le32(out, 0x04034b50), le16(out, 20), le16(out, e.flags), le16(out, e.method), le16(out, 0), le16(out, 0);
  le32(out, e.crc), le32(out, e.compressedSize), le32(out, e.uncompressedSize);
  le16(out, uint16_t(e.name.size())), le16(out, 0);
  out += e.name + e.payload;
  le32(cd, 0x02014b50), le16(cd, 20), le16(cd, 20), le16(cd, e.flags), le16(cd, e.method), le16(cd, 0), le16(cd, 0);
  le32(cd, e.crc), le32(cd, e.compressedSize), le32(cd, e.uncompressedSize);
  le16(cd, uint16_t(e.name.size())), le16(cd, 0), le16(cd, 0), le16(cd, 0), le16(cd, 0), le32(cd, 0),
      le32(cd, e.localOffset);
  cd += e.name;
  // Taken before the central record is appended, so it is the offset at which the directory
  // starts.
  const auto cdOff = static_cast<uint32_t>(out.size());
  out += cd;
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, 1), le16(out, 1);
  le32(out, uint32_t(cd.size())), le32(out, cdOff), le16(out, 0);
  return out;
}

// Gives each test its own temporary folder and removes it afterwards.
class ZipReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reuses one file name, so each call replaces the previous archive. The temporary stream closes
  // at the end of its statement, so the bytes are on disk before the path is returned.
  std::string write(const std::string& bytes) {
    std::string path = dir_ + "/a.zip";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(ZipReader, EveryEntryEndsAndNeverYieldsMoreThanItsRecordAnnounces) {
  // The multiplier scatters the numbers (0, 7919, 5831, ...), so the text does not shrink to
  // almost nothing and its stream is long enough to cut and bend.
  const std::string text = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "record " + std::to_string(i * 7919 % 10007) + "|";
    return s;
  }();
  const std::string zeros(8 << 20, '\0');  // deflates to a few KiB
  struct Case {
    const char* name;
    Entry entry;
    const char* error;  // "" extracts `want`
    std::string want;
    // The default of 80 MiB is above every size used here, so only the last case, which lowers it,
    // runs into this limit.
    uint64_t maxBytes = 80u << 20;
  };
  std::vector<Case> cases;
  cases.push_back({"stored", stored(text), "", text});
  cases.push_back({"deflated over several blocks", deflated(text), "", text});
  {
    // The fault that once spun forever: bytes after the end of the stream,
    // counted in the compressed size.
    Entry e = deflated(text);
    e.payload += std::string(16, 'x');
    e.compressedSize += 16;
    cases.push_back({"trailing bytes after the stream", e, "data after the end of the compressed stream", ""});
  }
  {
    Entry e = deflated(text);
    // The recorded size is cut along with the data, so the archive is consistent and only the
    // stream itself is incomplete.
    e.payload.resize(e.payload.size() / 2);
    e.compressedSize = static_cast<uint32_t>(e.payload.size());
    cases.push_back({"a stream cut in half", e, "truncated entry", ""});
  }
  {
    Entry e = deflated(text);
    // Only the name, the central record and the end record follow the payload, 84 bytes in all, so
    // 4096 more must run past the end of the file.
    e.compressedSize += 4096;
    cases.push_back({"a compressed size past the end of the file", e, "runs past the end of the archive", ""});
  }
  {
    Entry e = deflated(zeros);
    // The stream really holds 8 MiB. The reader has to stop at the announced 1000 bytes instead of
    // passing on the rest.
    e.uncompressedSize = 1000;
    cases.push_back({"an entry larger than announced (a bomb)", e, "entry larger than announced", ""});
  }
  {
    Entry e = deflated(text);
    // Off by a single byte, so the check must be exact.
    e.uncompressedSize += 1;
    cases.push_back({"an entry shorter than announced", e, "entry shorter than announced", ""});
  }
  {
    Entry e = stored(text);
    e.uncompressedSize -= 1;
    cases.push_back({"stored sizes that differ", e, "stored entry sizes differ", ""});
  }
  {
    Entry e = deflated(text);
    // One flipped bit in the recorded CRC; the data itself still unpacks to the right text.
    e.crc ^= 1;
    cases.push_back({"a wrong CRC", e, "checksum mismatch", ""});
  }
  {
    Entry e = deflated(text);
    // The first three bits of a deflate stream give the block type; all ones is the reserved type,
    // so decoding fails at the first block.
    for (size_t i = 0; i < e.payload.size(); ++i) e.payload[i] = char(0xFF);
    cases.push_back({"data that is not deflate", e, "corrupt data", ""});
  }
  {
    Entry e = deflated(text);
    // Bit 0 of the flags marks an encrypted entry.
    e.flags = 1;
    cases.push_back({"an encrypted entry", e, "encrypted", ""});
  }
  {
    Entry e = deflated(text);
    e.method = 12;
    cases.push_back({"another method", e, "unsupported method 12", ""});
  }
  {
    Entry e = deflated(text);
    // 1 GiB, far beyond this small file, so no local header can be read there.
    e.localOffset = 1u << 30;
    cases.push_back({"a local header beyond the file", e, "bad local header", ""});
  }
  // Nothing is bent here: the records honestly say 8 MiB, but the caller accepts only 1 MiB.
  cases.push_back({"larger than the caller allows", deflated(zeros), "entry too large", "", 1 << 20});

  for (const auto& c : cases) {
    const std::string path = write(archiveOf(c.entry));
    auto list = tv::hub::zipList(path);
    // Listing must succeed even for the bent archives: these errors belong to extraction, not to
    // reading the directory.
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.err.message();
    ASSERT_EQ(list.value.size(), 1u) << c.name;
    const ZipEntry& e = list.value[0];
    std::string got;
    tv::Error err = tv::hub::zipExtract(path, e, c.maxBytes, [&](const char* d, size_t n) {
      got.append(d, n);
      return tv::Error{};
    });
    // Both limits are checked on failed extractions too, since the callback may have received data
    // before the error was found.
    EXPECT_LE(got.size(), e.uncompressedSize) << c.name;
    EXPECT_LE(got.size(), c.maxBytes) << c.name;
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_NE(err.message().find(c.error), std::string::npos) << c.name << ": " << err.message();
    }
  }
}

TEST_F(ZipReader, DirectoriesThatCannotBeReadAreRefused) {
  const std::string good = archiveOf(deflated("xdb"));
  std::string zip64 = good;
  // The central record's compressed size (offset 20 in the record) set to the ZIP64 marker.
  const size_t cd = good.find(std::string("PK\x01\x02", 4));
  zip64.replace(cd + 20, 4, std::string(4, '\xFF'));
  // Cutting 30 bytes removes the 22-byte end record and the tail of the central one. In the third
  // case the central record is taken out but the end record keeps its old offset and size, so the
  // directory it describes runs past the end of the file.
  struct Case {
    const char* name;
    std::string bytes, error;
  } cases[] = {
      {"not an archive", "garbage", "not a zip file"},
      {"cut before the end record", good.substr(0, good.size() - 30), "not a zip file"},
      {"a directory outside the file", good.substr(0, cd) + good.substr(good.size() - 22), "bad central directory"},
      {"ZIP64 sizes", zip64, "zip64 is not supported"},
  };
  for (const auto& c : cases) {
    auto list = tv::hub::zipList(write(c.bytes));
    EXPECT_FALSE(list.ok()) << c.name;
    EXPECT_NE(list.err.message().find(c.error), std::string::npos) << c.name << ": " << list.err.message();
  }
}

}  // namespace
