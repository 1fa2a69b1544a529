/*
 * Recognises image formats from their leading bytes and reads pixel dimensions from their headers
 * without decoding the picture. The signature tests choose a file extension, while the size
 * functions make their own, sometimes stricter, checks. Each size function sets w and h only when
 * it returns true, so a caller can try them in turn on the same variables.
 */
#include "site/image_bytes.h"

#include <cstdint>

#include "base/strings.h"

namespace tv::site {

namespace {

// The cast matters because char may be signed, and 0xFF would then turn negative. Neither this nor
// the readers built on it check bounds; callers must compare the size first.
unsigned byteAt(std::string_view d, size_t i) { return static_cast<unsigned char>(d[i]); }
bool startsWith(std::string_view d, std::string_view sig) { return d.substr(0, sig.size()) == sig; }
unsigned be16(std::string_view d, size_t i) { return byteAt(d, i) << 8 | byteAt(d, i + 1); }
unsigned le16(std::string_view d, size_t i) { return byteAt(d, i) | byteAt(d, i + 1) << 8; }
uint32_t be32(std::string_view d, size_t i) { return uint32_t(be16(d, i)) << 16 | be16(d, i + 2); }
uint32_t le24(std::string_view d, size_t i) { return byteAt(d, i) | byteAt(d, i + 1) << 8 | byteAt(d, i + 2) << 16; }

// The explicit length 4 is needed: the literal starts with a zero byte, and without it the
// signature would be empty and match everything.
bool isICO(std::string_view d) { return d.size() >= 6 && startsWith(d, std::string_view("\0\0\1\0", 4)); }
bool isPNG(std::string_view d) { return d.size() >= 8 && startsWith(d, "\x89PNG"); }
bool isJPEG(std::string_view d) { return d.size() >= 4 && startsWith(d, "\xFF\xD8"); }
bool isGIF(std::string_view d) { return d.size() >= 6 && (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")); }
bool isWebP(std::string_view d) { return d.size() >= 12 && startsWith(d, "RIFF") && d.substr(8, 4) == "WEBP"; }

}  // namespace

// Only the last path part counts: "a.b/c" gives "", and "x.tar.GZ" gives ".gz".
std::string extensionOf(std::string_view name) {
  size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  return str::asciiLower(base.substr(dot));
}

std::string rasterLogoExtension(std::string_view d) {
  if (isPNG(d)) return ".png";
  if (isJPEG(d)) return ".jpg";
  if (isGIF(d)) return ".gif";
  if (isWebP(d)) return ".webp";
  return "";
}

bool IsFaviconBytes(std::string_view d) {
  if (d.size() < 4) return false;
  return isICO(d) || isPNG(d) || isJPEG(d) || isGIF(d) || isWebP(d);
}

std::string faviconExtension(std::string_view d) {
  if (d.size() >= 4) {
    if (isICO(d)) return ".ico";
    if (std::string ext = rasterLogoExtension(d); !ext.empty()) return ext;
  }
  return ".ico";
}

bool pngSize(std::string_view d, int& w, int& h) {
  // Signature (8), IHDR length (4) and type (4), then width and height.
  if (d.size() < 24 || !startsWith(d, "\x89PNG\r\n\x1a\n") || d.substr(12, 4) != "IHDR") return false;
  uint32_t pw = be32(d, 16), ph = be32(d, 20);
  // Larger values would not fit in the int results.
  if (pw == 0 || ph == 0 || pw > 0x7fffffff || ph > 0x7fffffff) return false;
  w = static_cast<int>(pw);
  h = static_cast<int>(ph);
  return true;
}

bool gifSize(std::string_view d, int& w, int& h) {
  if (d.size() < 10 || !isGIF(d)) return false;
  w = static_cast<int>(le16(d, 6));
  h = static_cast<int>(le16(d, 8));
  return true;
}

// Walks the segments from offset 2 until a frame header gives the size. Every pass moves i forward
// or returns, so damaged data cannot loop.
bool jpegSize(std::string_view d, int& w, int& h) {
  if (d.size() < 4 || !startsWith(d, "\xFF\xD8")) return false;
  size_t i = 2;
  while (i + 4 <= d.size()) {
    if (byteAt(d, i) != 0xFF) return false;
    unsigned marker = byteAt(d, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
    unsigned len = be16(d, i + 2);
    if (len < 2) return false;
    // The three excluded markers lie in the same range but do not start a frame.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > d.size()) return false;
      h = static_cast<int>(be16(d, i + 5));
      w = static_cast<int>(be16(d, i + 7));
      return true;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next at 20.
    i += 2 + len;
  }
  return false;
}

bool webpExtendedSize(std::string_view d, int& w, int& h) {
  if (d.size() < 30 || !isWebP(d)) return false;
  size_t at = d.find("VP8X");
  if (at == std::string_view::npos || d.size() - at < 18) return false;
  // The chunk stores each dimension less one in three bytes, so 255 means 256 pixels. A WebP
  // without this chunk has already returned false.
  w = static_cast<int>(1 + le24(d, at + 12));
  h = static_cast<int>(1 + le24(d, at + 15));
  return true;
}

}  // namespace tv::site
