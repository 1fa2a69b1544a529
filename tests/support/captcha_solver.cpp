#include "support/captcha_solver.h"

#include <png.h>

#include <array>
#include <cmath>
#include <map>

#include "base/crypto.h"

namespace tv::testsupport {

namespace {

constexpr std::string_view kAlphabet = "01346789ABCDEFGHJKLMNPQRSTUVWXYZ";

// The ink colours of the captcha text; noise is never fully opaque and the
// background is none of these.
constexpr std::array<uint32_t, 12> kPalette = {0x2563EB, 0x16A34A, 0x9333EA, 0xDC2626, 0xEA580C, 0x3B82F6,
                                               0x10B981, 0x8B5CF6, 0xEF4444, 0xFB923C, 0x22C55E, 0xA855F7};

// Block shapes as 15 bits, row-major from the top-left cell.
const std::multimap<uint32_t, char>& shapes() {
  static const std::multimap<uint32_t, char> m = [] {
    const std::map<char, const char*> rows = {
        {'0', "111101101101111"}, {'1', "010110010010111"}, {'3', "111001111001111"}, {'4', "101101111001001"},
        {'6', "111100111101111"}, {'7', "111001001001001"}, {'8', "111101111101111"}, {'9', "111101111001111"},
        {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "111100100100111"}, {'D', "110101101101110"},
        {'E', "111100110100111"}, {'F', "111100110100100"}, {'G', "111100101101111"}, {'H', "101101111101101"},
        {'J', "001001001101111"}, {'K', "101101110101101"}, {'L', "100100100100111"}, {'M', "101111101101101"},
        {'N', "101111111101101"}, {'P', "111101111100100"}, {'Q', "111101101101111"}, {'R', "110101110101101"},
        {'S', "111100111001111"}, {'T', "111010010010010"}, {'U', "101101101101111"}, {'V', "101101101101010"},
        {'W', "101101101111101"}, {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    };
    std::multimap<uint32_t, char> out;
    for (char c : kAlphabet) {
      uint32_t bits = 0;
      for (const char* p = rows.at(c); *p; ++p) bits = (bits << 1) | (*p == '1' ? 1u : 0u);
      out.emplace(bits, c);
    }
    return out;
  }();
  return m;
}

}  // namespace

bool DecodePNG(std::string_view png, int& width, int& height, std::vector<uint8_t>& rgba, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    if (error) *error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

bool SolveCaptchaPNG(std::string_view png, std::vector<std::string>& candidates, std::string* error) {
  candidates.clear();
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  if (!DecodePNG(png, w, h, px, error)) return false;

  auto ink = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    if (p[3] != 255) return false;
    uint32_t rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    for (uint32_t c : kPalette)
      if (c == rgb) return true;
    return false;
  };

  // Glyphs are 15 pixels wide with gaps of several pixels between them: split
  // the picture at runs of empty columns.
  std::vector<bool> colInk(static_cast<size_t>(w), false);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h && !colInk[static_cast<size_t>(x)]; ++y) colInk[static_cast<size_t>(x)] = ink(x, y);
  std::vector<std::pair<int, int>> spans;
  for (int x = 0; x < w;) {
    if (!colInk[static_cast<size_t>(x)]) {
      ++x;
      continue;
    }
    int end = x;
    for (int c = x + 1; c < w && c - end < 3; ++c) {
      if (colInk[static_cast<size_t>(c)]) end = c;
    }
    spans.emplace_back(x, end);
    x = end + 1;
  }
  if (spans.empty()) {
    if (error) *error = "no glyphs found";
    return false;
  }

  std::vector<std::vector<char>> perPos;
  for (auto [x0, x1] : spans) {
    int y0 = h, y1 = -1;
    for (int x = x0; x <= x1; ++x)
      for (int y = 0; y < h; ++y)
        if (ink(x, y)) {
          y0 = std::min(y0, y);
          y1 = std::max(y1, y);
        }
    const double cw = (x1 - x0 + 1) / 3.0, ch = (y1 - y0 + 1) / 5.0;
    uint32_t bits = 0;
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 3; ++j) {
        int cx = x0 + static_cast<int>((j + 0.5) * cw), cy = y0 + static_cast<int>((i + 0.5) * ch);
        int hits = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) hits += ink(cx + dx, cy + dy) ? 1 : 0;
        bits = (bits << 1) | (hits >= 5 ? 1u : 0u);
      }
    }
    auto [lo, hi] = shapes().equal_range(bits);
    if (lo == hi) {
      if (error) *error = "unknown glyph shape at x=" + std::to_string(x0);
      return false;
    }
    std::vector<char> chars;
    for (auto it = lo; it != hi; ++it) chars.push_back(it->second);
    perPos.push_back(std::move(chars));
  }

  candidates.emplace_back();
  for (const auto& chars : perPos) {
    std::vector<std::string> next;
    for (const std::string& prefix : candidates)
      for (char c : chars) next.push_back(prefix + c);
    candidates = std::move(next);
  }
  return true;
}

bool SolveCaptchaDataURL(std::string_view dataURL, std::vector<std::string>& candidates, std::string* error) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  candidates.clear();
  if (dataURL.substr(0, kPrefix.size()) != kPrefix) {
    if (error) *error = "not a PNG data URL";
    return false;
  }
  std::string png;
  if (!tv::crypto::base64Decode(dataURL.substr(kPrefix.size()), png)) {
    if (error) *error = "bad base64";
    return false;
  }
  return SolveCaptchaPNG(png, candidates, error);
}

}  // namespace tv::testsupport
