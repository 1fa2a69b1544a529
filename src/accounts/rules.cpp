/*
 * Checks typed form fields and redirect targets without touching storage. The problem functions
 * stop at the first failed rule and return its message, or an empty view when the input passes;
 * the views point at literals, so they stay valid. Redirect targets come back decoded and local,
 * or as the caller's default.
 */
#include "accounts/rules.h"

#include "accounts/credential_rules.h"

#include "base/strings.h"
#include "base/url.h"

namespace tv::accounts {

bool isValidEmail(std::string_view email) {
  if (email.size() < 5 || email.size() > 50) return false;
  if (emailHasMarkupCharacters(email)) return false;
  size_t at = email.find('@');
  if (at == std::string_view::npos || at < 1) return false;
  size_t dot = email.rfind('.');
  if (dot == std::string_view::npos || dot < at + 2) return false;
  return dot != email.size() - 1;
}

bool validUsernameChars(std::string_view name) {
  // Bytes of non-ASCII letters are refused; an empty name passes, so callers test for that
  // themselves.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string sanitizeAuthRedirect(std::string_view target, std::string_view def) {
  if (target.empty()) return std::string(def);
  std::string decoded;
  // Decoding comes before the checks so that "%2F%2Fhost" is judged as "//host". Text that cannot
  // be decoded is checked as it stands.
  if (!url::queryUnescape(target, decoded)) decoded = std::string(target);
  std::string_view t = str::trimSpace(decoded);
  if (t.empty() || t[0] != '/') return std::string(def);
  // Browsers read "//host" and "/\host" as another host, not as a local path.
  if (t.size() > 1 && (t[1] == '/' || t[1] == '\\')) return std::string(def);
  for (unsigned char c : t) {
    if (c < 0x20) return std::string(def);
  }
  // The redirect helper cleans the path ("/./\x" becomes "/\x"): what it
  // will write must still be local.
  if (localRedirectTarget(t, "").empty()) return std::string(def);
  return std::string(t);
}

bool isConsoleTarget(std::string_view target) {
  const std::string t = sanitizeAuthRedirect(target, "");
  // The character after "/admin" is part of the test, so "/administrator" is no console target.
  return t == "/admin" || str::hasPrefix(t, "/admin/") || str::hasPrefix(t, "/admin?");
}

std::string_view loginFormProblem(const LoginForm& f) {
  if (f.login.empty() || f.password.empty()) return "Username and password cannot be empty.";
  return "";
}

std::string_view registrationFormProblem(const RegistrationForm& f) {
  if (f.username.empty()) return "Username cannot be empty.";
  if (f.username.size() < 2 || f.username.size() > 20) return "Username length must be between 2 and 20 characters.";
  if (!validUsernameChars(f.username)) return "Username can only contain letters, digits and underscore.";
  if (f.email.empty()) return "Email cannot be empty.";
  if (!isValidEmail(f.email)) return "Invalid email format.";
  if (f.password.size() < 6) return "Password must be at least 6 characters.";
  if (f.password != f.confirm) return "Passwords do not match.";
  return "";
}

std::string_view registrationRateProblem(int64_t recentFromAddress) {
  // The count excludes the present attempt, so reaching the limit already refuses it.
  if (recentFromAddress >= kRegisterPerIPLimit) return "Too many registrations from this IP. Please try again later.";
  return "";
}

}  // namespace tv::accounts
