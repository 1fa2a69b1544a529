// The group editor and the seed groups against the running server: the
// editor is handed a seed group's untouched name and description in the
// console's language, as its card shows them, and saving them unchanged
// keeps the stored texts, so that every language goes on showing its own.
#include <gtest/gtest.h>

#include <string>

#include "support/admin_site_fixture.h"

namespace groups_seed {

using tvtest::Browser;
using tvtest::Reply;

class SeedGroups : public tvtest::AdminSiteFixture {
 protected:
  Reply get(int64_t id, const std::string& lang) {
    return tvtest::parseReply(admin().get("/admin/group-get?id=" + std::to_string(id),
                                          {{"Accept", "application/json"}, {"Accept-Language", lang}}));
  }
  Reply save(const std::string& lang, const std::string& body) {
    Browser& b = admin();
    return tvtest::parseReply(
        b.request("POST", "/admin/group-save",
                  {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}, {"Accept-Language", lang}}, body));
  }
  std::string stored(int64_t id, const std::string& column) {
    auto v = db().GetOnePrepared("SELECT " + column + " FROM tv_user_groups WHERE id = ?", {id});
    EXPECT_TRUE(v.ok()) << v.err.message();
    return v.value.isNull() ? "" : v.value.text();
  }
};

TEST_F(SeedGroups, EditorShowsTheNameOfTheConsoleLanguage) {
  struct Case {
    int64_t id;
    const char* lang;
    const char* name;
    const char* description;
  } cases[] = {
      {1, "en", "Administrators", "System administrators, with every permission"},
      {4, "en", "Registered users", "Users who registered themselves"},
      {4, "zh-CN", "注册用户", "自行注册的用户"},
  };
  for (const Case& c : cases) {
    Reply r = get(c.id, c.lang);
    ASSERT_TRUE(r.success()) << r.http.body;
    const tv::Value& g = r.json.get("data");
    EXPECT_EQ(g.get("display_name").text(), c.name) << c.id << " " << c.lang;
    EXPECT_EQ(g.get("display_description").text(), c.description) << c.id << " " << c.lang;
    EXPECT_EQ(g.get("group_name").text(), c.id == 1 ? "管理员" : "注册用户") << "the stored name is handed out too";
  }
  // A name the administrator gave is shown as stored.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE tv_user_groups SET group_name = 'Members' WHERE id = 4").ok());
  EXPECT_EQ(get(4, "en").json.get("data").get("display_name").text(), "Members");
}

TEST_F(SeedGroups, SavingTheShownTextsKeepsTheStoredOnes) {
  // The English editor saves group 4 with its shown texts and a new order.
  Reply same = save("en", R"({"id":4,"group_name":"Registered users","description":"Users who registered themselves",)"
                          R"("sort_order":9,"status":1,"permissions":["document:view"]})");
  ASSERT_TRUE(same.success()) << same.http.body;
  EXPECT_EQ(stored(4, "group_name"), "注册用户");
  EXPECT_EQ(stored(4, "description"), "自行注册的用户");
  EXPECT_EQ(stored(4, "sort_order"), "9");
  EXPECT_EQ(get(4, "zh-CN").json.get("data").get("display_name").text(), "注册用户") << "Chinese still shows Chinese";

  // A text the administrator changes is stored as typed.
  Reply renamed = save("en", R"({"id":4,"group_name":"Writers","description":"Users who registered themselves",)"
                             R"("sort_order":9,"status":1,"permissions":["document:view"]})");
  ASSERT_TRUE(renamed.success()) << renamed.http.body;
  EXPECT_EQ(stored(4, "group_name"), "Writers");
  EXPECT_EQ(stored(4, "description"), "自行注册的用户");
  // Once renamed, the English seed name is an ordinary new name.
  Reply back = save("en", R"({"id":4,"group_name":"Registered users","description":"Mine",)"
                          R"("sort_order":9,"status":1,"permissions":["document:view"]})");
  ASSERT_TRUE(back.success()) << back.http.body;
  EXPECT_EQ(stored(4, "group_name"), "Registered users");
  EXPECT_EQ(stored(4, "description"), "Mine");
}

}  // namespace groups_seed
