// The accounts store's lookups and writes on a SQLite database (nicknames,
// author names) and the e-mail rule.
#include "accounts/store.h"

#include <gtest/gtest.h>

#include "accounts/rules.h"
#include "config/identity.h"
#include "pages/pages_fixture.h"

namespace {

// Exercises the e-mail format rule, nickname generation and the upkeep of author names on
// documents. SetUp runs the base fixture first and then opens the database, so db_ and the helpers
// addUser, exec and queryOne are ready when a test body starts. Tests that need no rows run
// without the fixture: the e-mail table calls the rule directly, and a stub handle stands in for a
// database in which each candidate nickname is already in use. The author tests seed users, call
// the store function and then check either the changed row or the stored documents.
class AccountStoreTest : public tv::pages::testing::PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    openDB();
  }
};

TEST(EmailTest, Format) {
  struct Case {
    const char* email;
    bool ok;
  };
  const Case cases[] = {
      {"a@b.c", true},   {"@ab.cd", false}, {"a@.bc", false},  // the last "." directly follows the "@"
      {"ab@cd.", false},                                       // the last "." ends it
      {"a@b@c.d", true},                                       // a second "@" is not refused
      {"a@bc", false},   {"abcd", false},   {"a@b.", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::accounts::isValidEmail(c.email), c.ok) << c.email;
  // The length limit is probed from both sides: 44 + 6 = 50 bytes pass, and one more byte in front
  // makes 51 and fails.
  std::string fifty = std::string(44, 'a') + "@b.com";  // 50 bytes
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_TRUE(tv::accounts::isValidEmail(fifty));
  EXPECT_FALSE(tv::accounts::isValidEmail("a" + fifty));
}

TEST_F(AccountStoreTest, Nicknames) {
  // 11 characters are the 5 of "User_" plus 6 random ones, which the loop below checks from offset
  // 5.
  std::string n = tv::accounts::generateRandomNickname(db_.get());
  ASSERT_EQ(n.size(), 11u);
  EXPECT_EQ(n.substr(0, 5), "User_");
  for (char c : n.substr(5)) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << n;
  // Without a handle no candidate can be looked up, yet a name of the same form is still returned.
  EXPECT_EQ(tv::accounts::generateRandomNickname(nullptr).substr(0, 5), "User_");
}

// A handle on which every nickname is taken.
class AllTaken : public tv::db::Database {
 public:
  int lookups = 0;
  tv::Error Close() override { return {}; }
  tv::db::Result<int64_t> DeletePrepared(std::string_view, const tv::db::Args&) override { return {}; }
  tv::db::Result<tv::db::Rows> GetAllPrepared(std::string_view, const tv::db::Args&) override { return {}; }
  std::shared_ptr<tv::db::RawDB> GetDB() override { return nullptr; }
  tv::db::Result<tv::Value> GetOnePrepared(std::string_view, const tv::db::Args&) override { return {}; }
  tv::db::Result<std::optional<tv::Map>> GetRowPrepared(std::string_view, const tv::db::Args&) override {
    ++lookups;
    tv::db::Result<std::optional<tv::Map>> r;
    // Having a row at all is what says "taken"; the error stays at its default, so the lookup
    // counts as successful.
    r.value = tv::Map{{"userid", tv::Value(1)}};
    return r;
  }
  tv::db::Result<int64_t> InsertPrepared(std::string_view, const tv::db::Args&) override { return {}; }
  tv::db::Result<int64_t> UpdatePrepared(std::string_view, const tv::db::Args&) override { return {}; }
  tv::db::Dialect dialect() const override { return tv::db::Dialect::SQLite; }
  const std::string& prefix() const override { return prefix_; }

 private:
  std::string prefix_ = "tv_";
};

TEST(NicknameTest, TwelveTakenCandidatesStillGiveANickname) {
  AllTaken db;
  std::string n = tv::accounts::generateRandomNickname(&db);
  // One lookup per candidate, then the generator stops asking and returns a name anyway.
  // Uniqueness is therefore not guaranteed by the function itself.
  EXPECT_EQ(db.lookups, 12);
  EXPECT_EQ(n.size(), 11u);
  EXPECT_EQ(n.substr(0, 5), "User_");
}

TEST_F(AccountStoreTest, AuthorDisplayNames) {
  int64_t withNick = addUser("ivy", 4, "Ivy N");
  int64_t noNick = addUser("jack");
  // The row is changed in place, so the lambda hands back the author_name found in it after the
  // call.
  auto enrich = [&](tv::Value authorID, tv::Value name) {
    tv::Map row{{"author_id", authorID}, {"author_name", name}};
    tv::accounts::enrichDocumentAuthorDisplay(db_.get(), row);
    return row["author_name"].text();
  };
  // The current nickname replaces the stored name; the next case has no nickname and falls back to
  // the username.
  EXPECT_EQ(enrich(withNick, "old"), "Ivy N");
  EXPECT_EQ(enrich(std::to_string(noNick), "old"), "jack");  // id as text
  EXPECT_EQ(enrich(int64_t{999}, "  gone  "), "gone");       // author no longer exists
  EXPECT_EQ(enrich(int64_t{0}, ""), tv::core::GetBrandTeam());
  EXPECT_EQ(enrich(tv::Value(), tv::Value()), tv::core::GetBrandTeam());
  EXPECT_EQ(enrich(int64_t{0}, "Kept"), "Kept");
  // The user exists and has a nickname, but without a handle the trimmed stored name is the
  // answer.
  EXPECT_EQ(tv::accounts::getUserAuthorDisplayName(nullptr, withNick, " stored "), "stored");
}

TEST_F(AccountStoreTest, SyncDocumentAuthorNames) {
  int64_t uid = addUser("kim");
  int64_t other = addUser("lee");
  for (int64_t a : {uid, uid, other}) {
    exec("INSERT INTO tv_documents (project_id, title, author_id, author_name) VALUES (1, 't', ?, 'x')", {a});
  }
  tv::accounts::syncDocumentAuthorNames(db_.get(), uid, " Kim K ");
  // The name is written exactly as passed, outer blanks included, and reaches both of kim's
  // documents.
  EXPECT_EQ(tv::toInt64(queryOne("SELECT COUNT(*) FROM tv_documents WHERE author_name = ' Kim K '")), 2);
  EXPECT_EQ(tv::toInt64(queryOne("SELECT COUNT(*) FROM tv_documents WHERE author_name = 'x'")), 1);
  // A name of blanks alone changes nothing: the two rows keep the earlier value.
  tv::accounts::syncDocumentAuthorNames(db_.get(), uid, "   ");
  EXPECT_EQ(tv::toInt64(queryOne("SELECT COUNT(*) FROM tv_documents WHERE author_name = ' Kim K '")), 2);
}

}  // namespace
