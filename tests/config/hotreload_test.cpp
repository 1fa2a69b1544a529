#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tv::core::Config;
using tvtest::writeText;

std::string coreText(const std::string& prefix, bool hotReload = true) {
  return std::string(R"({"database": {"prefix": ")") + prefix + R"("}, "app": {"hot_reload": )" +
         (hotReload ? "true" : "false") +
         R"(}, "ipgeo": {"v4_xdb_path": "v4.xdb", "v6_xdb_path": "v6.xdb"}})";
}

struct Reload {
  Clock::time_point at;
  std::string prefix;
};

class HotReloadTest : public ::testing::Test {
 protected:
  Reload first() {
    std::lock_guard lk(mu);
    return reloads.empty() ? Reload{} : reloads.front();
  }
  void SetUp() override {
    tv::core::SetDatabaseReconnect([this](const Config& c) {
      std::lock_guard lk(mu);
      reloads.push_back({Clock::now(), c.database.prefix});
      return tv::Error{};
    });
  }
  void TearDown() override {
    tv::core::StopHotReload();
    tv::core::SetDatabaseReconnect(nullptr);
  }
  size_t count() {
    std::lock_guard lk(mu);
    return reloads.size();
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return count() >= n;
  }

  std::mutex mu;
  std::vector<Reload> reloads;
  tvtest::TempWorkDir wd;
};

TEST_F(HotReloadTest, BurstOfWritesCausesOneReloadAfterTheLast) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_"));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());  // a second start is a no-op

  Clock::time_point last;
  for (int i = 1; i <= 3; i++) {
    writeText(core, coreText("p" + std::to_string(i) + "_"));
    last = Clock::now();
    if (i < 3) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(waitFor(1, 3000ms));
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(first().at - last);
  EXPECT_GE(delay.count(), 450);
  EXPECT_LE(delay.count(), 1500);
  EXPECT_EQ(first().prefix, "p3_");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(tv::core::GetConfig()->database.prefix, "p3_");
}

TEST_F(HotReloadTest, OtherFilesAndStoppedWatcherCauseNoReload) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_"));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  tv::core::ConfigPtr before = tv::core::GetConfig();
  writeText(wd.path("other.json"), coreText("zz_"));
  writeText(wd.path("config.json.bak"), coreText("zz_"));
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(tv::core::GetConfig(), before);

  // A rename onto the file counts as a change.
  writeText(wd.path("next.json"), coreText("p1_"));
  std::filesystem::rename(wd.path("next.json"), core);
  ASSERT_TRUE(waitFor(1, 3000ms));
  EXPECT_EQ(first().prefix, "p1_");

  tv::core::StopHotReload();
  before = tv::core::GetConfig();
  writeText(core, coreText("p2_"));
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(tv::core::GetConfig(), before);
  EXPECT_EQ(count(), 1u);
}

TEST_F(HotReloadTest, DisabledSwitchStartsNothing) {
  std::string core = wd.path("config.json");
  writeText(core, coreText("p0_", false));
  ASSERT_TRUE(tv::core::LoadConfig(core).ok());
  ASSERT_TRUE(tv::core::StartHotReload().ok());
  tv::core::ConfigPtr before = tv::core::GetConfig();
  writeText(core, coreText("p1_", false));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(tv::core::GetConfig(), before);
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
