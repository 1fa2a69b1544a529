// Reads the block-glyph captcha pictures (drawn when no font is installed)
// back to their codes, so tests can pass the captcha like a person would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::testsupport {

// Decodes a PNG into 8-bit RGBA (straight alpha), rows top to bottom.
bool DecodePNG(std::string_view png, int& width, int& height, std::vector<uint8_t>& rgba, std::string* error = nullptr);

// Every code the picture can stand for, most likely first. Several come back
// only where glyphs look alike (0 and Q share one shape): try them in order
// with the non-consuming check before posting.
bool SolveCaptchaPNG(std::string_view png, std::vector<std::string>& candidates, std::string* error = nullptr);
// The same for "data:image/png;base64,..." as the captcha action returns it.
bool SolveCaptchaDataURL(std::string_view dataURL, std::vector<std::string>& candidates, std::string* error = nullptr);

}  // namespace tv::testsupport
