/*
 * Looks up a character's 3 by 5 pattern in a fixed table and paints it as square blocks.
 * drawBlockGlyph gets its rows from blockGlyphFor, which has an answer for every character, so
 * drawing needs no failure path. The only state is constant.
 */
#include "raster/builtin_font.h"

#include <cmath>
#include <numbers>
#include <string>

#include "base/strings.h"

namespace tv::raster {

namespace {

struct Glyph {
  char ch;
  BlockGlyph rows;
};
constexpr std::array<Glyph, 34> kGlyphs = {{
    {'0', {"111", "101", "101", "101", "111"}}, {'1', {"010", "110", "010", "010", "111"}},
    {'2', {"111", "001", "111", "100", "111"}}, {'3', {"111", "001", "111", "001", "111"}},
    {'4', {"101", "101", "111", "001", "001"}}, {'5', {"111", "100", "111", "001", "111"}},
    {'6', {"111", "100", "111", "101", "111"}}, {'7', {"111", "001", "001", "001", "001"}},
    {'8', {"111", "101", "111", "101", "111"}}, {'9', {"111", "101", "111", "001", "111"}},
    {'A', {"010", "101", "111", "101", "101"}}, {'B', {"110", "101", "110", "101", "110"}},
    {'C', {"111", "100", "100", "100", "111"}}, {'D', {"110", "101", "101", "101", "110"}},
    {'E', {"111", "100", "110", "100", "111"}}, {'F', {"111", "100", "110", "100", "100"}},
    {'G', {"111", "100", "101", "101", "111"}}, {'H', {"101", "101", "111", "101", "101"}},
    {'J', {"001", "001", "001", "101", "111"}}, {'K', {"101", "101", "110", "101", "101"}},
    {'L', {"100", "100", "100", "100", "111"}}, {'M', {"101", "111", "101", "101", "101"}},
    {'N', {"101", "111", "111", "101", "101"}}, {'P', {"111", "101", "111", "100", "100"}},
    {'Q', {"111", "101", "101", "101", "111"}}, {'R', {"110", "101", "110", "101", "101"}},
    {'S', {"111", "100", "111", "001", "111"}}, {'T', {"111", "010", "010", "010", "010"}},
    {'U', {"101", "101", "101", "101", "111"}}, {'V', {"101", "101", "101", "101", "010"}},
    {'W', {"101", "101", "101", "111", "101"}}, {'X', {"101", "101", "010", "101", "101"}},
    {'Y', {"101", "101", "010", "010", "010"}}, {'Z', {"111", "001", "010", "100", "111"}},
}};
// Has the same cells as the digit 0, so the letter O, which falls back to it, reads as a zero.
constexpr BlockGlyph kHollowBox = {"111", "101", "101", "101", "111"};

}  // namespace

// The reference points into constant tables and stays valid for the whole run.
const BlockGlyph& blockGlyphFor(char32_t ch) {
  std::string s;
  str::appendRune(s, ch);
  std::string up = str::toUpper(s);
  // Table keys are single bytes, so a character that takes several bytes cannot match and goes
  // straight to the box.
  if (up.size() == 1) {
    for (const Glyph& g : kGlyphs) {
      if (g.ch == up[0]) return g.rows;
    }
  }
  return kHollowBox;
}

void drawBlockGlyph(Raster& img, char32_t ch, int x, int y, int size, double angleDeg, RGBA color) {
  const BlockGlyph& rows = blockGlyphFor(ch);
  // Integer division: size 20 gives cells of 3 pixels and a glyph of 9 by 15, centred at (x + 4, y
  // + 7). A size below 6 gives 0, and nothing is drawn.
  const int n = size / 6;
  const int cx = x + (3 * n) / 2;
  const int cy = y + (5 * n) / 2;
  const double rad = angleDeg * std::numbers::pi / 180.0;
  const double cs = std::cos(rad), sn = std::sin(rad);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (rows[static_cast<size_t>(i)][j] != '1') continue;
      for (int k = 0; k < n; ++k) {
        for (int l = 0; l < n; ++l) {
          int px = x + n * j + l;
          int py = y + n * i + k;
          if (angleDeg != 0) {
            const double fx = px - cx, fy = py - cy;
            // With y growing downwards, a positive angle turns the glyph clockwise. The cast cuts
            // the fraction off, so two source pixels can land on the same target.
            px = static_cast<int>(fx * cs - fy * sn + cx);
            py = static_cast<int>(fx * sn + fy * cs + cy);
          }
          img.set(px, py, color);
        }
      }
    }
  }
}

}  // namespace tv::raster
