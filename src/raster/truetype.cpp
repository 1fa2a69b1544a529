/*
 * Owns one FreeType library and one face for each font. parse stores each handle in the object as
 * soon as it exists, so on an early return the destructor releases just what was made. draw sizes
 * the face, then renders and blends one glyph at a time.
 */
#include "raster/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

namespace tv::raster {

namespace {

std::string describe(FT_Error e) {
  const char* s = FT_Error_String(e);
  // FreeType returns null here when it was built without error texts.
  return s != nullptr ? std::string(s) : fmt::format("FreeType error {}", e);
}

}  // namespace

TrueTypeFont::~TrueTypeFont() {
  // The face goes before its library, which would otherwise free it first. bytes_ is destroyed
  // after this body, so it outlives the face.
  if (face_ != nullptr) FT_Done_Face(face_);
  if (lib_ != nullptr) FT_Done_FreeType(lib_);
}

Error TrueTypeFont::parse(std::string bytes, std::shared_ptr<TrueTypeFont>& out) {
  auto f = std::shared_ptr<TrueTypeFont>(new TrueTypeFont());
  // Moved in before the face is opened, because FreeType does not copy the buffer.
  f->bytes_ = std::move(bytes);
  FT_Library lib = nullptr;
  if (FT_Error e = FT_Init_FreeType(&lib)) return errorf("failed to parse font file: {}", describe(e));
  f->lib_ = lib;
  FT_Face face = nullptr;
  FT_Error e = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(f->bytes_.data()),
                                  static_cast<FT_Long>(f->bytes_.size()), 0, &face);
  if (e != 0) return errorf("failed to parse font file: {}", describe(e));
  f->face_ = face;
  if (!FT_IS_SCALABLE(face)) return errorf("failed to parse font file: not a scalable font");
  out = std::move(f);
  return {};
}

bool TrueTypeFont::draw(Raster& img, int pixelSize, std::span<const Placed> glyphs) {
  std::lock_guard lock(use_);
  // Points at 72 dpi are pixels; FreeType counts them in 64ths.
  if (FT_Set_Char_Size(face_, static_cast<FT_F26Dot6>(pixelSize) * 64, 0, 72, 72) != 0) return false;
  for (const Placed& p : glyphs) {
    if (FT_Load_Char(face_, p.ch, FT_LOAD_RENDER) != 0) return false;
    // The face has a single slot, which the next load overwrites.
    const FT_GlyphSlot g = face_->glyph;
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    for (unsigned row = 0; row < bm.rows; ++row) {
      for (unsigned col = 0; col < bm.width; ++col) {
        // pitch is the signed distance between rows in bytes and can differ from the width.
        unsigned cov = bm.buffer[static_cast<long>(row) * bm.pitch + col];
        img.blend(p.x + g->bitmap_left + static_cast<int>(col), p.baseline - g->bitmap_top + static_cast<int>(row),
                  p.color, cov);
      }
    }
  }
  return true;
}

}  // namespace tv::raster
