// GetTableName with a configured prefix (its own binary: the configuration
// stays loaded for the rest of the process).
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "db/database.h"

namespace tv::db {
namespace {

TEST(TableName, FollowsTheLoadedConfiguration) {
  EXPECT_EQ(GetTableName("users"), "tv_users");
  auto dir = std::filesystem::temp_directory_path() / ("tvprefix_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "cache");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ASSERT_TRUE(tv::fs::writeFileAtomic("config.json",
                                       "{\"database\": {\"type\": \"mysql\", \"prefix\": \"kb_\"}}").ok());
  Error e = tv::core::LoadConfig("config.json");
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(GetTableName("users"), "kb_users");
  EXPECT_EQ(GetTableName("config"), "kb_config");
}

}  // namespace
}  // namespace tv::db
