// The reserve of free space: its size from a volume's, when a write passes
// it, and the volume of a path measured on a tmpfs of a known size.
#include "base/disk_space.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/tmpfs_mount.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(DiskReserve, TheLargerOfTheShareAndTheFloor) {
  struct Case {
    uint64_t size;
    int percent;
    uint64_t minBytes;
    uint64_t want;
  } cases[] = {
      {100 * kGiB, 5, kGiB, 5 * kGiB},                // the share on a large volume
      {10 * kGiB, 5, kGiB, kGiB},                     // the floor on a small one
      {12345, 10, 0, 1234},                           // the share rounds down, never up past the volume
      {uint64_t{1} << 62, 50, 0, uint64_t{1} << 61},  // no overflow on a huge size
      {8 * kMiB, 0, 3 * kMiB, 3 * kMiB},
      {8 * kMiB, -5, 0, 0},  // a negative share is none
      {8 * kMiB, 100, 0, 8 * kMiB},
      {8 * kMiB, 250, 0, 8 * kMiB},          // at most the whole volume
      {8 * kMiB, 50, 16 * kMiB, 16 * kMiB},  // a floor past the volume: always full
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tv::disk::reserveBytes(c.size, c.percent, c.minBytes), c.want)
        << c.size << " " << c.percent << "% " << c.minBytes;
  }
}

TEST(DiskReserve, AWritePassesWhenItWouldLeaveLessThanTheReserve) {
  const uint64_t reserve = 4 * kMiB;
  struct Case {
    uint64_t available, incoming;
    bool passes;
  } cases[] = {
      {reserve + kMiB, kMiB, false},     // leaves exactly the reserve
      {reserve + kMiB, kMiB + 1, true},  // one byte more takes from it
      {reserve, 0, false},               // at the reserve, nothing written
      {reserve - 1, 0, true},            // below it, even an empty write
      {0, 0, true},
      {reserve + kMiB, UINT64_MAX, true},  // no wrap-around on a huge size
  };
  for (const Case& c : cases) {
    tv::disk::Volume v{64 * kMiB, c.available};
    EXPECT_EQ(tv::disk::wouldPassReserve(v, c.incoming, 0, reserve), c.passes) << c.available << " " << c.incoming;
  }
}

TEST(DiskReserve, MeasuresTheVolumeOfAPathOrOfItsNearestFolder) {
  char tmpl[] = "/tmp/tolvex-disk-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  {
    tvtest::TmpfsMount vol(root + "/vol", 8 * kMiB);
    if (!vol.mounted()) {
      ::rmdir((root + "/vol").c_str());
      ::rmdir(root.c_str());
      GTEST_SKIP() << "mounting a tmpfs is not allowed here (errno " << vol.error() << ")";
    }
    ASSERT_TRUE(vol.setAvailable(5 * kMiB));
    for (const std::string& path : {vol.dir(), vol.dir() + "/", vol.dir() + "/store/not/made/yet"}) {
      auto v = tv::disk::volumeOf(path);
      ASSERT_TRUE(v.ok()) << path << ": " << v.err.message();
      EXPECT_EQ(v.value.size, 8 * kMiB) << path;
      EXPECT_EQ(v.value.available, 5 * kMiB) << path;
    }
    ASSERT_TRUE(vol.setAvailable(2 * kMiB));
    EXPECT_EQ(tv::disk::volumeOf(vol.dir()).value.available, 2 * kMiB) << "measured afresh at every call";
    // A file where a folder would be is no folder to walk up from.
    ASSERT_TRUE(tv::fs::writeFileAtomic(vol.dir() + "/plain", "x").ok());
    auto below = tv::disk::volumeOf(vol.dir() + "/plain/sub");
    ASSERT_TRUE(below.ok()) << below.err.message();
    EXPECT_EQ(below.value.size, 8 * kMiB);
  }
  ::rmdir((root + "/vol").c_str());
  ::rmdir(root.c_str());
}

tv::Result<tv::disk::Volume> smallVolume(const std::string& path) {
  if (path == "/nowhere") return {{}, tv::Error::make("no such volume")};
  return {tv::disk::Volume{8 * kMiB, 3 * kMiB}, {}};
}

TEST(DiskReserve, AProbeMeasuresInPlaceOfTheSystemUntilItIsTakenAway) {
  tv::disk::setVolumeProbe(smallVolume);
  auto v = tv::disk::volumeOf("/");
  EXPECT_EQ(v.value.size, 8 * kMiB);
  EXPECT_EQ(v.value.available, 3 * kMiB);
  EXPECT_FALSE(tv::disk::volumeOf("/nowhere").ok()) << "its failures are the answer";
  tv::disk::setVolumeProbe(nullptr);
  auto real = tv::disk::volumeOf("/");
  ASSERT_TRUE(real.ok()) << real.err.message();
  EXPECT_NE(real.value.size, 8 * kMiB);
}

}  // namespace
