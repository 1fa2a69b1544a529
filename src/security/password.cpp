/*
 * Decides whether a new password is acceptable, hashes accepted ones with bcrypt and checks a
 * sign-in against a stored hash. Hashing runs the rules first, then bcrypt with a fresh salt.
 * Verification skips the rules and chooses MD5 or bcrypt by the form of the stored text.
 */
#include "security/password.h"

#include <crypt.h>

#include <array>
#include <memory>

#include "base/crypto.h"
#include "base/strings.h"

namespace tv::security {

namespace {

// Entries must be lower case without outer blanks, because isWeak compares them with the trimmed,
// lower-cased password.
constexpr std::array<std::string_view, 33> kWeakPasswords = {
    "123456",    "1234567",  "12345678", "123456789", "1234567890", "password", "password1", "passw0rd", "qwerty",
    "qwerty123", "abc123",   "abcdef",   "11111111",  "000000",     "666666",   "888888",    "88888888", "admin",
    "admin123",  "admin888", "root",     "root123",   "letmein",    "welcome",  "iloveyou",  "monkey",   "dragon",
    "master",    "login",    "tolvex",   "pelko",     "orvane",     "brenholt",
};

bool isWeak(std::string_view password) {
  std::string norm = str::toLower(str::trimSpace(password));
  for (auto w : kWeakPasswords) {
    if (norm == w) return true;
  }
  return false;
}

// crypt(3) reads C strings: a password with a NUL byte would be hashed only up
// to that byte, so such passwords are refused instead of silently shortened.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Prefix and cost take 7 characters, the salt 22 and the digest 31, which makes 60.
bool isBcryptHash(std::string_view h) {
  return h.size() == 60 && (str::hasPrefix(h, "$2a$") || str::hasPrefix(h, "$2b$") || str::hasPrefix(h, "$2y$"));
}

}  // namespace

PasswordProblem checkPassword(std::string_view password) {
  // Counted in code points here but in bytes below: 25 characters of three bytes each pass this
  // test, yet make 75 bytes and are too long.
  if (str::runeCount(password) < 6) return PasswordProblem::TooShort;
  // bcrypt uses only the first 72 bytes, so longer passwords that share them would hash alike.
  if (password.size() > 72) return PasswordProblem::TooLong;
  if (isWeak(password)) return PasswordProblem::TooWeak;
  return PasswordProblem::None;
}

std::string_view passwordProblemKey(PasswordProblem p) {
  switch (p) {
    case PasswordProblem::None: break;
    case PasswordProblem::TooShort: return "password.too_short";
    case PasswordProblem::TooLong: return "password.too_long";
    case PasswordProblem::TooWeak: return "password.too_weak";
  }
  return "";
}

Error ValidatePassword(std::string_view password) {
  PasswordProblem p = checkPassword(password);
  if (p == PasswordProblem::None) return {};
  return Error::make(std::string(passwordProblemKey(p)));
}

Error HashPassword(std::string_view password, std::string& hash) {
  hash.clear();
  if (Error e = ValidatePassword(password); !e.ok()) return e;
  if (hasNul(password)) return Error::make("bcrypt: password contains a NUL byte");

  std::string salt_random = crypto::randomBytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kBcryptCost, salt_random.data(), static_cast<int>(salt_random.size()), setting,
                       sizeof setting) == nullptr) {
    return Error::make("bcrypt: cannot make a salt");
  }
  // crypt_data is large, hence the heap. The result points into it and must be copied before it is
  // freed.
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  // Failure shows as null or as a string starting with '*', which no bcrypt hash does.
  if (out == nullptr || out[0] == '*') return Error::make("bcrypt: hashing failed");
  hash = out;
  return {};
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (stored.size() == 32) {
    return crypto::constantTimeEquals(crypto::md5Hex(password), stored);
  }
  if (!isBcryptHash(stored) || hasNul(password)) return false;
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  std::string setting(stored);
  // The stored hash is the setting: crypt takes cost and salt from its start, so hashes of another
  // cost still verify.
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  if (out == nullptr || out[0] == '*') return false;
  return crypto::constantTimeEquals(out, stored);
}

}  // namespace tv::security
