// PNG encoding of a raster with libpng: 8-bit RGBA with straight alpha (the
// raster's premultiplied samples are converted back), written for speed
// (the fastest compression, no row filters) rather than for size.
#pragma once

#include <string>

#include "base/error.h"
#include "raster/raster.h"

namespace tv::raster {

// The PNG file of img in out (emptied on failure). Errors: "png: " and
// libpng's message.
Error encodePNG(const Raster& img, std::string& out);

}  // namespace tv::raster
