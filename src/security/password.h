// Password rules, bcrypt hashing and verification (bcrypt and the unsalted
// MD5 hashes of older installations).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tv::security {

inline constexpr int kBcryptCost = 10;

// The rule checks of a new password, first failure wins: at least 6 code
// points, at most 72 bytes, not in the weak list (compared trimmed and
// lower-cased).
enum class PasswordProblem { None, TooShort, TooLong, TooWeak };
PasswordProblem checkPassword(std::string_view password);
// The translation key of a refused password's text ("password.too_short",
// "password.too_long", "password.too_weak" in the common module); "" for None.
std::string_view passwordProblemKey(PasswordProblem p);
// checkPassword as an error whose message is the translation key; callers
// translate it in the language of the reader.
Error ValidatePassword(std::string_view password);

// ValidatePassword, then bcrypt with cost 10 into hash.
Error HashPassword(std::string_view password, std::string& hash);

// True when password matches stored: a 32-character stored value is compared
// with the lower-case hex MD5 of the password, anything else goes to bcrypt
// (malformed hashes never match).
bool VerifyPassword(std::string_view password, std::string_view stored);

// True for a stored value in the legacy MD5 form, which callers replace with
// HashPassword after a successful sign-in.
inline bool IsLegacyPasswordHash(std::string_view stored) { return stored.size() == 32; }

}  // namespace tv::security
