// A scalable font (TrueType, OpenType) parsed from its bytes with FreeType,
// and its glyphs drawn anti-aliased onto a raster.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/error.h"
#include "raster/raster.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace tv::raster {

class TrueTypeFont {
 public:
  ~TrueTypeFont();
  TrueTypeFont(const TrueTypeFont&) = delete;
  TrueTypeFont& operator=(const TrueTypeFont&) = delete;

  // Parses the font file's bytes. Errors: "failed to parse font file: " and
  // FreeType's reason, or "not a scalable font".
  static Error parse(std::string bytes, std::shared_ptr<TrueTypeFont>& out);

  // A glyph to draw: its origin on the baseline at (x, baseline).
  struct Placed {
    char32_t ch;
    int x;
    int baseline;
    RGBA color;
  };
  // Draws the glyphs in order at pixelSize pixels to the em, each blended
  // over the raster by its coverage. False when a glyph cannot be drawn (the
  // ones before it stay drawn). A FreeType face is not safe for concurrent
  // use, so the drawings on one font take turns.
  bool draw(Raster& img, int pixelSize, std::span<const Placed> glyphs);

 private:
  TrueTypeFont() = default;
  std::string bytes_;  // the face reads from this buffer
  FT_LibraryRec_* lib_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  std::mutex use_;
};

}  // namespace tv::raster
