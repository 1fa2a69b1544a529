// System settings, their cache, and the behaviour built on four settings,
// against the SQLite test schema.
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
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
  EXPECT_EQ(GetSystemConfigInt("anything", 7), 7);
  EXPECT_EQ(publishedDocumentWhere("d"), "d.status = 1 AND d.audit_status = 1");
  EXPECT_TRUE(isSiteDirectoryProject("  "));
  EXPECT_FALSE(isSiteDirectoryProject("docs"));
  EXPECT_EQ(GetSharePlatforms().size(), 20u);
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

TEST_F(Settings, MissingRowsAndNullValuesAreNotCachedAsDefaults) {
  put("filled", "x");
  EXPECT_EQ(GetSystemConfig("filled", ""), "x");  // the cache is now fresh
  EXPECT_EQ(GetSystemConfig("later", "d"), "d");
  put("later", "present");
  EXPECT_EQ(GetSystemConfig("later", "d"), "present");  // no row was not cached
  put("nullish", tv::Value());
  EXPECT_EQ(GetSystemConfig("nullish", "fallback"), "fallback");
  EXPECT_EQ(GetSystemConfig("nullish", "other"), "fallback");  // cached as the default it got
}

TEST_F(Settings, GetSystemConfigInt) {
  struct Case {
    const char* stored;
    int want;
  } cases[] = {
      {"42", 42},          {" 42 ", 42},        {"12abc", 12},          {"abc", 0},
      {"", -1},            {"   ", -1},         {"2147483647", 2147483647},
      {"2147483648", -1},  {"-2147483648", -2147483647 - 1}, {"-2147483649", -1},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string key = "int" + std::to_string(i++);
    put(key, c.stored);
    EXPECT_EQ(GetSystemConfigInt(key, -1), c.want) << "stored '" << c.stored << "'";
  }
  EXPECT_EQ(GetSystemConfigInt("absent", 9), 9);
}

TEST_F(Settings, DefaultProjectLimit) {
  EXPECT_EQ(GetDefaultProjectLimit(), 10);
  struct Case {
    const char* stored;
    int want;
  } cases[] = {{"5", 5}, {"0", 10}, {"-3", 10}, {" 5", 10}, {"5x", 10}, {"", 10}, {"25", 25}};
  for (const auto& c : cases) {
    put("default_project_limit", c.stored);
    InvalidateSystemConfigCache();
    EXPECT_EQ(GetDefaultProjectLimit(), c.want) << "stored '" << c.stored << "'";
  }
}

TEST_F(Settings, PublishedConditionsFollowTheAuditSwitch) {
  EXPECT_EQ(publishedDocumentWhere(""), "status = 1 AND audit_status = 1");
  EXPECT_EQ(publishedDocumentWhere("d"), "d.status = 1 AND d.audit_status = 1");
  EXPECT_EQ(publishedProjectWhere("p"), "p.status = 1 AND p.audit_status = 1");
  EXPECT_EQ(publishedOnlyDocumentWhere("d"), "d.status = 1");
  for (const char* off : {"0", "true", " 1"}) {
    put("enable_content_audit", off);
    InvalidateSystemConfigCache();
    EXPECT_EQ(publishedDocumentWhere(""), "status = 1") << off;
    EXPECT_EQ(publishedProjectWhere("p"), "p.status = 1") << off;
  }
}

TEST_F(Settings, SiteDirectoryProject) {
  ASSERT_TRUE(db_->InsertPrepared(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, status) VALUES (0, ?, ?, ?)",
      {"guide", "guide-slug", 1}).ok());
  ASSERT_TRUE(db_->InsertPrepared(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, status) VALUES (0, ?, ?, ?)",
      {"gone", "gone", 0}).ok());
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, category_type, status) VALUES (?, ?, ?)",
                                  {"site-proj", 0, 1}).ok());
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, category_type, status) VALUES (?, ?, ?)",
                                  {"user-cat", 1, 1}).ok());
  struct Case {
    const char* slug;
    bool want;
  } cases[] = {{"", true},          {" \t", true},       {"guide", true},  {"guide-slug", true},
               {" guide ", true},   {"gone", false},     {"site-proj", true}, {"user-cat", false},
               {"unknown", false}};
  for (const auto& c : cases) EXPECT_EQ(isSiteDirectoryProject(c.slug), c.want) << "'" << c.slug << "'";
}

TEST_F(Settings, SharePlatforms) {
  const auto& defs = SharePlatformDefs();
  EXPECT_EQ(defs.front().key, "link");
  EXPECT_EQ(defs[4].group, "messaging");
  EXPECT_EQ(defs.back().key, "douban");

  ASSERT_TRUE(saveSharePlatformsConfig({{"wechat", false}, {"nonsense", false}}).ok());
  auto stored = db_->GetOnePrepared("SELECT config_value FROM tv_config WHERE config_key = ?", {"share_platforms"});
  tv::Value obj;
  ASSERT_TRUE(tv::json::parse(stored.value.text(), obj));
  ASSERT_EQ(obj.size(), 20u);
  int on = 0;
  for (const auto& [k, v] : obj.asMap()) on += v.asBool() ? 1 : 0;
  EXPECT_EQ(on, 19);
  EXPECT_FALSE(obj.get("wechat").asBool());
  EXPECT_FALSE(obj.contains("nonsense"));
  auto type = db_->GetOnePrepared("SELECT config_type FROM tv_config WHERE config_key = ?", {"share_platforms"});
  EXPECT_EQ(type.value, tv::Value("json"));

  InvalidateSystemConfigCache();
  auto got = GetSharePlatforms();
  EXPECT_FALSE(got.at("wechat"));
  EXPECT_TRUE(got.at("qq"));

  struct Case {
    const char* stored;
    bool xOn;
    size_t size;
  } cases[] = {
      {"{\"x\":false,\"unknown\":false}", false, 20},  // unknown key ignored
      {"not json", true, 20},
      {"[false]", true, 20},
      {"{\"x\":0}", true, 20},  // not booleans: every platform on
      {"  ", true, 20},
  };
  for (const auto& c : cases) {
    put("share_platforms", c.stored);
    InvalidateSystemConfigCache();
    auto p = GetSharePlatforms();
    EXPECT_EQ(p.size(), c.size) << c.stored;
    EXPECT_EQ(p.at("x"), c.xOn) << c.stored;
  }
}

TEST_F(Settings, InjectSharePageFlags) {
  injectSharePageFlags(nullptr);  // nothing happens
  tv::Map data;
  injectSharePageFlags(&data);
  EXPECT_EQ(data.at("ShareBarEnabled"), tv::Value(true));
  EXPECT_EQ(data.at("SharePlatforms").size(), 20u);
  put("share_bar_enabled", "0");
  InvalidateSystemConfigCache();
  injectSharePageFlags(&data);
  EXPECT_EQ(data.at("ShareBarEnabled"), tv::Value(false));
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
