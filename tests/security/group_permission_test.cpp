#include <gtest/gtest.h>

#include "db/database.h"
#include "db/sqlite.h"
#include "security/permission.h"

namespace sec = tv::security;
namespace db = tv::db;

namespace {

// A database that answers every row lookup with one canned result and
// remembers the statement it was asked.
class CannedDB : public db::Database {
 public:
  db::Result<std::optional<tv::Map>> row;
  std::string lastQuery;
  db::Args lastArgs;
  int calls = 0;

  tv::Error Close() override { return {}; }
  db::Result<int64_t> DeletePrepared(std::string_view, const db::Args&) override { return {}; }
  db::Result<db::Rows> GetAllPrepared(std::string_view, const db::Args&) override { return {}; }
  std::shared_ptr<db::RawDB> GetDB() override { return nullptr; }
  db::Result<tv::Value> GetOnePrepared(std::string_view, const db::Args&) override { return {}; }
  db::Result<std::optional<tv::Map>> GetRowPrepared(std::string_view q, const db::Args& a) override {
    ++calls;
    lastQuery = q;
    lastArgs = a;
    return row;
  }
  db::Result<int64_t> InsertPrepared(std::string_view, const db::Args&) override { return {}; }
  db::Result<int64_t> UpdatePrepared(std::string_view, const db::Args&) override { return {}; }
  db::Dialect dialect() const override { return db::Dialect::SQLite; }
  const std::string& prefix() const override { return prefix_; }

 private:
  std::string prefix_ = "tv_";
};

}  // namespace

TEST(GroupHasPermission, ReadsTheActiveGroupRow) {
  CannedDB fake;
  fake.row.value = tv::Map{{"permissions", tv::Value("document:create, document:edit")}};
  EXPECT_TRUE(sec::GroupHasPermission(&fake, 3, "document:edit"));
  EXPECT_EQ(fake.lastQuery,
            "SELECT permissions FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1");
  ASSERT_EQ(fake.lastArgs.size(), 1u);
  EXPECT_EQ(fake.lastArgs[0], tv::Value(int64_t{3}));
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 3, "document:delete"));
}

TEST(GroupHasPermission, NeverFails) {
  CannedDB fake;
  fake.row.value = tv::Map{{"permissions", tv::Value("all")}};
  // Refused before any query.
  EXPECT_FALSE(sec::GroupHasPermission(nullptr, 1, "document:view"));
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 0, "document:view"));
  EXPECT_FALSE(sec::GroupHasPermission(&fake, -2, "document:view"));
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 1, ""));
  EXPECT_EQ(fake.calls, 0);

  fake.row.err = tv::Error::make("connection lost");
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 1, "document:view"));
  fake.row = {};  // no row
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 1, "document:view"));
  fake.row.value = tv::Map{{"other", tv::Value("all")}};  // no such column
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 1, "document:view"));
  fake.row.value = tv::Map{{"permissions", tv::Value(int64_t{7})}};
  EXPECT_FALSE(sec::GroupHasPermission(&fake, 1, "document:view"));
}

TEST(GetGroupName, NameOrEmpty) {
  CannedDB fake;
  EXPECT_EQ(sec::GetGroupName(nullptr, 2), "");
  EXPECT_EQ(sec::GetGroupName(&fake, 0), "");
  fake.row.value = tv::Map{{"group_name", tv::Value("Editors")}};
  EXPECT_EQ(sec::GetGroupName(&fake, 2), "Editors");
  EXPECT_EQ(fake.lastQuery,
            "SELECT group_name FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1");
  fake.row.value = tv::Map{{"group_name", tv::Value()}};
  EXPECT_EQ(sec::GetGroupName(&fake, 2), "");
  fake.row = {};
  EXPECT_EQ(sec::GetGroupName(&fake, 2), "");
  fake.row.err = tv::Error::make("boom");
  EXPECT_EQ(sec::GetGroupName(&fake, 2), "");
}

TEST(GroupHasPermission, AgainstSQLite) {
  auto opened = db::OpenSQLiteFile(":memory:", "");
  ASSERT_TRUE(opened.ok()) << opened.err.message();
  auto sqlite = opened.value;
  const std::string table = db::GetTableName("user_groups");
  auto raw = sqlite->GetDB();
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(raw->Exec("CREATE TABLE " + table +
                        " (id INTEGER PRIMARY KEY, group_name TEXT, permissions TEXT, status INTEGER)")
                  .ok());
  struct Row {
    int64_t id;
    const char* name;
    const char* permissions;
    int status;
  };
  for (const Row& r : std::vector<Row>{{1, "Admins", "all", 1},
                                       {2, "Writers", "document:create, document:edit", 1},
                                       {3, "Odd", " all", 1},
                                       {4, "Retired", "all", 0}}) {
    ASSERT_TRUE(
        sqlite
            ->InsertPrepared("INSERT INTO " + table + " (id, group_name, permissions, status) VALUES (?, ?, ?, ?)",
                             {tv::Value(r.id), tv::Value(r.name), tv::Value(r.permissions), tv::Value(r.status)})
            .ok());
  }
  ASSERT_TRUE(raw->Exec("INSERT INTO " + table + " VALUES (5, 'Blob', CAST('document:view' AS BLOB), 1)").ok());

  struct Case {
    int64_t gid;
    std::string key;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{1, "document:skip_audit", true},
                                         {2, "document:edit", true},
                                         {2, "document:view", false},
                                         {3, "document:create", false},
                                         {4, "document:view", false},  // inactive group
                                         {5, "document:view", true},   // column read as bytes
                                         {99, "document:view", false}}) {
    EXPECT_EQ(sec::GroupHasPermission(sqlite.get(), c.gid, c.key), c.want) << c.gid << " " << c.key;
  }
  EXPECT_EQ(sec::GetGroupName(sqlite.get(), 2), "Writers");
  EXPECT_EQ(sec::GetGroupName(sqlite.get(), 4), "");
  tv::ignoreError(sqlite->Close());
}
