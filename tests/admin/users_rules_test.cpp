// The pure rules of the user and group administration: numbers as the
// forms send them, the nickname rule, the read save form, row decoration
// and the decoded group bodies.
#include "admin/users_rules.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tv::admin {
namespace {

// Both functions read the same text. parseDecimal takes the whole string or nothing: one sign may
// lead, but a space, a fraction or a lone sign gives nullopt. pageNumber turns unreadable text and
// values below 1 into page 1, so "-3" parses as -3 yet pages as 1. At the edge,
// 9223372036854775807 is kept and one more is refused, not wrapped.
TEST(UsersRules, DecimalsAndPages) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
    int64_t page;
  };
  const std::vector<Case> cases = {
      {"12", 12, 12},
      {"-3", -3, 1},
      {"+4", 4, 4},
      {"0", 0, 1},
      {"", std::nullopt, 1},
      {"abc", std::nullopt, 1},
      {"1.5", std::nullopt, 1},
      {" 2", std::nullopt, 1},
      {"-", std::nullopt, 1},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", std::nullopt, 1},
      {"-9223372036854775808", INT64_MIN, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(pageNumber(c.text), c.page) << c.text;
  }
  // A page holds 20 rows: 21 rows need a second page, and no rows still count as one.
  EXPECT_EQ(totalPages(0), 1);
  EXPECT_EQ(totalPages(20), 1);
  EXPECT_EQ(totalPages(21), 2);
}

// Length is counted in characters, 2 to 20, not bytes, so 20 ideographs pass although they take 60
// bytes.
TEST(UsersRules, Nickname) {
  struct Case {
    std::string nick;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ab", true},
      {"User_01", true},
      {"张三", true},
      {std::string(20, 'x'), true},
      {"一二三四五六七八九十一二三四五六七八九十", true},  // 20 ideographs, 60 bytes
      {"a", false},
      {"张", false},
      {std::string(21, 'x'), false},
      {"a-b", false},
      {"a b", false},
      {"ä_b", false},
      {"ab\xff", false},  // an invalid byte
      {"ぁぁ", false},    // outside the ideograph range
  };
  for (const auto& c : cases) EXPECT_EQ(validAdminNickname(c.nick), c.ok) << c.nick;
}

TEST(UsersRules, ReadSaveForm) {
  // The fields are positional: userid, id, username, email, nickname, password, gid, money,
  // status. Swapping two strings would still compile.
  UserSave s = readUserSave({"", "7", "  ann ", " a@x.org\t", " Nick ", " pass ", "", "", ""});
  EXPECT_EQ(s.userID, 7) << "id when userid gives 0";
  EXPECT_EQ(s.username, "ann");
  EXPECT_EQ(s.email, "a@x.org");
  EXPECT_EQ(s.nickname, "Nick");
  EXPECT_EQ(s.password, " pass ") << "the password is taken as typed";
  EXPECT_EQ(s.gid, 4);
  EXPECT_EQ(s.money, 0);
  EXPECT_EQ(s.status, 1);

  struct Case {
    std::string gid, money, status;
    int64_t wantGid;
    double wantMoney;
    int64_t wantStatus;
  };
  // A default replaces only what can't be read, except that status "0" also becomes 1: gid "abc"
  // gives 4, but gid "0" stays 0. Money must be finite and read to its end, so "inf", "1e400" and
  // "3abc" all give 0, while negatives pass.
  const std::vector<Case> cases = {
      {"abc", "12.5", "0", 4, 12.5, 1}, {"2", "-3", "2", 2, -3, 2},  {"0", "nan", "x", 0, 0, 1},
      {"5", "inf", "-1", 5, 0, -1},     {"5", "1e400", "", 5, 0, 1}, {"5", "3abc", "1", 5, 0, 1},
  };
  for (const auto& c : cases) {
    // Both ids are filled here, and userid 3 wins over id 9.
    UserSave v = readUserSave({"3", "9", "u", "e", "", "", c.gid, c.money, c.status});
    EXPECT_EQ(v.userID, 3);
    EXPECT_EQ(v.gid, c.wantGid) << c.gid;
    EXPECT_EQ(v.money, c.wantMoney) << c.money;
    EXPECT_EQ(v.status, c.wantStatus) << c.status;
  }
}

TEST(UsersRules, DecorateRow) {
  int asked = 0;
  // Stands in for the place lookup and counts its calls across both rows below.
  auto label = [&](std::string_view ip) {
    ++asked;
    return "place of " + std::string(ip);
  };
  tv::Map row{{"gid", "5"},
              {"reg_time", int64_t(0)},
              {"created_at", "1700000000"},
              {"last_login_time", int64_t(0)},
              {"last_login_ip", " 1.2.3.4 "},
              {"money", "12.50"}};
  decorateUserRow(row, label);
  EXPECT_EQ(row["gid"], tv::Value(int64_t(5)));
  // A reg_time of 0 counts as unset, so the text comes from created_at, which is accepted as a
  // string.
  EXPECT_EQ(row["reg_time_str"], tv::Value(longDateTime(1700000000)));
  EXPECT_EQ(row["last_login_str"], tv::Value("-"));
  EXPECT_EQ(row["last_login_ip_str"], tv::Value("1.2.3.4"));
  EXPECT_EQ(row["last_login_ip_geo"], tv::Value("place of 1.2.3.4"));
  EXPECT_EQ(row["money"], tv::Value(12.5));

  // Without created_at there is nothing to fall back on, so the key itself must be absent, not
  // just empty.
  tv::Map bare{{"last_login_ip", tv::Value()}, {"money", tv::Value()}, {"reg_time", int64_t(0)}};
  decorateUserRow(bare, label);
  EXPECT_EQ(bare.count("reg_time_str"), 0u) << "no time, no text";
  EXPECT_EQ(bare["last_login_ip_str"], tv::Value("-"));
  EXPECT_EQ(bare["last_login_ip_geo"], tv::Value(""));
  EXPECT_EQ(bare["money"], tv::Value(0.0));
  EXPECT_EQ(asked, 1) << "no lookup without an address";
}

// EXPECT is used because a fatal ASSERT can't return from a function that yields a value.
tv::Value json(const std::string& text) {
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(text, v)) << text;
  return v;
}

TEST(UsersRules, GroupBodies) {
  struct Case {
    std::string body;
    bool ok;
    std::string stored;  // what the permissions become
  };
  // Unknown names and repeats are dropped, "all" absorbs the rest, and group id 1 stores "all"
  // whatever it lists. Null counts as not sent, but a wrong type refuses the whole body.
  const std::vector<Case> cases = {
      {R"({"group_name":"a","permissions":["document:view","document:view","x"]})", true, "document:view"},
      {R"({"group_name":"a","permissions":["x"]})", true, ""},
      {R"({"group_name":"a","permissions":["document:edit","all"]})", true, "all"},
      {R"({"group_name":"a","permissions_all":true})", true, "all"},
      {R"({"id":1,"group_name":"a","permissions":["document:view"]})", true, "all"},
      {R"({"group_name":"a","permissions":null,"status":null,"extra":[1]})", true, ""},
      {R"({"id":"1"})", false, ""},
      {R"({"id":1.5})", false, ""},
      {R"({"status":true})", false, ""},
      {R"({"permissions_all":1})", false, ""},
      {R"({"permissions":[1]})", false, ""},
      {R"({"description":5})", false, ""},
      {R"([])", false, ""},
  };
  for (const auto& c : cases) {
    auto g = decodeGroupSave(json(c.body));
    EXPECT_EQ(g.has_value(), c.ok) << c.body;
    // Refused bodies hold no value to dereference, so their stored column goes unchecked.
    if (g) {
      EXPECT_EQ(groupPermissionsToStore(*g), c.stored) << c.body;
    }
  }
  // Only a JSON integer under "id" is accepted; the string "4" and a bare 4 give nullopt.
  EXPECT_EQ(decodeGroupDeleteID(json(R"({"id":4})")), 4);
  EXPECT_EQ(decodeGroupDeleteID(json(R"({"id":"4"})")), std::nullopt);
  EXPECT_EQ(decodeGroupDeleteID(json(R"({})")), std::nullopt);
  EXPECT_EQ(decodeGroupDeleteID(json(R"(4)")), std::nullopt);
}

}  // namespace
}  // namespace tv::admin
