// Byte scans of the tokenizer and the sanitiser: 16 bytes at a time where
// SSE2 is there (every x86-64), a byte at a time elsewhere and for the tail.
// findAny is base's (base/find_any.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/find_any.h"
#include "base/strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::html {

using str::findAny;

// The same answer as str::validUTF8, the ASCII runs skipped 16 bytes at a
// time.
inline bool validUTF8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) == 0)
      i += 16;
#endif
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t start = i;
    char32_t r = str::decodeRune(s, i);
    if (r == 0xFFFD && i == start + 1) return false;
  }
  return true;
}

}  // namespace tv::html
