#include "raster/builtin_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rs = tv::raster;

namespace {

bool paintedAt(const rs::Raster& img, int x, int y) {
  return img.pixels()[(static_cast<size_t>(y) * img.width() + x) * 4 + 3] != 0;
}

std::vector<std::string> rowsOf(char32_t ch) {
  const rs::BlockGlyph& g = rs::blockGlyphFor(ch);
  return {g.begin(), g.end()};
}

constexpr rs::RGBA kGlyphInk{0x25, 0x63, 0xEB, 255};

}  // namespace

TEST(BlockFont, ShapesCasesAndTheHollowBox) {
  const std::vector<std::string> box = {"111", "101", "101", "101", "111"};
  EXPECT_EQ(rowsOf(U'A'), (std::vector<std::string>{"010", "101", "111", "101", "101"}));
  EXPECT_EQ(rowsOf(U'7'), (std::vector<std::string>{"111", "001", "001", "001", "001"}));
  EXPECT_EQ(rowsOf(U'k'), rowsOf(U'K'));
  EXPECT_EQ(rowsOf(U'z'), rowsOf(U'Z'));
  EXPECT_EQ(rowsOf(U'5'), rowsOf(U'S'));
  EXPECT_NE(rowsOf(U'2'), rowsOf(U'Z'));
  for (char32_t ch : {U'I', U'O', U'i', U'#', U' ', U'\u00e9', U'\u4e2d', char32_t{0}}) {
    EXPECT_EQ(rowsOf(ch), box) << static_cast<uint32_t>(ch);
  }
  EXPECT_EQ(rowsOf(U'0'), box);  // zero's shape is the box too
}

TEST(BlockFont, AnUnturnedGlyphPaintsItsFilledCellsAndNothingElse) {
  struct Case {
    char32_t ch;
    int x, y, size;
  };
  // Cells of size / 6 pixels; the second case is cut by the raster's edges.
  for (const Case& c : std::vector<Case>{{U'K', 5, 4, 30}, {U'M', -4, -6, 30}, {U'X', 9, 9, 12}, {U'W', 3, 3, 5}}) {
    rs::Raster img(24, 30);
    rs::drawBlockGlyph(img, c.ch, c.x, c.y, c.size, 0, kGlyphInk);
    const rs::BlockGlyph& rows = rs::blockGlyphFor(c.ch);
    const int n = c.size / 6;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        bool want = false;
        if (n > 0 && x >= c.x && x < c.x + 3 * n && y >= c.y && y < c.y + 5 * n) {
          want = rows[static_cast<size_t>((y - c.y) / n)][(x - c.x) / n] == '1';
        }
        ASSERT_EQ(paintedAt(img, x, y), want) << static_cast<char>(c.ch) << " at " << x << "," << y;
      }
    }
  }
}

TEST(BlockFont, ATurnedGlyphStaysNearItsBox) {
  // 15 by 25 pixels turned by 3 degrees about its centre: a corner moves by
  // under a pixel and a half.
  for (double angle : {-3.0, 3.0, 2.0}) {
    rs::Raster img(40, 50);
    rs::drawBlockGlyph(img, U'H', 10, 12, 30, angle, kGlyphInk);
    int painted = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (!paintedAt(img, x, y)) continue;
        ++painted;
        EXPECT_TRUE(x >= 10 - 2 && x < 10 + 15 + 2 && y >= 12 - 2 && y < 12 + 25 + 2) << x << "," << y;
      }
    }
    // H fills 11 of its 15 cells of 25 pixels; turned, a few land on the
    // same pixel.
    EXPECT_GT(painted, 11 * 25 * 3 / 4) << angle;
    EXPECT_LE(painted, 11 * 25) << angle;
  }
}
