// The accounts rules as pure functions: the registration form's checks in
// their order, with the byte-length edges, and the sign-in form's.
#include "accounts/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace acc = tv::accounts;

TEST(RegistrationRules, FirstBrokenRuleWins) {
  const std::string ok = "Secret#1";
  const std::string email50 = std::string(44, 'a') + "@b.com";
  auto han = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xe5\xaf\x86";  // one three-byte letter
    return out;
  };
  struct Case {
    acc::RegistrationForm form;
    const char* refusal;  // "" passes
  } cases[] = {
      {{"", "", "", ""}, "Username cannot be empty."},
      {{"a", "", "", ""}, "Username length must be between 2 and 20 characters."},
      {{"ab", "x@example.com", ok, ok}, ""},
      {{std::string(20, 'z'), "x@example.com", ok, ok}, ""},
      {{std::string(21, 'z'), "x@example.com", ok, ok}, "Username length must be between 2 and 20 characters."},
      // Bytes, not characters: seven three-byte letters are 21 bytes; two
      // pass the length and are refused as letters outside ASCII.
      {{han(2), "x@example.com", ok, ok}, "Username can only contain letters, digits and underscore."},
      {{han(7), "x@example.com", ok, ok}, "Username length must be between 2 and 20 characters."},
      {{"a b", "x@example.com", ok, ok}, "Username can only contain letters, digits and underscore."},
      {{"A_9", "", ok, ok}, "Email cannot be empty."},
      {{"A_9", email50, ok, ok}, ""},
      {{"A_9", "a" + email50, ok, ok}, "Invalid email format."},
      // Markup and quoting characters never make an address.
      {{"A_9", "a<b@example.com", ok, ok}, "Invalid email format."},
      {{"A_9", "ab@example.com>", ok, ok}, "Invalid email format."},
      {{"A_9", "\"a\"@example.com", ok, ok}, "Invalid email format."},
      {{"A_9", "o'neil@example.com", ok, ok}, "Invalid email format."},
      {{"A_9", "x@example.com", "12345", "12345"}, "Password must be at least 6 characters."},
      {{"A_9", "x@example.com", "123456", "123456"}, ""},  // the strength rules come later
      {{"A_9", "x@example.com", ok, ok + " "}, "Passwords do not match."},
      // The user name is checked before the e-mail address, the e-mail before the password.
      {{"a", "bad", "1", "2"}, "Username length must be between 2 and 20 characters."},
      {{"ab", "bad", "1", "2"}, "Invalid email format."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acc::registrationFormProblem(c.form), c.refusal) << c.form.username << " / " << c.form.email;
  }
}

TEST(RegistrationRules, RateLimitFromOneAddress) {
  EXPECT_EQ(acc::registrationRateProblem(acc::kRegisterPerIPLimit - 1), "");
  EXPECT_EQ(acc::registrationRateProblem(acc::kRegisterPerIPLimit),
            "Too many registrations from this IP. Please try again later.");
}

TEST(LoginRules, BothFieldsAreNeeded) {
  EXPECT_EQ(acc::loginFormProblem({"", "x"}), "Username and password cannot be empty.");
  EXPECT_EQ(acc::loginFormProblem({"x", ""}), "Username and password cannot be empty.");
  EXPECT_EQ(acc::loginFormProblem({"x", " "}), "");  // passwords are not trimmed
}
