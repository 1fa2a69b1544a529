/*
 * Checks the crypto helpers against published digests, hand-picked Base64 texts and, for random
 * output that has no fixed answer, sizes, ranges and spread.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"

namespace crypto = tv::crypto;

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(crypto::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // sha256 gives raw bytes, half the length of the 64 hex digits above.
  EXPECT_EQ(crypto::sha256("abc").size(), 32u);
  // RFC 4231 test case 2.
  EXPECT_EQ(crypto::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key is a valid HMAC key.
  EXPECT_EQ(crypto::hmacSha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, Base64RoundTripAndRejects) {
  struct Case {
    std::string plain, encoded;
  };
  // Lengths 0 to 3 meet both paddings and none; the explicit length keeps the leading NUL. Bytes
  // 00 ff 10 split into sextets 0, 15, 60, 16: "AP8Q".
  for (const Case& c : std::vector<Case>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}}) {
    EXPECT_EQ(crypto::base64Encode(c.plain), c.encoded);
    std::string out;
    ASSERT_TRUE(crypto::base64Decode(c.encoded, out)) << c.encoded;
    EXPECT_EQ(out, c.plain);
  }
  std::string out;
  // In turn: length not a multiple of four, six bits where a byte needs eight, a digit after
  // padding, a character outside the alphabet, padding first.
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zg="}) {
    EXPECT_FALSE(crypto::base64Decode(bad, out)) << bad;
  }
}

TEST(Crypto, RandomSource) {
  EXPECT_EQ(crypto::randomBytes(0), "");
  EXPECT_EQ(crypto::randomBytes(33).size(), 33u);
  std::string h = crypto::randomHex(16);
  EXPECT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(crypto::randomHex(16), crypto::randomHex(16));

  EXPECT_EQ(crypto::randomUniform(0), 0u);
  EXPECT_EQ(crypto::randomUniform(1), 0u);
  std::set<uint32_t> seen;
  // With 2000 even draws, missing one of seven values by chance is negligible.
  for (int i = 0; i < 2000; ++i) {
    uint32_t v = crypto::randomUniform(7);
    ASSERT_LT(v, 7u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 7u);
}

TEST(Crypto, ConstantTimeEquals) {
  EXPECT_TRUE(crypto::constantTimeEquals("", ""));
  EXPECT_TRUE(crypto::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEquals("abc", "abcd"));
  // A comparison stopping at the NUL would call these equal.
  EXPECT_FALSE(crypto::constantTimeEquals(std::string("a\0b", 3), "a"));
}
