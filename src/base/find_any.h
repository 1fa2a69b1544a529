// The first of a few given bytes in a string: 16 bytes at a time where SSE2
// is there (every x86-64), a byte at a time elsewhere and for the tail.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::str {

// The position of the first byte of s from i on that is one of Cs, or
// s.size().
template <char... Cs>
size_t findAny(std::string_view s, size_t i) {
  const size_t n = s.size();
#if defined(__SSE2__)
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
    if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  for (; i < n; i++) {
    char c = s[i];
    if (((c == Cs) || ...)) return i;
  }
  return n;
}

}  // namespace tv::str
