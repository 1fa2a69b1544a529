// Hashes, MACs, Base64 and the cryptographic random source (OpenSSL).
// Hex output is always lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::crypto {

// Raw digests (32 and 16 bytes) and their lower-case hex forms.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string md5(std::string_view data);
std::string md5Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Lower-case hex of arbitrary bytes.
std::string hexEncode(std::string_view bytes);

// Standard Base64 with padding. base64Decode accepts the padded standard form
// only and returns false on anything else.
std::string base64Encode(std::string_view bytes);
bool base64Decode(std::string_view text, std::string& out);

// Cryptographic random bytes. A failing system random source is not
// recoverable: the process ends with a fatal log line.
void randomFill(void* buf, size_t n);
std::string randomBytes(size_t n);
// 2n lower-case hex digits from n random bytes.
std::string randomHex(size_t n);
// Uniform integer in [0, n); n must be above 0 (0 gives 0).
uint32_t randomUniform(uint32_t n);

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tv::crypto
