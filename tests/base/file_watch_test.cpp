// The directory watch of one file: a burst of writes calls back once after
// it settles, a rename onto the name counts, other names do not, and once
// stop() returns no callback runs and the inotify instance is closed. Waits
// are on the callback with a generous deadline.
#include "base/file_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/open_descriptors.h"
#include "support/text_files.h"

namespace {

using namespace std::chrono_literals;
using tvtest::inotifyInstances;

// Which events of the watched directory count: only changes of the file's
// own name (other files beside it, backups and temporaries do not).
TEST(FileChangeEvent, OnlyChangesOfTheWatchedNameCount) {
  struct Case {
    uint32_t mask;
    const char* name;
    bool want;
  } cases[] = {
      {IN_MODIFY, "config.json", true},
      {IN_CLOSE_WRITE, "config.json", true},
      {IN_MOVED_TO, "config.json", true},
      {IN_MOVED_FROM, "config.json", true},
      {IN_MODIFY | IN_ISDIR, "config.json", true},
      {IN_CREATE, "config.json", false},
      {IN_DELETE, "config.json", false},
      {IN_ATTRIB, "config.json", false},
      {IN_OPEN, "config.json", false},
      {IN_CLOSE_NOWRITE, "config.json", false},
      {IN_MODIFY, "other.json", false},
      {IN_MODIFY, "config.json.bak", false},
      {IN_MOVED_TO, "config.json.tmp-Ab12Cd", false},
      {IN_MODIFY, "Config.json", false},
      {IN_MODIFY, "config.jso", false},
      {IN_MODIFY, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::isFileChangeEvent(c.mask, c.name, "config.json"), c.want) << c.name << " mask " << c.mask;
  }
  // The kernel pads the name with NULs up to the event's length.
  EXPECT_TRUE(tv::isFileChangeEvent(IN_MODIFY, std::string_view("config.json\0\0\0", 14), "config.json"));
}

using tvtest::readText;
using tvtest::writeText;

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/watched.json";
    writeText(file, "0");
  }
  void TearDown() override {
    watch.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  tv::FileWatch::Failure start(std::chrono::milliseconds settle) {
    return watch.start(
        file, settle,
        [this] {
          {
            std::lock_guard lk(mu);
            seen.push_back(readText(file));
          }
          cv.notify_all();
        },
        [this](const std::string& e) {
          std::lock_guard lk(mu);
          errors.push_back(e);
        });
  }
  // Waits until n callbacks have run; returns what each one read.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 60s, [&] { return seen.size() >= n; });
    return seen;
  }

  std::string dir, file;
  tv::FileWatch watch;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<std::string> errors;
};

TEST_F(FileWatchTest, BurstCallsBackOnceAndRenameOntoTheNameCounts) {
  int before = inotifyInstances();
  ASSERT_TRUE(start(500ms).ok());
  ASSERT_TRUE(start(500ms).ok());  // a second start leaves the running watch
  EXPECT_TRUE(watch.running());
  EXPECT_EQ(inotifyInstances(), before + 1);

  writeText(dir + "/other.json", "x");
  for (int i = 1; i <= 3; i++) writeText(file, std::to_string(i));
  EXPECT_EQ(waitFor(1), std::vector<std::string>{"3"});

  writeText(dir + "/next.json", "4");
  std::filesystem::rename(dir + "/next.json", file);
  EXPECT_EQ(waitFor(2), (std::vector<std::string>{"3", "4"}));

  watch.stop();
  EXPECT_FALSE(watch.running());
  EXPECT_EQ(inotifyInstances(), before);
  writeText(file, "5");  // the thread is joined: nothing can call back now
  std::lock_guard lk(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "4"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(FileWatchTest, MissingDirectoryFailsAtTheWatchStep) {
  int before = inotifyInstances();
  file = dir + "/gone/watched.json";
  tv::FileWatch::Failure f = start(0ms);
  EXPECT_EQ(f.step, tv::FileWatch::Failure::kWatchDirectory);
  EXPECT_EQ(f.errnum, ENOENT);
  EXPECT_FALSE(watch.running());
  EXPECT_EQ(inotifyInstances(), before);
}

}  // namespace
