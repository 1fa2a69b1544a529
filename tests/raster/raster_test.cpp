#include "raster/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace rs = tv::raster;

namespace {

using Points = std::set<std::pair<int, int>>;

std::array<uint8_t, 4> sampleAt(const rs::Raster& img, int x, int y) {
  const uint8_t* p = &img.pixels()[(static_cast<size_t>(y) * img.width() + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The pixels not transparent.
Points paintedOf(const rs::Raster& img) {
  Points out;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (sampleAt(img, x, y)[3] != 0) out.insert({x, y});
    }
  }
  return out;
}

constexpr rs::RGBA kInk{10, 20, 30, 255};

}  // namespace

TEST(Raster, SetStoresPremultipliedSamplesAndBlendCompositesOpaqueColour) {
  struct Case {
    rs::RGBA colour;
    std::array<uint8_t, 4> want;
  };
  const std::vector<Case> cases = {
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{200, 100, 50, 128}, {100, 50, 25, 128}},  // (v * a + 127) / 255
      {{255, 255, 255, 1}, {1, 1, 1, 1}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    rs::Raster img(2, 2);
    img.set(1, 0, c.colour);
    EXPECT_EQ(sampleAt(img, 1, 0), c.want) << int(c.colour.a);
    EXPECT_EQ(sampleAt(img, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  }

  rs::Raster img(3, 1);
  img.fill({255, 255, 255, 255});
  const rs::RGBA red{200, 0, 0, 7};  // the alpha is not read
  img.blend(0, 0, red, 0);
  img.blend(1, 0, red, 255);
  img.blend(2, 0, red, 128);
  EXPECT_EQ(sampleAt(img, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(sampleAt(img, 1, 0), (std::array<uint8_t, 4>{200, 0, 0, 255}));
  // (200 * 128 + 255 * 127 + 127) / 255 and (0 * 128 + 255 * 127 + 127) / 255
  EXPECT_EQ(sampleAt(img, 2, 0), (std::array<uint8_t, 4>{227, 127, 127, 255}));
}

TEST(Raster, WritesOutsideAreDropped) {
  rs::Raster img(4, 3);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {4, 3}, {-100000, 100000}}) {
    img.set(x, y, kInk);
    img.blend(x, y, kInk, 255);
  }
  EXPECT_TRUE(paintedOf(img).empty());
  rs::Raster empty(0, 0);
  empty.fill(kInk);
  empty.set(0, 0, kInk);
  EXPECT_TRUE(empty.pixels().empty());
}

TEST(Raster, LinesIncludeBothEndsAndAreClippedAtTheEdges) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    Points want;
  };
  const std::vector<Case> cases = {
      {"a point", 2, 2, 2, 2, {{2, 2}}},
      {"horizontal", 1, 0, 4, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {"vertical, upwards", 0, 3, 0, 1, {{0, 1}, {0, 2}, {0, 3}}},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"shallow, backwards", 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
      {"steep", 1, 0, 2, 4, {{1, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
      {"in from outside the top-left corner", -3, -3, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
      {"across, both ends outside", -2, 1, 9, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {"out past the bottom-right corner", 4, 4, 8, 8, {{4, 4}, {5, 5}}},
      {"wholly outside", -5, -1, 10, -1, {}},
  };
  for (const Case& c : cases) {
    rs::Raster img(6, 6);
    rs::drawLine(img, c.x1, c.y1, c.x2, c.y2, kInk);
    EXPECT_EQ(paintedOf(img), c.want) << c.name;
    for (const auto& [x, y] : c.want)
      EXPECT_EQ(sampleAt(img, x, y), (std::array<uint8_t, 4>{10, 20, 30, 255})) << c.name;
  }
}
