// The group delete on a SQLite database whose users table cannot be read:
// a member count that fails must keep the group, never read as "no members".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "admin/groups.h"
#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"

namespace tv::admin {
namespace {

class GroupDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-groups-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    db::Settings s;
    s.type = "sqlite";
    s.database = dir_ + "/site.db";
    auto opened = db::OpenDatabase(s);
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    db_ = opened.value;
    ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_user_groups (id INTEGER PRIMARY KEY, group_name TEXT)").ok());
    ASSERT_TRUE(
        db_->UpdatePrepared("INSERT INTO tv_user_groups (id, group_name) VALUES (4, 'Members'), (5, 'Empty')").ok());
    db::SetDB(db_);
  }
  void TearDown() override {
    db::SetDB(nullptr);
    if (db_) ignoreError(db_->Close());
    std::filesystem::remove_all(dir_);
  }

  tv::Value deleteGroup(int64_t id) {
    http::Request r;
    r.method = "POST";
    r.path = "/admin/group-delete";
    r.body = "{\"id\":" + std::to_string(id) + "}";
    http::ResponseWriter w;
    adminGroupDelete(w, r);
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(w.body(), v)) << w.body();
    return v;
  }
  int64_t groups() { return tv::toInt64(db_->GetOnePrepared("SELECT COUNT(*) FROM tv_user_groups").value); }

  std::string dir_;
  db::DatabasePtr db_;
};

TEST_F(GroupDeleteTest, AFailedMemberCountKeepsTheGroup) {
  // No users table: the count fails.
  tv::Value reply = deleteGroup(5);
  EXPECT_EQ(reply.get("success"), tv::Value(false));
  EXPECT_EQ(groups(), 2);

  // Once members can be counted, an empty group goes and a full one stays.
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_users (userid INTEGER PRIMARY KEY, gid INTEGER)").ok());
  ASSERT_TRUE(db_->UpdatePrepared("INSERT INTO tv_users (gid) VALUES (4)").ok());
  EXPECT_EQ(deleteGroup(4).get("success"), tv::Value(false));
  EXPECT_EQ(deleteGroup(5).get("success"), tv::Value(true));
  EXPECT_EQ(groups(), 1);
}

}  // namespace
}  // namespace tv::admin
