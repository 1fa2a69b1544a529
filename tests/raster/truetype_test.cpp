#include "raster/truetype.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"

namespace rs = tv::raster;

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::shared_ptr<rs::TrueTypeFont> loadTestFont() {
  std::string bytes;
  if (!tv::fs::readFile(kFontFile, bytes).ok()) return nullptr;
  std::shared_ptr<rs::TrueTypeFont> font;
  tv::Error e = rs::TrueTypeFont::parse(std::move(bytes), font);
  EXPECT_TRUE(e.ok()) << e.message();
  return font;
}

constexpr rs::RGBA kPaper{248, 249, 250, 255};
constexpr rs::RGBA kFontInk{0xDC, 0x26, 0x26, 255};

struct Changed {
  int count = 0, partial = 0;
  int minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
};

Changed changedOf(const rs::Raster& img) {
  Changed c;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const uint8_t* p = &img.pixels()[(static_cast<size_t>(y) * img.width() + x) * 4];
      if (p[0] == kPaper.r && p[1] == kPaper.g && p[2] == kPaper.b) continue;
      ++c.count;
      if (!(p[0] == kFontInk.r && p[1] == kFontInk.g && p[2] == kFontInk.b)) ++c.partial;
      c.minX = std::min(c.minX, x), c.maxX = std::max(c.maxX, x);
      c.minY = std::min(c.minY, y), c.maxY = std::max(c.maxY, y);
    }
  }
  return c;
}

}  // namespace

TEST(TrueTypeFont, WhatIsNoFontIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "this is not a font"},
      {"a cut TrueType header", std::string("\x00\x01\x00\x00\x00\x0c", 6)},
  };
  for (const Case& c : cases) {
    std::shared_ptr<rs::TrueTypeFont> font;
    tv::Error e = rs::TrueTypeFont::parse(c.bytes, font);
    ASSERT_FALSE(e.ok()) << c.what;
    EXPECT_EQ(e.message().rfind("failed to parse font file: ", 0), 0u) << e.message();
    EXPECT_EQ(font, nullptr) << c.what;
  }
}

TEST(TrueTypeFont, AGlyphChangesPixelsOnlyAroundItsOrigin) {
  auto font = loadTestFont();
  if (!font) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  // 36 px to the em: a monospaced capital is about 22 px wide and 26 px
  // tall, standing on the baseline.
  rs::Raster img(120, 80);
  img.fill(kPaper);
  const std::vector<rs::TrueTypeFont::Placed> one = {{U'W', 40, 50, kFontInk}};
  ASSERT_TRUE(font->draw(img, 36, one));
  Changed c = changedOf(img);
  EXPECT_GT(c.count, 100);
  EXPECT_GT(c.partial, 20);  // anti-aliased edges
  EXPECT_GE(c.minX, 40 - 2);
  EXPECT_LE(c.maxX, 40 + 24);
  EXPECT_GE(c.minY, 50 - 30);
  EXPECT_LE(c.maxY, 50);

  // A space draws nothing; glyphs cut by the raster's edges are clipped.
  rs::Raster blank(120, 80);
  blank.fill(kPaper);
  ASSERT_TRUE(font->draw(blank, 36, std::vector<rs::TrueTypeFont::Placed>{{U' ', 40, 50, kFontInk}}));
  EXPECT_EQ(changedOf(blank).count, 0);
  const std::vector<rs::TrueTypeFont::Placed> cut = {
      {U'M', -10, 20, kFontInk}, {U'M', 110, 90, kFontInk}, {U'M', -100000, 100000, kFontInk}};
  ASSERT_TRUE(font->draw(blank, 36, cut));
  Changed edges = changedOf(blank);
  EXPECT_GT(edges.count, 0);
  EXPECT_EQ(edges.minX, 0);
  EXPECT_EQ(edges.maxY, 79);
}

TEST(TrueTypeFont, TheSizeScalesTheGlyph) {
  auto font = loadTestFont();
  if (!font) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  int heights[2] = {0, 0};
  const int sizes[2] = {18, 36};
  for (int i = 0; i < 2; ++i) {
    rs::Raster img(80, 80);
    img.fill(kPaper);
    ASSERT_TRUE(font->draw(img, sizes[i], std::vector<rs::TrueTypeFont::Placed>{{U'H', 10, 60, kFontInk}}));
    Changed c = changedOf(img);
    heights[i] = c.maxY - c.minY + 1;
  }
  EXPECT_GE(heights[1], 2 * heights[0] - 2);
  EXPECT_LE(heights[1], 2 * heights[0] + 2);
}
