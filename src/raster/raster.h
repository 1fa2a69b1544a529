// An RGBA raster held with alpha-premultiplied samples, and the drawing of
// single pixels, blended coverage and straight lines on it. Drawing outside
// the raster is clipped: nothing there is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::raster {

// A colour with straight (not premultiplied) alpha.
struct RGBA {
  uint8_t r, g, b, a;
};

class Raster {
 public:
  // width by height pixels, all transparent black.
  Raster(int width, int height) : w_(width), h_(height), px_(static_cast<size_t>(width) * height * 4) {}
  int width() const { return w_; }
  int height() const { return h_; }
  // Rows top to bottom, four premultiplied samples (R, G, B, A) a pixel.
  const std::vector<uint8_t>& pixels() const { return px_; }

  // Replaces the pixel with c.
  void set(int x, int y, RGBA c) {
    if (!inside(x, y)) return;
    uint8_t* p = at(x, y);
    p[0] = premul(c.r, c.a);
    p[1] = premul(c.g, c.a);
    p[2] = premul(c.b, c.a);
    p[3] = c.a;
  }
  // Composites c, taken as opaque, over the pixel with coverage cov (0..255).
  void blend(int x, int y, RGBA c, unsigned cov) {
    if (!inside(x, y) || cov == 0) return;
    uint8_t* p = at(x, y);
    const uint8_t src[4] = {c.r, c.g, c.b, 255};
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t>((src[i] * cov + p[i] * (255 - cov) + 127) / 255);
    }
  }
  // Sets every pixel to c.
  void fill(RGBA c);

 private:
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  static uint8_t premul(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 127) / 255); }
  uint8_t* at(int x, int y) { return &px_[(static_cast<size_t>(y) * w_ + x) * 4]; }
  int w_, h_;
  std::vector<uint8_t> px_;
};

// Sets the pixels of the line from (x1, y1) to (x2, y2) to c, both ends
// included (an integer Bresenham walk).
void drawLine(Raster& img, int x1, int y1, int x2, int y2, RGBA c);

}  // namespace tv::raster
