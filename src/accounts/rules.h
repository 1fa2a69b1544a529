// The accounts subsystem's rules: validation of the sign-in and registration
// forms, redirect targets and limits, as pure functions (no HTTP, no SQL).
// A refusal is the English message the JSON reply carries; "" passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::accounts {

// Per-address registration limit: at most this many accounts per address
// within the window.
inline constexpr int kRegisterPerIPLimit = 3;
inline constexpr int64_t kRegisterPerIPWindow = 3600;
// IPv6 registrations of the window read to count one /64.
inline constexpr int kRegisterScanLimit = 2000;
// The group of new accounts.
inline constexpr int kNewUserGroup = 4;

// 5 to 50 bytes, a first "@" not in front, a last "." at least two bytes
// after it and not at the end, and none of the markup and quoting characters
// of emailHasMarkupCharacters.
bool isValidEmail(std::string_view email);
// Only ASCII letters, digits and "_".
bool validUsernameChars(std::string_view name);

// A local path (one leading "/", not followed by "/" or "\", no control
// characters, after one round of percent-decoding, and still local once the
// redirect helper has cleaned it: localRedirectTarget) or def.
std::string sanitizeAuthRedirect(std::string_view target, std::string_view def);
// The sign-in's return target (as sanitizeAuthRedirect accepts it) is the
// console: "/admin", or a path below it, or its query.
bool isConsoleTarget(std::string_view target);

// The fields of a sign-in form, user name (or e-mail) trimmed.
struct LoginForm {
  std::string login;
  std::string password;
};
std::string_view loginFormProblem(const LoginForm& f);

// The fields of a registration form, user name and e-mail trimmed.
struct RegistrationForm {
  std::string username;
  std::string email;
  std::string password;
  std::string confirm;
};
// The form's own checks, first failure wins: user name present, 2 to 20
// bytes, of letters, digits and "_"; e-mail present and well formed; a
// password of at least 6 bytes typed twice alike. The password rules of the
// security layer come later, after the captcha and the duplicate checks.
std::string_view registrationFormProblem(const RegistrationForm& f);

// The refusal for the count of recent registrations from one address.
std::string_view registrationRateProblem(int64_t recentFromAddress);

}  // namespace tv::accounts
