// System settings and their cache, against the SQLite test schema.
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "db/database.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    InvalidateSystemConfigCache();
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
    SetDB(db_);
  }
  void TearDown() override {
    tv::clock::resetForTest();
    SetDB(nullptr);
    InvalidateSystemConfigCache();
  }
  void put(const std::string& key, const tv::Value& value) {
    auto r = db_->UpdatePrepared(
        "INSERT INTO tv_config (config_key, config_value) VALUES (?, ?) "
        "ON CONFLICT(config_key) DO UPDATE SET config_value = excluded.config_value",
        {key, value});
    ASSERT_TRUE(r.ok()) << r.err.message();
  }
  DatabasePtr db_;
};

TEST(SettingsWithoutDatabase, DefaultsAndErrors) {
  SetDB(nullptr);
  InvalidateSystemConfigCache();
  EXPECT_EQ(GetSystemConfig("anything", "dflt"), "dflt");
  EXPECT_EQ(SetSystemConfig("k", "v", "string", "d").message(), "database not initialized");
}

TEST_F(Settings, SetSystemConfigUpsertsOneRow) {
  ASSERT_TRUE(SetSystemConfig("share_bar_enabled", "1", "boolean", "first").ok());
  ASSERT_TRUE(SetSystemConfig("share_bar_enabled", "0", "boolean", "是否启用文档分享栏").ok());
  auto rows = db_->GetAllPrepared("SELECT * FROM tv_config WHERE config_key = ?", {"share_bar_enabled"});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].at("config_value"), tv::Value("0"));
  EXPECT_EQ(rows.value[0].at("config_type"), tv::Value("boolean"));
  EXPECT_EQ(rows.value[0].at("description"), tv::Value("是否启用文档分享栏"));
  EXPECT_GT(tv::toInt64(rows.value[0].at("updated_at")), 0);
}

TEST_F(Settings, CacheServesOldValueUntilInvalidated) {
  ASSERT_TRUE(SetSystemConfig("k", "old", "string", "").ok());
  EXPECT_EQ(GetSystemConfig("k", "d"), "old");
  ASSERT_TRUE(SetSystemConfig("k", "new", "string", "").ok());
  EXPECT_EQ(GetSystemConfig("k", "d"), "old");  // SetSystemConfig leaves the cache alone
  InvalidateSystemConfigCache();
  EXPECT_EQ(GetSystemConfig("k", "d"), "new");
}

TEST_F(Settings, MissingRowsAndNullValuesGiveEachCallersDefault) {
  put("filled", "x");
  put("nullish", tv::Value());
  EXPECT_EQ(GetSystemConfig("filled", ""), "x");  // one fill reads the whole table
  EXPECT_EQ(GetSystemConfig("absent", "d"), "d");
  EXPECT_EQ(GetSystemConfig("absent", "other"), "other");
  EXPECT_EQ(GetSystemConfig("nullish", "fallback"), "fallback");
  EXPECT_EQ(GetSystemConfig("nullish", "other"), "other");
  // A row written later shows after the writer's invalidation.
  put("absent", "present");
  InvalidateSystemConfigCache();
  EXPECT_EQ(GetSystemConfig("absent", "d"), "present");
}

TEST_F(Settings, CacheExpiresSixtySecondsAfterItsFill) {
  put("k", "old");
  EXPECT_EQ(GetSystemConfig("k", "d"), "old");
  put("k", "new");
  tv::clock::advanceForTest(59);
  EXPECT_EQ(GetSystemConfig("k", "d"), "old");
  tv::clock::advanceForTest(1);
  EXPECT_EQ(GetSystemConfig("k", "d"), "new");
  // A refill that fails keeps serving the expired snapshot.
  tv::clock::advanceForTest(60);
  ASSERT_TRUE(db_->UpdatePrepared("ALTER TABLE tv_config RENAME TO tv_config_away").ok());
  EXPECT_EQ(GetSystemConfig("k", "d"), "new");
  ASSERT_TRUE(db_->UpdatePrepared("ALTER TABLE tv_config_away RENAME TO tv_config").ok());
  tv::clock::resetForTest();
}

TEST_F(Settings, NoHandleOrAFailingQueryIsNeverCached) {
  put("k", "v");
  SetDB(nullptr);
  EXPECT_EQ(GetSystemConfig("k", "d"), "d");
  SetDB(db_);
  EXPECT_EQ(GetSystemConfig("k", "d"), "v");
  // A handle whose table is gone answers the default, then the value again
  // once the table is back.
  auto other = tv::testsupport::OpenSQLiteTestDatabase(":memory:", false);
  ASSERT_TRUE(other);
  SetDB(other);
  EXPECT_EQ(GetSystemConfig("k", "d"), "d");
  ASSERT_TRUE(other->UpdatePrepared("CREATE TABLE tv_config (config_key TEXT UNIQUE, config_value TEXT)").ok());
  ASSERT_TRUE(other->InsertPrepared("INSERT INTO tv_config VALUES ('k', 'w')").ok());
  EXPECT_EQ(GetSystemConfig("k", "d"), "w");
}

// A reader that read the table before a write and its invalidation must not
// put the older value back into the cache when it finishes afterwards.
TEST_F(Settings, AReaderThatReadBeforeAnInvalidationCannotPublishTheOldValue) {
  put("k", "old");
  auto gated = std::make_shared<tv::testsupport::GatedDatabase>(db_);
  SetDB(gated);
  gated->arm("config_value");
  std::string slowRead;
  std::thread reader([&] { slowRead = GetSystemConfig("k", "d"); });
  ASSERT_TRUE(gated->waitUntilHeld());  // it has read "old" and holds it
  put("k", "new");
  InvalidateSystemConfigCache();
  gated->release();
  reader.join();
  EXPECT_EQ(slowRead, "old");                   // what it read
  EXPECT_EQ(GetSystemConfig("k", "d"), "new");  // not what the cache serves now
}

TEST_F(Settings, ConcurrentReadersAndInvalidation) {
  put("hot", "v");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        if (GetSystemConfig("hot", "d") != "v") wrong++;
      }
    });
  }
  for (int i = 0; i < 200; ++i) InvalidateSystemConfigCache();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tv::db
