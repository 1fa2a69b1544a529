/*
 * Decides whether self-service account changes may go ahead and words timestamps for display. The
 * checks stop at the first rule that fails, so the order of the tests decides which message the
 * user sees, and an empty optional means the input passed. The profile check builds on the user
 * name and nickname checks; the nickname check walks the text one decoded code point at a time.
 */
#include "usercentre/rules.h"

#include <ctime>

#include <fmt/format.h>

#include "accounts/rules.h"
#include "base/localtime.h"

namespace tv::usercentre {

namespace {

bool asciiWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Decodes one UTF-8 sequence at s[i]; false on a broken or overlong one.
bool nextCodePoint(std::string_view s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length; 0 marks a stray continuation byte or a lead of 0xF8 and
  // up. The size test must come before the loop, which reads up to s[i + len - 1].
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest value that needs each length, indexed by len. The bytes C0 AF decode to 0x2F, below
  // 0x80, and are refused, so a character has just one accepted spelling.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  // Moves on only after full success; on failure i still points at the broken sequence.
  i += len;
  return true;
}

struct LocalDay {
  int year, month, day;
};
LocalDay localDay(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm counts years from 1900 and months from 0, so both are shifted to calendar numbers here.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}
bool sameDay(const LocalDay& a, const LocalDay& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

}  // namespace

std::optional<Refusal> checkPasswordChange(std::string_view oldPassword, std::string_view newPassword) {
  if (oldPassword.empty()) return Refusal{400, "user.api.old_pwd_required"};
  if (newPassword.empty()) return Refusal{400, "user.api.new_pwd_required"};
  if (newPassword.size() < 6) return Refusal{400, "user.api.pwd_min_length"};
  if (newPassword.size() > 32) return Refusal{400, "user.api.pwd_max_length"};
  if (oldPassword == newPassword) return Refusal{400, "user.api.pwd_same"};
  return std::nullopt;
}

std::optional<Refusal> checkUsername(std::string_view username) {
  if (username.empty()) return Refusal{400, "user.api.username_empty"};
  if (username.size() < 2 || username.size() > 20) return Refusal{400, "user.api.username_length"};
  for (char c : username) {
    if (!asciiWordChar(static_cast<unsigned char>(c))) return Refusal{400, "user.api.username_format"};
  }
  return std::nullopt;
}

bool isValidNickname(std::string_view nickname) {
  size_t count = 0;
  for (size_t i = 0; i < nickname.size();) {
    char32_t cp = 0;
    if (!nextCodePoint(nickname, i, cp)) return false;
    bool ok = cp < 0x80 ? asciiWordChar(static_cast<unsigned char>(cp)) : (cp >= 0x4E00 && cp <= 0x9FFF);
    // The count rises only for an allowed character: the 20th passes, the 21st refuses at once
    // without decoding the rest.
    if (!ok || ++count > 20) return false;
  }
  return count >= 2;
}

std::optional<Refusal> checkProfileFields(std::string_view username, std::string_view email,
                                          std::string_view nickname) {
  if (auto r = checkUsername(username)) return r;
  if (email.empty()) return Refusal{400, "user.api.email_empty"};
  if (!accounts::isValidEmail(email)) return Refusal{400, "user.api.email_invalid"};
  if (nickname.empty()) return Refusal{400, "user.api.nickname_empty"};
  if (!isValidNickname(nickname)) return Refusal{400, "user.api.nickname_format"};
  return std::nullopt;
}

std::optional<int64_t> nicknameWindowEnd(bool changed, int64_t changedAt, int64_t now) {
  // The end itself is outside the window: changed at 1000000, the nickname is locked up to 3591999
  // and free again at 3592000.
  if (!changed || changedAt <= 0 || now - changedAt >= kNicknameChangeWindow) return std::nullopt;
  return changedAt + kNicknameChangeWindow;
}

std::string friendlyTime(std::string_view lang, int64_t t, int64_t now) {
  if (t <= 0) return "-";
  bool zh = lang == "zh-cn";
  LocalDay day = localDay(t);
  std::string hm = formatLocalTime(t, "%H:%M");
  // Calendar days are compared, not elapsed hours: 23:50 read twenty minutes later, at 00:10, is
  // already "Yesterday 23:50".
  if (sameDay(day, localDay(now))) return (zh ? "今天 " : "Today ") + hm;
  if (sameDay(day, localDay(now - 86400))) return (zh ? "昨天 " : "Yesterday ") + hm;
  if (zh) return fmt::format("{}年{}月{}日 {}", day.year, day.month, day.day, hm);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {}, {} {}", kMonths[day.month - 1], day.day, day.year, hm);
}

}  // namespace tv::usercentre
