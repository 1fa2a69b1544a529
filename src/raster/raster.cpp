/*
 * Fills a raster and draws lines on it, pixel by pixel through Raster::set.
 */
#include "raster/raster.h"

#include <cstdlib>

namespace tv::raster {

void Raster::fill(RGBA c) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) set(x, y, c);
}

void drawLine(Raster& img, int x1, int y1, int x2, int y2, RGBA c) {
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx - dy;
  for (;;) {
    img.set(x1, y1, c);
    if (x1 == x2 && y1 == y2) break;
    // Both tests use this one value taken before err changes; when both pass, the step is
    // diagonal.
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x1 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y1 += sy;
    }
  }
}

}  // namespace tv::raster
