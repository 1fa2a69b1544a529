// A built-in block font that needs no font file: each character a grid of
// 3 by 5 square cells, for the digits and the Latin capital letters (small
// letters are drawn as capitals). I and O have no shape of their own, and 5
// is drawn like S; every character without a shape is a hollow box.
#pragma once

#include <array>

#include "raster/raster.h"

namespace tv::raster {

// Rows top to bottom, three columns each: '1' a filled cell, '0' an empty one.
using BlockGlyph = std::array<const char*, 5>;

const BlockGlyph& blockGlyphFor(char32_t ch);

// Draws ch with cells of size / 6 pixels, the glyph's top-left corner at
// (x, y), rotated by angleDeg about its centre (each cell pixel moved, so a
// rotated glyph may show gaps), by setting its pixels to color.
void drawBlockGlyph(Raster& img, char32_t ch, int x, int y, int size, double angleDeg, RGBA color);

}  // namespace tv::raster
