#include <gtest/gtest.h>

#include "base/crypto.h"
#include "security/password.h"

namespace sec = tv::security;

namespace {

// The rules answer translation keys; the texts live in both language packs.
const std::string kTooShort = "password.too_short";
const std::string kTooLong = "password.too_long";
const std::string kTooWeak = "password.too_weak";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ValidatePassword, RulesInOrder) {
  struct Case {
    std::string password;
    std::string error;  // empty: accepted
  };
  const std::string han = "密";  // three bytes
  const std::vector<Case> cases = {
      {"", kTooShort},
      {"abcd5", kTooShort},
      {"     ", kTooShort},
      {"Zk4!pq", ""},
      {repeat(han, 6), ""},         // 6 code points, 18 bytes
      {repeat(han, 5), kTooShort},  // 5 code points, 15 bytes
      {repeat(han, 24), ""},        // 72 bytes
      {repeat(han, 25), kTooLong},  // 75 bytes
      {repeat("x", 72), ""},
      {repeat("x", 73), kTooLong},
      {std::string("\xff\xfe\xfd\xfc\xfb", 5), kTooShort},  // invalid bytes count one each
      {std::string("\xff\xfe\xfd\xfc\xfb\xfa", 6), ""},
      {"Password ", kTooWeak},  // trimmed and lower-cased for the list only
      {"  QWERTY123\t", kTooWeak},
      {"TOLVEX", kTooWeak},
      {"brenholt", kTooWeak},
      {"password12", ""},
      {"12345", kTooShort},  // length is checked before the weak list
  };
  for (const Case& c : cases) {
    tv::Error e = sec::ValidatePassword(c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << c.password << ": " << e.message();
    } else {
      ASSERT_FALSE(e.ok()) << c.password;
      EXPECT_EQ(e.message(), c.error) << c.password;
    }
  }
}

TEST(HashPassword, BcryptCost10RoundTrip) {
  std::string hash;
  ASSERT_TRUE(sec::HashPassword("correct horse", hash).ok());
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_TRUE(sec::VerifyPassword("correct horse", hash));
  EXPECT_FALSE(sec::VerifyPassword("correct horse ", hash));
  EXPECT_FALSE(sec::VerifyPassword("", hash));

  std::string again;
  ASSERT_TRUE(sec::HashPassword("correct horse", again).ok());
  EXPECT_NE(hash, again);  // fresh salt every time
}

TEST(HashPassword, RuleFailureGivesNoHash) {
  std::string hash = "stale";
  tv::Error e = sec::HashPassword("admin", hash);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), kTooShort);
  EXPECT_TRUE(hash.empty());
  EXPECT_EQ(sec::HashPassword("Admin123", hash).message(), kTooWeak);
}

TEST(HashPassword, RefusesNulBytesInsteadOfTruncating) {
  // crypt(3) would stop at the NUL, so "abcdefgh" would open the account too.
  std::string hash;
  EXPECT_FALSE(sec::HashPassword(std::string("abcdefgh\0tail", 13), hash).ok());
  EXPECT_TRUE(hash.empty());
  ASSERT_TRUE(sec::HashPassword("abcdefgh", hash).ok());
  EXPECT_FALSE(sec::VerifyPassword(std::string("abcdefgh\0tail", 13), hash));
}

TEST(VerifyPassword, StoredForms) {
  const std::string md5 = tv::crypto::md5Hex("legacy-pass");
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string password, stored;
    bool match;
  };
  const std::vector<Case> cases = {
      // A published bcrypt test vector (cost 5).
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
      {"U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", false},
      {"U*U", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
      {"legacy-pass", md5, true},
      {"legacy-pass", upper, false},  // upper-case digests never match
      {"other-pass", md5, false},
      {"123", tv::crypto::md5Hex("123"), true},  // no rules apply on verification
      {"x", "", false},
      {"", "", false},
      {"U*U", "$2a$05$CCCC", false},  // truncated
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe", false},
      {"abc", "$1$saltsalt$VWg2m3G6YKxm.WEqLA6Q/1", false},  // not bcrypt
      {"abc", "ab01FAX.bQRSU", false},
      {"abc", "*0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sec::VerifyPassword(c.password, c.stored), c.match) << c.password << " vs " << c.stored;
  }
  EXPECT_TRUE(sec::IsLegacyPasswordHash(md5));
  EXPECT_FALSE(sec::IsLegacyPasswordHash("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(VerifyPassword, LongPasswordsAgainstMd5UseAllBytes) {
  // The legacy form has no 72-byte limit: the whole password is digested.
  std::string long_pw = repeat("p", 100);
  std::string stored = tv::crypto::md5Hex(long_pw);
  EXPECT_TRUE(sec::VerifyPassword(long_pw, stored));
  EXPECT_FALSE(sec::VerifyPassword(repeat("p", 99), stored));
}
