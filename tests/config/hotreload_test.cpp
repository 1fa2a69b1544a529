// The core file watcher: a burst of changes causes one reload after its last
// change; other files, a stopped watcher and a switched-off setting cause
// none. Waits are on the reload callback with a deadline; a later change
// whose reload is awaited shows that no earlier one is still coming, and the
// watcher's inotify instance shows whether one runs. Which directory events
// count is tested with the file watch in base/.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tempdir.h"
#include "support/open_descriptors.h"

namespace {

using namespace std::chrono_literals;
using tv::core::Config;
using tvtest::inotifyInstances;
using tvtest::writeText;

std::string coreText(const std::string& prefix, bool hotReload = true) {
  return std::string(R"({"database": {"prefix": ")") + prefix + R"("}, "app": {"hot_reload": )" +
         (hotReload ? "true" : "false") + R"(}, "ipgeo": {"v4_xdb_path": "v4.xdb", "v6_xdb_path": "v6.xdb"}})";
}

class HotReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reload that changes the database section calls the reconnect hook:
    // each test's writes change the prefix, so every reload is recorded.
    tv::core::SetDatabaseReconnect([this](const Config& c) {
      {
        std::lock_guard lk(mu);
        reloads.push_back(c.database.prefix);
      }
      cv.notify_all();
      return tv::Error{};
    });
  }
  void TearDown() override {
    tv::core::StopHotReload();
    tv::core::SetDatabaseReconnect(nullptr);
  }
  // Waits until a reload with prefix has happened; returns every reload so far.
  std::vector<std::string> waitForReload(const std::string& prefix) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 60s, [&] { return std::find(reloads.begin(), reloads.end(), prefix) != reloads.end(); });
    return reloads;
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return reloads;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reloads;
  tvtest::TempWorkDir wd;
};

TEST_F(HotReloadTest, BurstOfWritesCausesOneReloadWithTheLast) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_"));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());  // a second start is a no-op

  for (int i = 1; i <= 3; i++) writeText(core, coreText("p" + std::to_string(i) + "_"));
  EXPECT_EQ(waitForReload("p3_"), std::vector<std::string>{"p3_"});
  EXPECT_EQ(tv::core::GetConfig()->database.prefix, "p3_");

  writeText(core, coreText("p4_"));
  EXPECT_EQ(waitForReload("p4_"), (std::vector<std::string>{"p3_", "p4_"}));
}

TEST_F(HotReloadTest, RenameOntoTheFileReloadsAndStoppedWatcherDoesNot) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_"));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  writeText(wd.path("other.json"), coreText("zz_"));

  // A rename onto the file counts as a change.
  writeText(wd.path("next.json"), coreText("p1_"));
  std::filesystem::rename(wd.path("next.json"), core);
  EXPECT_EQ(waitForReload("p1_"), std::vector<std::string>{"p1_"});

  // StopHotReload joins the watcher and closes its instance: nothing
  // reloads after it returns.
  tv::core::StopHotReload();
  EXPECT_EQ(inotifyInstances(), 0);
  tv::core::ConfigPtr before = tv::core::GetConfig();
  writeText(core, coreText("p2_"));
  EXPECT_EQ(tv::core::GetConfig(), before);
  EXPECT_EQ(seen(), std::vector<std::string>{"p1_"});
}

TEST_F(HotReloadTest, DisabledSwitchStartsNothing) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_", false));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_EQ(inotifyInstances(), 0);
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  EXPECT_EQ(inotifyInstances(), 0);

  // Switched on, a start watches from then on.
  writeText(core, coreText("p1_"));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  EXPECT_EQ(inotifyInstances(), 1);
  writeText(core, coreText("p2_"));
  EXPECT_EQ(waitForReload("p2_"), std::vector<std::string>{"p2_"});
  tv::core::StopHotReload();
  EXPECT_EQ(inotifyInstances(), 0);
}

TEST_F(HotReloadTest, ProcessCanExitWhileWatching) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_"));
  EXPECT_EXIT(
      {
        if (!tv::core::LoadConfig(core).ok() || !tv::core::StartHotReload().ok()) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
