// The rules of the self-service account changes: the checks of a password
// change and of a profile change, in the order they are answered, the
// nickname change window, and the friendly time of the favourites list.
// Pure functions: no HTTP, no SQL. A refusal carries the HTTP status and
// the translation key of its message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::usercentre {

struct Refusal {
  int status = 400;
  std::string_view key;  // translation key of the message
};

// A nickname may change once in this many seconds (30 days).
inline constexpr int64_t kNicknameChangeWindow = 2592000;

// The checks of a password change that need no database: both fields
// given, the new one 6 to 32 bytes and different from the old one.
std::optional<Refusal> checkPasswordChange(std::string_view oldPassword, std::string_view newPassword);

// 2 to 20 bytes of ASCII letters, digits and "_" (the length is checked
// first: its refusal is the more useful one).
std::optional<Refusal> checkUsername(std::string_view username);
// 2 to 20 code points, each an ASCII letter or digit, "_" or a CJK unified
// ideograph (U+4E00 to U+9FFF); broken UTF-8 is refused.
bool isValidNickname(std::string_view nickname);
// The field checks of a profile change (trimmed values), in order.
std::optional<Refusal> checkProfileFields(std::string_view username, std::string_view email, std::string_view nickname);

// When a nickname change is refused: the Unix time the window ends. A
// nickname never changed before (changedAt 0) or unchanged is never refused.
std::optional<int64_t> nicknameWindowEnd(bool changed, int64_t changedAt, int64_t now);

// "-" for t <= 0; today and yesterday by name with HH:MM, else the date and
// HH:MM: "Mar 5, 2024 09:30", or in Chinese "2024年3月5日 09:30". Local time.
std::string friendlyTime(std::string_view lang, int64_t t, int64_t now);

}  // namespace tv::usercentre
