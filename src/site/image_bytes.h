// What uploaded image bytes are: the kinds the logo and favicon uploads
// take, told by their signatures, and the pixel size of their headers.
#pragma once

#include <string>
#include <string_view>

namespace tv::site {

// The extension from the last "." after the last "/", lower-cased ("" without).
std::string extensionOf(std::string_view name);

// ".png", ".jpg", ".gif" or ".webp" for a raster image of those kinds, "" otherwise.
std::string rasterLogoExtension(std::string_view data);

// Favicons: ICO, PNG, JPEG, GIF, WebP signatures.
bool IsFaviconBytes(std::string_view data);
// The stored extension of favicon bytes (".ico" when none matches).
std::string faviconExtension(std::string_view data);
// The pixel size read from the header; false when it cannot be read.
bool pngSize(std::string_view d, int& w, int& h);
bool gifSize(std::string_view d, int& w, int& h);
bool jpegSize(std::string_view d, int& w, int& h);
bool webpExtendedSize(std::string_view d, int& w, int& h);

}  // namespace tv::site
