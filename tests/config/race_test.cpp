// Saves racing reloads: whatever interleaving the threads take, a save that
// has returned is what readers see until the next save, and a reload never
// publishes a file older than the last save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/config.h"
#include "config/tempdir.h"

namespace {

using tv::core::Config;
using tvtest::readText;
using tvtest::writeText;

constexpr const char* kCore =
    R"({"database": {"prefix": "r_"}, "ipgeo": {"v4_xdb_path": "v4.xdb", "v6_xdb_path": "v6.xdb"}})";

struct SaveCase {
  const char* name;
  // Saves value i through one of the two files.
  std::function<tv::Error(Config&, int)> save;
  // The value a configuration carries, as saved by save.
  std::function<std::string(const Config&)> seen;
  const char* file;  // the file the save writes, relative to the work dir
  std::function<std::string(const tv::json::ordered&)> onDisk;
};

const std::vector<SaveCase>& saveCases() {
  static const std::vector<SaveCase> cases = {
      {"site settings",
       [](Config& c, int i) {
         c.app.description = "save-" + std::to_string(i);
         return tv::core::SaveSiteSettings(c);
       },
       [](const Config& c) { return c.app.description; }, "cache/site_settings.json",
       [](const tv::json::ordered& j) { return j["app"]["description"].get<std::string>(); }},
      {"core file",
       [](Config& c, int i) {
         c.admin.site_url = "save-" + std::to_string(i);
         return tv::core::SaveCoreConfig(c);
       },
       [](const Config& c) { return c.admin.site_url; }, "config.json",
       [](const tv::json::ordered& j) { return j["admin"]["site_url"].get<std::string>(); }},
  };
  return cases;
}

TEST(ConfigRace, ReloadsRunningAlongSavesNeverHideASave) {
  constexpr int kSaves = 150;
  constexpr int kReloaders = 4;
  for (const SaveCase& tc : saveCases()) {
    SCOPED_TRACE(tc.name);
    tvtest::TempWorkDir wd;
    writeText(wd.path("config.json"), kCore);
    ASSERT_TRUE(tv::core::LoadConfig(wd.path("config.json")).ok());

    std::latch start(kReloaders + 1);
    std::atomic<bool> done{false};
    std::atomic<int> reloadFailures{0};
    std::vector<std::thread> reloaders;
    for (int r = 0; r < kReloaders; ++r) {
      reloaders.emplace_back([&] {
        start.arrive_and_wait();
        while (!done.load()) {
          if (!tv::core::ReloadConfig().ok()) reloadFailures++;
        }
      });
    }

    std::vector<std::string> hidden;  // saves that readers did not see right after
    start.arrive_and_wait();
    for (int i = 1; i <= kSaves; ++i) {
      Config c = *tv::core::GetConfig();
      tv::Error e = tc.save(c, i);
      if (!e.ok()) {
        hidden.push_back("save failed: " + e.message());
        break;
      }
      std::string now = tc.seen(*tv::core::GetConfig());
      if (now != "save-" + std::to_string(i)) hidden.push_back("after save " + std::to_string(i) + ": " + now);
    }
    done = true;
    for (auto& t : reloaders) t.join();

    EXPECT_EQ(reloadFailures.load(), 0);
    EXPECT_TRUE(hidden.empty()) << hidden.size() << " hidden, first: " << hidden.front();
    const std::string last = "save-" + std::to_string(kSaves);
    tv::json::ordered j;
    ASSERT_TRUE(tv::json::parseOrdered(readText(wd.path(tc.file)), j));
    EXPECT_EQ(tc.onDisk(j), last);
    EXPECT_EQ(tc.seen(*tv::core::GetConfig()), last);
    ASSERT_TRUE(tv::core::ReloadConfig().ok());
    EXPECT_EQ(tc.seen(*tv::core::GetConfig()), last);
  }
}

// A reload that read the site settings before a save landed reads them again
// instead of publishing what it read: the pipe in place of the file holds the
// reload inside its read while the save runs.
TEST(ConfigRace, ReloadThatReadBeforeASaveDoesNotPublishWhatItRead) {
  tvtest::TempWorkDir wd;
  writeText(wd.path("config.json"), kCore);
  writeText(wd.path("cache/site_settings.json"), R"({"app": {"description": "old"}})");
  ASSERT_TRUE(tv::core::LoadConfig(wd.path("config.json")).ok());
  ASSERT_EQ(tv::core::GetConfig()->app.description, "old");

  const std::string site = wd.path("cache/site_settings.json");
  std::filesystem::remove(site);
  ASSERT_EQ(::mkfifo(site.c_str(), 0600), 0);
  tv::Error reloaded;
  std::thread reload([&] { reloaded = tv::core::ReloadConfig(); });
  // Opening the pipe for writing returns once the reload has it open.
  int fd = ::open(site.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);

  auto save = std::async(std::launch::async, [] {
    Config c = *tv::core::GetConfig();
    c.app.description = "saved";
    return tv::core::SaveSiteSettings(c);
  });
  bool inTime = save.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const std::string old = R"({"app": {"description": "old"}})";
  EXPECT_EQ(::write(fd, old.data(), old.size()), ssize_t(old.size()));
  ::close(fd);
  reload.join();

  ASSERT_TRUE(inTime);
  EXPECT_TRUE(save.get().ok());
  EXPECT_TRUE(reloaded.ok()) << reloaded.message();
  EXPECT_EQ(tv::core::GetConfig()->app.description, "saved");
  tv::json::ordered j;
  ASSERT_TRUE(tv::json::parseOrdered(readText(site), j));
  EXPECT_EQ(j["app"]["description"], "saved");
}

}  // namespace
