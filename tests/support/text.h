// Text builders the tests share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvtest {

// `piece` written `n` times.
inline std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; i++) out += piece;
  return out;
}

}  // namespace tvtest
