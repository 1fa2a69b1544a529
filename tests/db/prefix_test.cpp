// Table names come from the handle: the current handle's prefix for
// GetTableName, any handle's own prefix through table().
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/sqlite.h"

namespace tv::db {
namespace {

TEST(TableName, FollowsTheHandlesPrefix) {
  SetDB(nullptr);
  EXPECT_EQ(GetTableName("users"), "tv_users");

  auto kb = OpenSQLiteFile(":memory:", "kb_");
  ASSERT_TRUE(kb.ok()) << kb.err.message();
  auto blank = OpenSQLiteFile(":memory:", "");
  ASSERT_TRUE(blank.ok()) << blank.err.message();
  EXPECT_EQ(kb.value->table("users"), "kb_users");
  EXPECT_EQ(blank.value->table("users"), "tv_users");

  SetDB(kb.value);
  EXPECT_EQ(GetTableName("config"), "kb_config");
  // A handle that is not current (the install wizard's, under a prefix not
  // yet configured) names its own tables.
  auto next = OpenSQLiteFile(":memory:", "new_");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value->table("users"), "new_users");
  EXPECT_EQ(GetTableName("users"), "kb_users");
  SetDB(nullptr);
}

}  // namespace
}  // namespace tv::db
