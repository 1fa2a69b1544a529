// Charset conversion of saved and imported Markdown, and the content hash.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tv::docs {

// UTF-8 (a leading byte order mark dropped) comes back as it is; otherwise
// UTF-16 with a byte order mark, then GBK, then Big5, then ISO-8859-1 are
// tried, the first that decodes without error wins. Unmappable bytes
// become U+FFFD, so GBK accepts any input.
Result<std::string> ConvertToUTF8(std::string_view bytes);

// Empty text comes back as is; on a conversion error the input comes back
// unchanged together with the error.
Result<std::string> NormalizeTextToUTF8(std::string_view text);

// MD5 of the exact bytes, 32 lower-case hex digits.
std::string CalculateFileHash(std::string_view text);

// The decoders, exposed for their tests.
Result<std::string> convertFromUTF16(std::string_view bytes);
Result<std::string> convertFromGBK(std::string_view bytes);
Result<std::string> convertFromBig5(std::string_view bytes);
Result<std::string> convertFromISO88591(std::string_view bytes);

}  // namespace tv::docs
