// The account-change rules: the order of the password checks, the user-name
// and nickname rules, the nickname window and the friendly time.
#include <gtest/gtest.h>

#include <string>

#include "usercentre/rules.h"

namespace {

namespace uc = tv::usercentre;

// Turns an empty optional into "", so a table row whose expected key is "" means the input was
// accepted. A mismatch then prints two readable strings.
std::string keyOf(const std::optional<uc::Refusal>& r) { return r ? std::string(r->key) : ""; }

TEST(PasswordChangeChecks, FirstFailureWins) {
  struct Case {
    const char* oldPw;
    std::string newPw;
    const char* key;
  } cases[] = {
      {"", "", "user.api.old_pwd_required"},
      {"x", "", "user.api.new_pwd_required"},
      {"x", "12345", "user.api.pwd_min_length"},
      {"x", "éé", "user.api.pwd_min_length"},  // 4 bytes
      {"x", "ééé", ""},                        // 6 bytes pass here; the hashing rules decide
      {"x", std::string(32, 'a'), ""},
      {"x", std::string(33, 'a'), "user.api.pwd_max_length"},
      {"samesame", "samesame", "user.api.pwd_same"},
      {"Same#Pass1", "same#pass1", ""},
  };
  // The rows pin the order. Two empty passwords are equal as well as missing, yet the old one is
  // reported first. An empty new password counts as missing, not as too short. Lengths are bytes,
  // with 6 and 32 as the last accepted values, and the comparison of old and new heeds case.
  for (const auto& c : cases) EXPECT_EQ(keyOf(uc::checkPasswordChange(c.oldPw, c.newPw)), c.key) << c.newPw;
  // ASSERT stops the test on an empty result, because the next line dereferences the optional
  // without looking.
  ASSERT_TRUE(uc::checkPasswordChange("x", "12345"));
  EXPECT_EQ(uc::checkPasswordChange("x", "12345")->status, 400);
}

TEST(ProfileChecks, UserNameThenEmailThenNickname) {
  struct Case {
    std::string user, email, nick;
    const char* key;
  } cases[] = {
      {"", "a@b.cd", "Nick", "user.api.username_empty"},
      {"a", "a@b.cd", "Nick", "user.api.username_length"},
      {std::string(21, 'a'), "a@b.cd", "Nick", "user.api.username_length"},
      {"-", "a@b.cd", "Nick", "user.api.username_length"},  // length is checked before characters
      {"a-", "a@b.cd", "Nick", "user.api.username_format"},
      {"ab-c", "a@b.cd", "Nick", "user.api.username_format"},
      {"名字", "a@b.cd", "Nick", "user.api.username_format"},  // 6 bytes, not ASCII
      {"ab_C9", "", "Nick", "user.api.email_empty"},
      {"ab_C9", "a@b", "Nick", "user.api.email_invalid"},
      {"ab_C9", "a@b.cd", "", "user.api.nickname_empty"},
      {"ab_C9", "a@b.cd", "N", "user.api.nickname_format"},
      {"ab_C9", "a@b.cd", "Nick", ""},
      {std::string(20, 'z'), "a@b.cd", "Nick", ""},
  };
  for (const auto& c : cases) {
    // Rows that expect a user-name key carry a valid email and nickname, so nothing else can fail
    // in them. The accepted user-name lengths run from 2 to 20: "a-" gets past the length check
    // and fails on its characters.
    EXPECT_EQ(keyOf(uc::checkProfileFields(c.user, c.email, c.nick)), c.key)
        << c.user << " " << c.email << " " << c.nick;
  }
}

TEST(NicknameRule, CodePointsOfTheAllowedSets) {
  // Each of these characters takes three bytes in UTF-8. Twenty make 60 bytes and must pass, so a
  // limit that counted bytes would fail here; cjk21 is one character over.
  std::string cjk20, cjk21;
  for (int i = 0; i < 20; ++i) cjk20 += "文";
  cjk21 = cjk20 + "字";
  struct Case {
    // A std::string with an explicit length lets a row hold a NUL. Built from the bare literal,
    // "ab\0c" would end at "ab", a valid nickname, and the row would test nothing.
    std::string nick;
    bool ok;
  } cases[] = {
      {"ab", true},
      {"a", false},
      {"文", false},
      {"文字", true},
      {cjk20, true},  // 60 bytes
      {cjk21, false},
      {std::string(20, 'x'), true},
      {std::string(21, 'x'), false},
      {"Nick_9", true},
      {"Ni ck", false},
      {"Ni-ck", false},
      {"\xe4\xb8\x80\xe9\xbe\xbf", true},  // U+4E00 and U+9FBF, inside the block
      {"a\xe9\xbf\xbf", true},             // U+9FFF, its last
      {"a\xe4\xb7\xbf", false},            // U+4DFF, just before
      {"a\xea\x80\x80", false},            // U+A000, just after
      {"ab\xc3\xa9", false},               // é
      {"ab\xe6\x96", false},               // cut in the middle of a character
      {"ab\xc0\xaf", false},               // overlong "/"
      {"ab\xff", false},
      {std::string("ab\0c", 4), false},
  };
  // Rows probing a single character put valid letters before it, so a refusal comes from the
  // character and not from the two-character minimum.
  for (const auto& c : cases) EXPECT_EQ(uc::isValidNickname(c.nick), c.ok) << c.nick;
}

TEST(NicknameWindow, RefusedOnlyForAChangeInsideTheWindow) {
  const int64_t day = 86400, now = 1800000000;
  struct Case {
    bool changed;
    int64_t changedAt;
    // The moment the next change is allowed, which is changedAt plus 30 days. A change made 29
    // days ago gives now + day. Once that moment equals now the window is over and the result is
    // empty.
    std::optional<int64_t> end;
  } cases[] = {
      {false, now - day, std::nullopt},  // unchanged nickname
      {true, 0, std::nullopt},           // never changed before
      {true, -5, std::nullopt},
      {true, now - 29 * day, now + day},  // one day to go
      {true, now - 30 * day + 1, now + 1},
      {true, now - 30 * day, std::nullopt},  // exactly 30 days
      {true, now, now + 30 * day},
  };
  for (const auto& c : cases) EXPECT_EQ(uc::nicknameWindowEnd(c.changed, c.changedAt, now), c.end) << c.changedAt;
}

TEST(FriendlyTime, TodayYesterdayAndDates) {
  // The tests run with TZ=UTC.
  const int64_t now = 1709631000;  // 2024-03-05 09:30 UTC
  struct Case {
    const char* lang;
    int64_t t;
    const char* want;
  } cases[] = {
      {"en", 0, "-"},
      {"zh-cn", -1, "-"},
      {"en", now, "Today 09:30"},
      {"en", now - 9 * 3600 - 30 * 60, "Today 00:00"},
      {"en", now - 9 * 3600 - 31 * 60, "Yesterday 23:59"},
      {"zh-cn", now - 86400, "昨天 09:30"},
      {"zh-cn", now, "今天 09:30"},
      {"en", now - 2 * 86400, "Mar 3, 2024 09:30"},
      {"zh-cn", now - 2 * 86400, "2024年3月3日 09:30"},
      {"fr", 1577836800, "Jan 1, 2020 00:00"},
  };
  // Days turn at midnight, not after 24 hours: at 09:30, a time 9 h 30 min ago is today at 00:00,
  // and one minute earlier is yesterday at 23:59. Zero and negative times give "-", and "fr" gets
  // the English form.
  for (const auto& c : cases) EXPECT_EQ(uc::friendlyTime(c.lang, c.t, now), c.want) << c.lang << " " << c.t;
}

}  // namespace
