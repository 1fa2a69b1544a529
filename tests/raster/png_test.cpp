#include "raster/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <string>
#include <vector>

namespace rs = tv::raster;

namespace {

struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  std::array<uint8_t, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// libpng's reader, asked for 8-bit RGBA with straight alpha.
bool decodePNG(const std::string& file, Decoded& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.w = static_cast<int>(image.width);
  out.h = static_cast<int>(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

TEST(Png, RoundTripGivesTheSizeAndStraightColours) {
  struct Pixel {
    int x, y;
    rs::RGBA set;
    std::array<uint8_t, 4> want;  // after the premultiplied raster and back
  };
  const std::vector<Pixel> pixels = {
      {0, 0, {10, 20, 30, 255}, {10, 20, 30, 255}},     {6, 0, {255, 0, 128, 255}, {255, 0, 128, 255}},
      {3, 1, {200, 100, 50, 128}, {199, 100, 50, 128}},  // (100 * 255 + 64) / 128 is 199
      {6, 2, {200, 100, 50, 0}, {0, 0, 0, 0}},          {0, 2, {255, 255, 255, 51}, {255, 255, 255, 51}},
  };
  rs::Raster img(7, 3);  // odd sizes: no row padding assumed
  for (const Pixel& p : pixels) img.set(p.x, p.y, p.set);
  std::string file;
  ASSERT_TRUE(rs::encodePNG(img, file).ok());
  EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(file.substr(12, 4), "IHDR");
  EXPECT_EQ(static_cast<uint8_t>(file[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<uint8_t>(file[25]), 6);  // colour type: RGB with alpha

  Decoded d;
  ASSERT_TRUE(decodePNG(file, d));
  EXPECT_EQ(d.w, 7);
  EXPECT_EQ(d.h, 3);
  for (const Pixel& p : pixels) EXPECT_EQ(d.at(p.x, p.y), p.want) << p.x << "," << p.y;
  EXPECT_EQ(d.at(1, 1), (std::array<uint8_t, 4>{0, 0, 0, 0}));  // never drawn
  // The raster itself is left premultiplied.
  EXPECT_EQ(img.pixels()[(1 * 7 + 3) * 4], 100);
}

TEST(Png, AnImageLibpngRefusesIsAnError) {
  rs::Raster img(0, 4);
  std::string file = "stale";
  tv::Error e = rs::encodePNG(img, file);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("png: ", 0), 0u) << e.message();
  EXPECT_GT(e.message().size(), 5u);
  EXPECT_EQ(file, "");
}
