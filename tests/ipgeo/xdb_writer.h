// A small writer of xdb files for tests and benchmarks: segments of
// addresses with their region texts, split per two-byte prefix, with the
// header fields open to change so fixtures can be bent out of shape.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ipgeo/xdb.h"

namespace tv::ipgeo::testing {

class XdbWriter {
 public:
  using Addr = std::array<uint8_t, 16>;

  explicit XdbWriter(int family) : family_(family), bytes_(family == 4 ? 4 : 16) {
    ipVersionField = static_cast<uint16_t>(family);
  }

  // Header fields as written (structure version 3 carries the last two).
  uint16_t structureVersion = 3;
  uint16_t ipVersionField;
  uint16_t pointerBytes = 4;

  // An inclusive range of textual addresses and its region text ("" makes a
  // record with data length 0).
  XdbWriter& add(std::string_view first, std::string_view last, std::string region) {
    segments_.push_back({parse(first), parse(last), std::move(region)});
    return *this;
  }

  std::string build() const {
    struct Rec {
      Addr start, end;
      uint32_t ptr;
      uint16_t len;
    };
    std::vector<Seg> segs = segments_;
    std::sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.start < b.start; });
    std::string out(kHeaderSize + kVectorIndexSize, '\0');
    // Region texts first, each once.
    std::map<std::string, uint32_t> texts;
    for (const Seg& s : segs) {
      if (s.region.empty() || texts.count(s.region)) continue;
      texts[s.region] = static_cast<uint32_t>(out.size());
      out += s.region;
    }
    // Records split per two-byte prefix, in address order.
    std::map<uint32_t, std::vector<Rec>> byPrefix;
    for (const Seg& s : segs) {
      uint32_t p0 = prefix(s.start), p1 = prefix(s.end);
      for (uint32_t p = p0; p <= p1; ++p) {
        Rec r;
        r.start = p == p0 ? s.start : withPrefix(p, 0x00);
        r.end = p == p1 ? s.end : withPrefix(p, 0xFF);
        r.len = static_cast<uint16_t>(s.region.size());
        r.ptr = s.region.empty() ? 0 : texts.at(s.region);
        byPrefix[p].push_back(r);
      }
    }
    const size_t recSize = bytes_ == 4 ? 14 : 38;
    uint32_t firstRec = 0, lastRec = 0;
    for (const auto& [p, recs] : byPrefix) {
      uint32_t first = static_cast<uint32_t>(out.size());
      for (const Rec& r : recs) {
        if (!firstRec) firstRec = static_cast<uint32_t>(out.size());
        lastRec = static_cast<uint32_t>(out.size());
        putAddr(out, r.start);
        putAddr(out, r.end);
        put16(out, r.len);
        put32(out, r.ptr);
      }
      uint32_t last = static_cast<uint32_t>(out.size() - recSize);
      size_t cell = kHeaderSize + size_t(p) * kVectorIndexCellSize;
      set32(out, cell, first);
      set32(out, cell + 4, last);
    }
    set16(out, 0, structureVersion);
    set16(out, 2, 1);
    set32(out, 4, 1700000000);
    set32(out, 8, firstRec);
    set32(out, 12, lastRec);
    set16(out, 16, ipVersionField);
    set16(out, 18, pointerBytes);
    return out;
  }

  // The file offset of the vector index cell of a two-byte prefix.
  static size_t cellOffset(uint8_t b0, uint8_t b1) { return kHeaderSize + (size_t(b0) * 256 + b1) * 8; }
  static void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
  }
  static void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
  }
  static uint32_t get32(const std::string& s, size_t at) {
    return le32(reinterpret_cast<const uint8_t*>(s.data() + at));
  }

 private:
  struct Seg {
    Addr start, end;
    std::string region;
  };

  Addr parse(std::string_view text) const {
    auto ip = ParseIP(text);
    if (!ip.ok() || ip.value.len != bytes_) throw std::invalid_argument("bad fixture address");
    Addr a{};
    std::memcpy(a.data(), ip.value.bytes, ip.value.len);
    return a;
  }
  static uint32_t prefix(const Addr& a) { return uint32_t(a[0]) << 8 | a[1]; }
  Addr withPrefix(uint32_t p, uint8_t fill) const {
    Addr a{};
    std::fill(a.begin(), a.begin() + bytes_, fill);
    a[0] = uint8_t(p >> 8);
    a[1] = uint8_t(p & 0xFF);
    return a;
  }
  void putAddr(std::string& out, const Addr& a) const {
    if (bytes_ == 4) {
      for (int i = 3; i >= 0; --i) out += char(a[i]);  // little-endian number
    } else {
      out.append(reinterpret_cast<const char*>(a.data()), 16);
    }
  }
  static void put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  }
  static void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  }

  int family_;
  int bytes_;
  std::vector<Seg> segments_;
};

}  // namespace tv::ipgeo::testing
