/*
 * Wraps OpenSSL so that callers pass and receive plain byte strings. The digests share one helper,
 * their hex forms run the raw result through hexEncode, and the random functions all draw from
 * randomFill. A failing digest, HMAC or random call goes to log::fatal rather than to the caller,
 * while malformed Base64 is ordinary input and is answered with false. No state is kept between
 * calls.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/log.h"

namespace tv::crypto {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    log::fatal("crypto: digest failed");
  }
  // The length goes in explicitly because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Through unsigned char, since a plain char may be negative from 0x80 up and would index
    // outside kHex. The byte 0xA7 gives 10 and 7, so "a7".
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 0x0f];
  }
  return out;
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }
std::string md5(std::string_view data) { return digest(EVP_md5(), data); }
std::string md5Hex(std::string_view data) { return hexEncode(md5(data)); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() rejects a null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    log::fatal("crypto: HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) { return hexEncode(hmacSha256(key, data)); }

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes need 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  out.resize(4 * ((bytes.size() + 2) / 3));
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// out is cleared first and filled only at the end, so it is empty whenever this returns false.
// Empty text decodes to empty bytes and counts as success.
bool base64Decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  // Checked here because EVP_DecodeBlock is laxer: it skips white space around the text, for one.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '+' || c == '/') continue;
    // Padding only in the last two places, and only as a suffix.
    if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=')) continue;
    return false;
  }
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // EVP_DecodeBlock counts padding as zero bytes. "TQ==" yields n = 3 with pad = 2, which leaves
  // the single byte "M".
  buf.resize(static_cast<size_t>(n) - pad);
  out = std::move(buf);
  return true;
}

void randomFill(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // RAND_bytes takes its count as an int, so larger requests go in pieces of at most 2^30 bytes.
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) log::fatal("crypto: system random source failed");
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  randomFill(out.data(), n);
  return out;
}

std::string randomHex(size_t n) { return hexEncode(randomBytes(n)); }

// limit is a multiple of n and at least half the 32-bit range, so the loop needs fewer than three
// draws on average for any n.
uint32_t randomUniform(uint32_t n) {
  if (n <= 1) return 0;
  // Rejection sampling: drop values from the incomplete last block.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % n);
  for (;;) {
    uint32_t v;
    randomFill(&v, sizeof v);
    // With n = 10 the limit is 4294967290. The six values from there up are drawn again, as
    // keeping them would make the remainders 0 to 5 slightly more likely.
    if (v < limit) return v % n;
  }
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is answered before the compare.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tv::crypto
