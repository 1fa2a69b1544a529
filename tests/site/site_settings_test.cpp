// The site's behaviour built on system settings (published conditions, the
// default project limit, the share bar), the site-directory test and the
// announcements patch, against the SQLite test schema.
#include <gtest/gtest.h>

#include "base/json.h"
#include "data/document_states.h"
#include "db/database.h"
#include "site/announcements_schema.h"
#include "site/directories.h"
#include "site/published.h"
#include "site/reader_visibility.h"
#include "site/share.h"
#include "support/db_fixture.h"

namespace tv::site {
namespace {

using tv::db::InvalidateSystemConfigCache;
using tv::db::SetDB;

// Each test gets the database opened in SetUp, installed through SetDB because the site functions
// under test take no database argument. Settings are read through a cache, so a test that changes
// tv_config calls InvalidateSystemConfigCache before it reads again.
class SiteSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    // A fatal failure here skips SetDB and the test body, so no test runs on a null handle.
    ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
    SetDB(db_);
  }
  // Clears the global handle so that it does not outlive the fixture that set it.
  void TearDown() override { SetDB(nullptr); }
  // Inserts or overwrites one setting, so loops can store the same key repeatedly. It leaves the
  // cache alone; callers invalidate it themselves. The ASSERT returns only from this helper, not
  // from the calling test.
  void put(const std::string& key, const tv::Value& value) {
    auto r = db_->UpdatePrepared(
        "INSERT INTO tv_config (config_key, config_value) VALUES (?, ?) "
        "ON CONFLICT(config_key) DO UPDATE SET config_value = excluded.config_value",
        {key, value});
    ASSERT_TRUE(r.ok()) << r.err.message();
  }
  tv::db::DatabasePtr db_;
};

// Uses plain TEST and clears the handle itself, so the result does not depend on which tests ran
// before. Every call must fall back to a default, and the schema patch must report success, with
// no database present.
TEST(SiteSettingsWithoutDatabase, Defaults) {
  SetDB(nullptr);
  EXPECT_EQ(data::states::published("d", data::readerAuditOn()), "d.status = 1 AND d.audit_status = 1");
  EXPECT_EQ(GetDefaultProjectLimit(), 10);
  EXPECT_TRUE(isSiteDirectoryProject("  "));
  EXPECT_FALSE(isSiteDirectoryProject("docs"));
  EXPECT_EQ(GetSharePlatforms().size(), 20u);
  EXPECT_TRUE(EnsureAnnouncementsSchema().ok());
}

TEST_F(SiteSettings, DefaultProjectLimit) {
  EXPECT_EQ(GetDefaultProjectLimit(), 10);
  // Only a string that is wholly a positive integer replaces the default of 10. " 5" and "5x" give
  // 10 rather than 5, so lenient parsing that skips spaces or stops at the first bad character
  // would break these cases.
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

TEST_F(SiteSettings, PublishedConditionsFollowTheAuditSwitch) {
  EXPECT_EQ(data::states::published("p", data::readerAuditOn()), "p.status = 1 AND p.audit_status = 1");
  EXPECT_EQ(data::states::publishedStatus("d"), "d.status = 1");
  // With no stored row the audit condition is present. These values all remove it, even "true" and
  // " 1", so the switch must not be read as a general boolean.
  for (const char* off : {"0", "true", " 1"}) {
    put("enable_content_audit", off);
    InvalidateSystemConfigCache();
    EXPECT_EQ(data::states::published("p", data::readerAuditOn()), "p.status = 1") << off;
  }
}

TEST_F(SiteSettings, SiteDirectoryProject) {
  ASSERT_TRUE(
      db_->InsertPrepared("INSERT INTO tv_directories (parent_id, path_prefix, slug, status) VALUES (0, ?, ?, ?)",
                          {"guide", "guide-slug", 1})
          .ok());
  // Status 0 makes this row invisible to the lookup, so "gone" is expected to be false although
  // both its prefix and slug match.
  ASSERT_TRUE(
      db_->InsertPrepared("INSERT INTO tv_directories (parent_id, path_prefix, slug, status) VALUES (0, ?, ?, ?)",
                          {"gone", "gone", 0})
          .ok());
  // The two project rows differ in category_type: 0 counts as a site directory, 1 does not, though
  // both have status 1.
  ASSERT_TRUE(
      db_->InsertPrepared("INSERT INTO tv_projects (slug, category_type, status) VALUES (?, ?, ?)", {"site-proj", 0, 1})
          .ok());
  ASSERT_TRUE(
      db_->InsertPrepared("INSERT INTO tv_projects (slug, category_type, status) VALUES (?, ?, ?)", {"user-cat", 1, 1})
          .ok());
  // A blank slug is true without matching any row, either path_prefix or slug may match, and "
  // guide " shows that outer spaces are ignored.
  struct Case {
    const char* slug;
    bool want;
  } cases[] = {{"", true},      {" \t", true},       {"guide", true},     {"guide-slug", true}, {" guide ", true},
               {"gone", false}, {"site-proj", true}, {"user-cat", false}, {"unknown", false}};
  for (const auto& c : cases) EXPECT_EQ(isSiteDirectoryProject(c.slug), c.want) << "'" << c.slug << "'";
}

TEST_F(SiteSettings, SharePlatforms) {
  // Pins positions in the definition list, so reordering the platforms breaks this test.
  const auto& defs = SharePlatformDefs();
  EXPECT_EQ(defs.front().key, "link");
  EXPECT_EQ(defs[4].group, "messaging");
  EXPECT_EQ(defs.back().key, "douban");

  // Saving fills in platforms the caller omitted as on and drops unknown keys. Of 20 stored
  // entries only wechat is off, which leaves 19 on.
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

  // The result holds all 20 platforms whatever is stored. Text that is not a JSON object of
  // booleans falls back to everything on, so a numeric 0 does not switch x off.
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

TEST_F(SiteSettings, InjectSharePageFlags) {
  injectSharePageFlags(nullptr);  // nothing happens
  tv::Map data;
  injectSharePageFlags(&data);
  EXPECT_EQ(data.at("ShareBarEnabled"), tv::Value(true));
  EXPECT_EQ(data.at("SharePlatforms").size(), 20u);
  put("share_bar_enabled", "0");
  InvalidateSystemConfigCache();
  // Reuses the map filled above, so the call must overwrite the earlier true rather than keep an
  // existing key.
  injectSharePageFlags(&data);
  EXPECT_EQ(data.at("ShareBarEnabled"), tv::Value(false));
}

TEST_F(SiteSettings, AnnouncementsTableCreatedOnceAndNeverAltered) {
  // Removes any table the test schema may supply, so the next call has to take the creation path.
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE IF EXISTS tv_announcements").ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[db] schema patch: created tv_announcements (sqlite)"), std::string::npos) << log;
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_announcements (title, body) VALUES (?, ?)", {"t", tv::Value()}).ok());
  auto idx =
      db_->GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_tv_announce_%'");
  EXPECT_EQ(idx.value, tv::Value(2));
  ::testing::internal::CaptureStderr();
  // The log line is written only on creation, so empty stderr shows that the second call found the
  // table and did nothing.
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An existing table of another shape is left as it is.
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_announcements").ok());
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_announcements (only_col TEXT)").ok());
  ASSERT_TRUE(EnsureAnnouncementsSchema().ok());
  EXPECT_TRUE(db_->GetAllPrepared("SELECT only_col FROM tv_announcements").ok());
  // The failing query proves that no title column was added, while the patch still reported
  // success.
  EXPECT_FALSE(db_->GetAllPrepared("SELECT title FROM tv_announcements").ok());
}

}  // namespace
}  // namespace tv::site
