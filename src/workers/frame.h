// The frames between a pool and its workers, over the worker's standard
// input and output (one socket). The worker writes kReady once when it can
// take jobs; then each request is a head (magic, input length, CPU budget in
// milliseconds) and the input, and each answer a length and the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tv::workers::frame {

inline constexpr uint32_t kMagic = 0x31575654;  // "TVW1"
inline constexpr uint8_t kReady = 0x2a;
inline constexpr size_t kRequestHead = 16;
inline constexpr size_t kAnswerHead = 8;
// Nothing a pool sends is larger, so a larger input length means the
// stream is broken. A worker's answer is held to the pool's own, much
// smaller, bound (PoolOptions::answerCeiling).
inline constexpr uint64_t kMaxFrame = uint64_t{1} << 32;

inline std::string requestHead(uint64_t inputBytes, uint32_t budgetMs) {
  std::string head(kRequestHead, '\0');
  std::memcpy(head.data(), &kMagic, 4);
  std::memcpy(head.data() + 4, &inputBytes, 8);
  std::memcpy(head.data() + 12, &budgetMs, 4);
  return head;
}

// False when the head is not a request's.
inline bool readRequestHead(const char (&head)[kRequestHead], uint64_t& inputBytes, uint32_t& budgetMs) {
  uint32_t magic = 0;
  std::memcpy(&magic, head, 4);
  std::memcpy(&inputBytes, head + 4, 8);
  std::memcpy(&budgetMs, head + 12, 4);
  return magic == kMagic && inputBytes <= kMaxFrame;
}

}  // namespace tv::workers::frame
