// User categories against the running server and the test MariaDB: creating
// with the slug rules, the reserved names and the per-user limit, renaming,
// and deleting one or several with the real counts.
#include <gtest/gtest.h>

#include <string>

#include "manage_fixture.h"

using tv::Value;
using tvtest::Browser;

namespace {

// Drives the category routes of a signed-in user over HTTP and checks every save and delete twice,
// in the JSON reply and in the tables behind it. A test opens a Browser on the running server,
// signs it in with a session of ann or bob, and sends its change through save() or a direct post.
// Rows in a state the routes would not give, such as a deleted category or one of another user,
// are put in with category() first, so they bypass the rules under test. LimitedCategories differs
// only in a setting written ahead of the server.
class Categories : public tvtest::AuthorManage {
 protected:
  tvtest::Reply save(Browser& b, const Value& body) { return postJSON(b, "/user/project_save", body); }
};

// No slug is sent, so it is made from the name: "  My Docs  " is trimmed to "My Docs" and becomes
// "my-docs". The description is not trimmed, which its outer blanks show.
TEST_F(Categories, CreateWritesTheCategoryAndItsOwnerRow) {
  Browser b(srv());
  b.signInAs(annSession_);
  auto r = save(b, Value::object({{"name", "  My Docs  "}, {"description", " kept as sent "}}));
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Project created.");
  int64_t id = tv::toInt64(r.json.get("data").get("id"));
  tv::Map row = one("SELECT * FROM tv_projects WHERE id = ?", {id});
  EXPECT_EQ(tv::toInt64(row["user_id"]), ann_);
  EXPECT_EQ(row["name"].text(), "My Docs");
  EXPECT_EQ(row["slug"].text(), "my-docs");
  EXPECT_EQ(row["description"].text(), " kept as sent ");
  EXPECT_EQ(tv::toInt64(row["category_type"]), 1);
  EXPECT_EQ(row["visibility"].text(), "private");
  EXPECT_EQ(tv::toInt64(row["status"]), 1);
  // The creator is also entered as a member with the role owner. A count of 1 catches both a
  // missing row and a doubled one.
  EXPECT_EQ(num("SELECT COUNT(*) FROM tv_project_members WHERE project_id = ? AND user_id = ? AND role = 'owner'",
                {id, ann_}),
            1);

  // The page lists it, and reading it back gives the row.
  auto page = b.get("/user/projects");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("My Docs"), std::string::npos);
  auto got = tvtest::parseReply(b.get("/user/project_get?id=" + std::to_string(id)));
  ASSERT_TRUE(got.success()) << got.http.body;
  EXPECT_EQ(got.json.get("data").get("project").get("slug").text(), "my-docs");
  // Another user cannot read it.
  Browser other(srv());
  other.signInAs(bobSession_);
  auto foreign = tvtest::parseReply(other.get("/user/project_get?id=" + std::to_string(id)));
  EXPECT_FALSE(foreign.success());
  // The refusal does not reveal that the id exists under another owner.
  EXPECT_EQ(foreign.message(), "Project not found.");
}

TEST_F(Categories, RefusedNamesAndSlugs) {
  // A deleted category of another user keeps its slug.
  category(bob_, "Old", "old-notes", 0);
  // The message is compared whole, so each row also fixes which rule answers. "GUIDE " gets the
  // reserved message and not the one about characters, so it is trimmed and lower-cased before the
  // check. "Notes" without a slug is refused for the "notes" made from it.
  struct Case {
    const char* name;
    const char* slug;
    const char* message;
  } cases[] = {
      {"   ", "", "Enter a name."},
      {"Guide", "guide", "This slug is reserved by the site; choose another."},
      {"Guide", "GUIDE ", "This slug is reserved by the site; choose another."},
      {"Notes", "", "This slug is reserved by the site; choose another."},
      {"Setup", "setup", "This slug is reserved by the site; choose another."},
      {"笔记", "", "The slug may hold lower-case letters, digits, - and _ only."},
      {"Dots", "a.b", "The slug may hold lower-case letters, digits, - and _ only."},
      {"Slash", "a/b", "The slug may hold lower-case letters, digits, - and _ only."},
      {"Mine", "old-notes", "This slug is already taken."},
  };
  Browser b(srv());
  b.signInAs(annSession_);
  for (const auto& c : cases) {
    auto r = save(b, Value::object({{"name", c.name}, {"slug", c.slug}}));
    EXPECT_FALSE(r.success()) << c.name << " / " << c.slug;
    EXPECT_EQ(r.message(), c.message) << c.name << " / " << c.slug;
  }
  // No refused save may leave a row behind. The deleted "old-notes" is bob's and so does not
  // disturb ann's count.
  EXPECT_EQ(num("SELECT COUNT(*) FROM tv_projects WHERE user_id = ?", {ann_}), 0);

  // The slug -guide- is not the directory's.
  auto ok = save(b, Value::object({{"name", "Dashes"}, {"slug", "-guide-"}}));
  EXPECT_TRUE(ok.success()) << ok.http.body;

  // Renaming to a reserved or taken slug is refused the same way.
  int64_t id = tv::toInt64(ok.json.get("data").get("id"));
  // With an id in the body the same route renames instead of creating.
  auto reserved = save(b, Value::object({{"id", id}, {"name", "Dashes"}, {"slug", "notes"}}));
  EXPECT_EQ(reserved.message(), "This slug is reserved by the site; choose another.");
  auto taken = save(b, Value::object({{"id", id}, {"name", "Dashes"}, {"slug", "old-notes"}}));
  EXPECT_EQ(taken.message(), "This slug is already taken.");
  auto renamed = save(b, Value::object({{"id", id}, {"name", "Renamed"}, {"slug", "renamed"}}));
  EXPECT_TRUE(renamed.success()) << renamed.http.body;
  EXPECT_EQ(one("SELECT slug FROM tv_projects WHERE id = ?", {id})["slug"].text(), "renamed");

  // Another user's category cannot be renamed.
  int64_t bobs = category(bob_, "Bob's", "bobs");
  auto foreign = save(b, Value::object({{"id", bobs}, {"name", "Taken over"}, {"slug", "bobs"}}));
  EXPECT_EQ(foreign.message(), "Project not found.");
  // The reply alone would not prove that nothing was written, so the stored name is read back too.
  EXPECT_EQ(one("SELECT name FROM tv_projects WHERE id = ?", {bobs})["name"].text(), "Bob's");
}

class LimitedCategories : public Categories {
 protected:
  // The limit has to be in tv_config before the server reads its settings, hence this hook and not
  // a line in the test.
  void beforeStart() override {
    insert("INSERT INTO tv_config (config_key, config_value) VALUES ('default_project_limit', '2')");
  }
};

TEST_F(LimitedCategories, TheLimitCountsActiveCategoriesOnly) {
  Browser b(srv());
  b.signInAs(annSession_);
  ASSERT_TRUE(save(b, Value::object({{"name", "one"}})).success());
  // The reply is kept because its id names the category deleted below.
  auto second = save(b, Value::object({{"name", "two"}}));
  ASSERT_TRUE(second.success());
  auto third = save(b, Value::object({{"name", "three"}}));
  EXPECT_FALSE(third.success());
  EXPECT_EQ(third.message(), "You can keep at most 2 projects.");
  // Two rows after three saves: the refused one wrote nothing.
  EXPECT_EQ(num("SELECT COUNT(*) FROM tv_projects WHERE user_id = ?", {ann_}), 2);

  // After one is deleted the next one can be made; the limit is per user.
  auto del = b.post("/user/project_delete", {{"id", std::to_string(tv::toInt64(second.json.get("data").get("id")))}});
  EXPECT_TRUE(del.success()) << del.http.body;
  // Ann is down to one active category, so "three" fits as her second. She is then at the limit
  // again, which makes bob's save below a test of the limit being per user.
  EXPECT_TRUE(save(b, Value::object({{"name", "three"}})).success());
  Browser other(srv());
  other.signInAs(bobSession_);
  EXPECT_TRUE(save(other, Value::object({{"name", "bob one"}})).success());
}

// The steps build on each other: "mine" is deleted by the first batch and must already be gone
// when the third one names it.
TEST_F(Categories, BatchDeleteCountsOwnAndForeignIDs) {
  int64_t mine = category(ann_, "Mine", "mine");
  int64_t mineToo = category(ann_, "Mine too", "mine-too");
  int64_t gone = category(ann_, "Gone", "gone", 0);
  int64_t bobs = category(bob_, "Bob's", "bobs");
  Browser b(srv());
  b.signInAs(annSession_);

  auto partial = postJSON(b, "/user/project_batch_delete", Value::object({{"ids", ids({mine, bobs})}}));
  // One deletion is enough for success; the foreign id only shows up in the counts and the
  // message.
  EXPECT_TRUE(partial.success()) << partial.http.body;
  EXPECT_EQ(partial.message(), "Projects deleted: 1; not deleted: 1.");
  EXPECT_EQ(count(partial, "success_count"), 1);
  EXPECT_EQ(count(partial, "fail_count"), 1);
  // Deleting sets the status to 0 and keeps the row, while bob's category stays at 1.
  EXPECT_EQ(num("SELECT status FROM tv_projects WHERE id = ?", {mine}), 0);
  EXPECT_EQ(num("SELECT status FROM tv_projects WHERE id = ?", {bobs}), 1);

  // An id twice, an id of 0, a deleted category: each counts once, as a failure.
  auto mixed = postJSON(b, "/user/project_batch_delete", Value::object({{"ids", ids({mineToo, mineToo, 0, gone})}}));
  EXPECT_TRUE(mixed.success());
  // Four ids give 1 + 3: the first mineToo is deleted, then its repeat, the 0 and the deleted
  // category fail.
  EXPECT_EQ(count(mixed, "success_count"), 1);
  EXPECT_EQ(count(mixed, "fail_count"), 3);

  // Nothing matched: not a success.
  auto none = postJSON(b, "/user/project_batch_delete", Value::object({{"ids", ids({bobs, mine})}}));
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.message(), "No project was deleted.");
  EXPECT_EQ(count(none, "success_count"), 0);
  EXPECT_EQ(count(none, "fail_count"), 2);

  // An empty list is refused as a bad request and not reported as zero deletions.
  auto empty = postJSON(b, "/user/project_batch_delete", Value::object({{"ids", tv::Value(tv::List{})}}));
  EXPECT_FALSE(empty.success());
  EXPECT_EQ(empty.message(), "Invalid request.");
}

TEST_F(Categories, SignedOutVisitorsAreSentToSignIn) {
  Browser b(srv());
  auto page = b.get("/user/projects");
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.header("Location"), "/login?redirect=%2Fuser%2Fprojects");
  // A JSON post gets the same redirect as a page, with its own path percent-encoded in the
  // redirect parameter.
  auto r = b.request("POST", "/user/project_save", {{"Content-Type", "application/json"}}, "{\"name\":\"x\"}");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/login?redirect=%2Fuser%2Fproject_save");
  // The count covers all users, since a visitor's save would have no known owner; 1 is the
  // category_type the create test finds on a saved category.
  EXPECT_EQ(num("SELECT COUNT(*) FROM tv_projects WHERE category_type = 1", {}), 0);
}

}  // namespace
