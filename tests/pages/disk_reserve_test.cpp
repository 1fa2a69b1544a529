// The reserve check of a request on volumes the test measures
// (disk::setVolumeProbe): a document's text counts what it makes under
// ./cache beside its body, on ./cache's volume only, and the room the
// builders of derived data wait for; an attachment counts its body alone.
#include "pages/disk_reserve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/disk_space.h"
#include "pages/pages_fixture.h"

namespace diskreserve {
namespace {

using tv::pages::DerivedData;
using tv::pages::kDerivedBytesPerTextByte;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kVolume = uint64_t{20} << 30;  // its reserve with no configuration: 1 GiB
constexpr uint64_t kReserve = uint64_t{1} << 30;

// Bytes above the reserve on the volume of ./cache and on the other one.
std::atomic<uint64_t> gCacheRoom{0}, gStoreRoom{0};

tv::Result<tv::disk::Volume> probe(const std::string& path) {
  const uint64_t room = path == "./cache" ? gCacheRoom.load() : gStoreRoom.load();
  return {tv::disk::Volume{kVolume, kReserve + room}, {}};
}

class DiskReserveCheck : public ::testing::Test {
 protected:
  void SetUp() override { tv::disk::setVolumeProbe(probe); }
  void TearDown() override { tv::disk::setVolumeProbe(nullptr); }
};

TEST_F(DiskReserveCheck, ATextCountsWhatItMakesOnTheCachesVolumeAnAttachmentItsBody) {
  const uint64_t n = 300 * kKiB;
  const uint64_t made = n * (1 + kDerivedBytesPerTextByte);
  struct Case {
    const char* what;
    uint64_t cacheRoom, storeRoom;
    bool textRefused, attachmentRefused;
  } cases[] = {
      {"room for the body, not for what it makes", 3 * n, 3 * n, true, false},
      {"room for both, exactly", made, n, false, false},
      {"a byte short on ./cache", made - 1, n, true, false},
      {"the file store takes the body alone", made, n - 1, true, true},
      {"below the reserve", 0, 0, true, true},
  };
  tv::http::Request r = tv::pages::testing::makeRequest("POST", "/user/document_save");
  r.body.assign(n, 'x');
  for (const Case& c : cases) {
    gCacheRoom = c.cacheRoom;
    gStoreRoom = c.storeRoom;
    EXPECT_EQ(tv::pages::diskNearlyFull(r, DerivedData::Texts), c.textRefused) << c.what;
    EXPECT_EQ(tv::pages::diskNearlyFull(r, DerivedData::None), c.attachmentRefused) << c.what;
  }
}

TEST_F(DiskReserveCheck, ATextCountsTheRoomBuildersWaitForAnAttachmentDoesNot) {
  const uint64_t n = 100 * kKiB;
  gCacheRoom = gStoreRoom = n * (1 + kDerivedBytesPerTextByte) + 10 * kKiB;
  tv::http::Request r = tv::pages::testing::makeRequest("POST", "/user/document_save");
  r.body.assign(n, 'x');
  EXPECT_FALSE(tv::pages::diskNearlyFull(r, DerivedData::Texts));
  tv::pages::setDerivedBacklog("an index", 6 * kKiB);
  tv::pages::setDerivedBacklog("another", 6 * kKiB);
  EXPECT_EQ(tv::pages::derivedBacklog(), 12 * kKiB);
  EXPECT_TRUE(tv::pages::diskNearlyFull(r, DerivedData::Texts)) << "both builders' waits count";
  EXPECT_FALSE(tv::pages::diskNearlyFull(r, DerivedData::None));
  tv::pages::setDerivedBacklog("another", 0);
  EXPECT_FALSE(tv::pages::diskNearlyFull(r, DerivedData::Texts)) << "a builder no longer behind counts nothing";
  tv::pages::setDerivedBacklog("an index", 0);
  EXPECT_EQ(tv::pages::derivedBacklog(), 0u);
}

}  // namespace
}  // namespace diskreserve
