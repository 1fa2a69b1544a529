/*
 * Encodes a raster in two steps: encodePNG makes a straight-alpha copy of the pixels, then
 * writePNG feeds it to libpng row by row. The PngSink links the callbacks to the caller: pngWrite
 * appends to its string, and pngError leaves its message there before jumping back into writePNG.
 */
#include "raster/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tv::raster {

namespace {

struct PngSink {
  std::string* out;
  char message[256];
};

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), len);
}
void pngFlush(png_structp) {}
// libpng requires that an error handler does not return, hence the jump. The message is copied
// first, cut to the buffer's size if it is longer.
[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  snprintf(sink->message, sizeof sink->message, "%s", msg != nullptr ? msg : "unknown error");
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Writes 8-bit RGBA rows (straight alpha). Only plain data lives across the
// setjmp, so the error jump skips no destructors.
bool writePNG(const uint8_t* rgba, int w, int h, std::string& out, PngSink& sink) {
  sink.out = &out;
  sink.message[0] = '\0';
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (png == nullptr) {
    snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  // Must be set before the calls below, which report failure by jumping here. png and info are not
  // reassigned in between, so both are still valid to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    // Widening y first keeps the row offset from overflowing int on a large image.
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * w * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Error encodePNG(const Raster& img, std::string& out) {
  // PNG stores straight alpha: undo the premultiplication.
  std::vector<uint8_t> rgba(img.pixels());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Rounds to nearest: a sample of 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha 0 is
      // handled apart to avoid dividing by zero.
      rgba[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
    }
  }
  out.clear();
  PngSink sink{};
  if (!writePNG(rgba.data(), img.width(), img.height(), out, sink)) {
    // Part of the file may already have been appended when the error came.
    out.clear();
    return errorf("png: {}", sink.message);
  }
  return {};
}

}  // namespace tv::raster
