// The keeping of an index of texts on a volume of its own size: the test
// measures the index's volume itself (disk::setVolumeProbe) as a reserve
// and a number of bytes above it that the index's files take from. A first
// build of a few thousand documents keeps its write-ahead log under its
// bound and never needs the index's size twice; a build the volume has no
// room for stops above the reserve, answers what it committed, says it is
// behind for space and goes on once the room is back; texts rewritten
// again and again leave the file about the size it was. Bytes are
// counted, never time. TOLVEX_TEXT_INDEX_DOCS sets the rewritten site's
// size (bench/README.md: 20,000).
#include "docs/text_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/disk_space.h"
#include "db/sqlite.h"
#include "docs/document_changes.h"
#include "pages/disk_reserve.h"

namespace textindex {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kVolume = uint64_t{20} << 30;  // its reserve: 1 GiB, the default's floor
constexpr uint64_t kReserve = uint64_t{1} << 30;
// The log's bound: one transaction's words, 1 MiB of texts at 7.5 bytes a
// byte at most (random letters; real text about 4).
constexpr uint64_t kWalBound = 8 * kMiB;

// ---- the volume the index lives on ----

std::string gFolder;                 // the index's folder
std::atomic<uint64_t> gRoom{0};      // bytes above the reserve before the index took any
std::atomic<uint64_t> gTaken{0};     // the most the index's files held at one measure
std::atomic<uint64_t> gMeasures{0};  // measures of the index's volume

uint64_t bytesOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
uint64_t indexBytes() {
  uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(gFolder)) n += bytesOf(e.path().string());
  return n;
}
tv::Result<tv::disk::Volume> probe(const std::string& path) {
  if (path != gFolder) return {{}, tv::Error::make("not the index's volume: " + path)};
  const uint64_t taken = indexBytes(), room = gRoom.load();
  gMeasures.fetch_add(1);
  uint64_t seen = gTaken.load();
  while (taken > seen && !gTaken.compare_exchange_weak(seen, taken)) {
  }
  return {tv::disk::Volume{kVolume, kReserve + (room > taken ? room - taken : 0)}, {}};
}

// ---- the documents, as a database would answer them ----

struct Doc {
  int64_t stamp = 0;
  std::string title, body;
};

struct Site {
  std::mutex mu;
  std::map<int64_t, Doc> docs;
};

// Text of a documentation site: words of a vocabulary with a long tail,
// "the" and "server" common, one sentence in five Chinese.
class Writer {
 public:
  explicit Writer(uint64_t seed) : rnd_(seed) {
    const char* letters = "etaoinshrdlucmfwypvbgkqjxz";
    for (int i = 0; i < 6000; ++i) {
      std::string w;
      const int len = 3 + static_cast<int>(rnd_() % 8);
      for (int k = 0; k < len; ++k) w += letters[std::min<size_t>(rnd_() % 26, rnd_() % 26)];
      words_.push_back(w);
    }
    std::vector<double> weights;
    for (size_t i = 0; i < words_.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    zipf_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  std::string text(size_t bytes) {
    static const char* const kHan[] = {"节点", "服务器", "配置", "缓存", "组件", "山坡", "文档", "索引"};
    std::string out;
    while (out.size() < bytes) {
      if (rnd_() % 5 == 0) {
        for (int i = 0; i < 8; ++i) out += kHan[rnd_() % 8];
        out += "。";
      } else {
        out += "The server";
        for (int i = 0; i < 12; ++i) out += " " + words_[zipf_(rnd_)];
        out += ". ";
      }
      if (rnd_() % 9 == 0) out += "\n\n";
    }
    return out;
  }

 private:
  std::mt19937_64 rnd_;
  std::vector<std::string> words_;
  std::discrete_distribution<size_t> zipf_;
};

class TextIndexKeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / ("tolvex-text-index-" + std::to_string(::getpid()))).string();
    gFolder = dir_ + "/search";
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(gFolder));
    gRoom = uint64_t{8} << 30;
    gTaken = 0;
    gMeasures = 0;
    tv::disk::setVolumeProbe(probe);
    auto opened = tv::db::OpenSQLiteFile(dir_ + "/site.db", "tv_");
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    db_ = opened.value;
    // Never freed, as the servers' own: its builder may outlive the test.
    static tv::docs::TextIndex* made = new tv::docs::TextIndex(shape());
    index_ = made;
    {
      std::lock_guard lock(site_.mu);
      site_.docs.clear();
    }
    index_->setPath(gFolder + "/index.sqlite3");
  }
  void TearDown() override {
    tv::disk::setVolumeProbe(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The console's shape: trigrams, the largest index of texts per byte.
  tv::docs::TextIndexShape shape() {
    Site* site = &site_;
    tv::docs::TextIndexShape s;
    s.name = "test index";
    s.file = gFolder + "/index.sqlite3";
    s.format = "1";
    s.columns = {"title", "body"};
    s.tokenize = "trigram case_sensitive 0";
    s.stamps = [site](tv::db::Database&) -> tv::Result<std::vector<tv::data::documents::SearchStamp>> {
      std::lock_guard lock(site->mu);
      std::vector<tv::data::documents::SearchStamp> out;
      for (const auto& [id, d] : site->docs) out.push_back({id, d.stamp});
      return {std::move(out), {}};
    };
    s.texts = [site](tv::db::Database&,
                     const std::vector<int64_t>& ids) -> tv::Result<std::vector<tv::docs::IndexedTexts>> {
      std::lock_guard lock(site->mu);
      std::vector<tv::docs::IndexedTexts> out;
      for (int64_t id : ids) {
        auto it = site->docs.find(id);
        if (it != site->docs.end()) out.push_back({id, it->second.stamp, {it->second.title, it->second.body}, {}});
      }
      return {std::move(out), {}};
    };
    return s;
  }

  // count documents of about bytes of text each; stamp 1.
  void write(int count, size_t bytes, uint64_t seed) {
    Writer w(seed);
    std::lock_guard lock(site_.mu);
    for (int id = 1; id <= count; ++id) site_.docs[id] = {1, "Page " + std::to_string(id), w.text(bytes)};
  }
  // A new stamp for every document; its text written anew (as long as
  // before) or as it was.
  void touchAll(int64_t stamp, size_t rewriteBytes, uint64_t seed) {
    Writer w(seed);
    std::lock_guard lock(site_.mu);
    for (auto& [id, d] : site_.docs) {
      d.stamp = stamp;
      if (rewriteBytes) d.body = w.text(rewriteBytes);
    }
  }
  // A build after the state the test set, announced as a change of
  // documents is; false when it did not finish (the time bounds a hang).
  bool build() {
    index_->start(db_);
    tv::docs::noteHiddenDocumentChange();
    return index_->await(db_, std::chrono::minutes(10));
  }
  // Documents whose words hold the phrase.
  size_t holding(const std::string& phrase) {
    auto ids = index_->ids("SELECT rowid FROM words WHERE words MATCH ?", {tv::Value("\"" + phrase + "\"")},
                           std::chrono::seconds(30));
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value.size();
  }
  uint64_t fileBytes() { return bytesOf(gFolder + "/index.sqlite3"); }

  std::string dir_;
  static inline Site site_;
  tv::db::DatabasePtr db_;
  tv::docs::TextIndex* index_ = nullptr;
};

TEST_F(TextIndexKeeping, AFirstBuildKeepsItsLogUnderItsBoundAndNeverTheIndexTwice) {
  write(3000, 3000, 1);
  ASSERT_TRUE(build());
  ASSERT_EQ(holding("the server"), 3000u);
  const uint64_t file = fileBytes();
  EXPECT_GT(file, 3000u * 3000u) << "the index holds more than its texts";
  EXPECT_LE(index_->work().walPeak, kWalBound) << "the log at its largest, bytes";
  EXPECT_GT(gMeasures.load(), 10u) << "the volume measured as the build went";
  EXPECT_LE(gTaken.load(), file + 2 * kWalBound)
      << "the most the index's files took at once, against the file at " << file << " bytes";
  std::printf("file %llu, log at most %llu, the files at most %llu\n", static_cast<unsigned long long>(file),
              static_cast<unsigned long long>(index_->work().walPeak), static_cast<unsigned long long>(gTaken.load()));
  EXPECT_EQ(index_->lagging().behind, false);
}

TEST_F(TextIndexKeeping, ABuildStopsAboveTheReserveAnswersWhatItHoldsAndGoesOnWhenRoomComes) {
  write(800, 4000, 2);
  gRoom = 6 * kMiB;  // about a third of what the index takes
  ASSERT_TRUE(build());
  const size_t held = holding("the server");
  EXPECT_GT(held, 0u) << "what was committed answers";
  EXPECT_LT(held, 800u);
  const tv::docs::TextIndexLag lag = index_->lagging();
  EXPECT_TRUE(lag.behind);
  EXPECT_TRUE(lag.forSpace);
  EXPECT_GT(tv::pages::derivedBacklog(), 0u) << "a text's write counts the room the index waits for";
  EXPECT_LE(gTaken.load(), 6 * kMiB) << "the index never took the volume below its reserve";

  // Asked again with no more room: what the merges gave back, at most.
  ASSERT_TRUE(build());
  EXPECT_GE(holding("the server"), held);
  EXPECT_LT(holding("the server"), 800u);
  EXPECT_TRUE(index_->lagging().forSpace);
  EXPECT_LE(gTaken.load(), 6 * kMiB);

  gRoom = uint64_t{8} << 30;
  // The next question finds the room and asks for the build.
  EXPECT_TRUE(index_->lagging().forSpace);
  ASSERT_TRUE(index_->await(db_, std::chrono::minutes(1)));
  EXPECT_EQ(holding("the server"), 800u);
  const tv::docs::TextIndexLag after = index_->lagging();
  EXPECT_FALSE(after.behind);
  EXPECT_FALSE(after.forSpace);
  EXPECT_EQ(tv::pages::derivedBacklog(), 0u);
}

TEST_F(TextIndexKeeping, TextsRewrittenAgainAndAgainLeaveTheFileAboutItsSize) {
  const char* env = std::getenv("TOLVEX_TEXT_INDEX_DOCS");
  const int docs = env ? std::atoi(env) : 2000;
  write(docs, 2000, 3);
  ASSERT_TRUE(build());
  const uint64_t first = fileBytes();

  // A change of state or place: every stamp moves, no text does.
  const uint64_t unchangedBefore = index_->work().unchanged;
  touchAll(2, 0, 0);
  ASSERT_TRUE(build());
  EXPECT_EQ(index_->work().unchanged - unchangedBefore, static_cast<uint64_t>(docs));
  EXPECT_LE(fileBytes(), first + first / 50) << "stamps alone, bytes";

  std::vector<uint64_t> sizes;
  for (int round = 0; round < 3; ++round) {
    touchAll(3 + round, 2000, 10 + round);
    ASSERT_TRUE(build());
    sizes.push_back(fileBytes());
    auto freePages = index_->ids("SELECT * FROM pragma_freelist_count", {}, std::chrono::seconds(30));
    std::printf("round %d: the file %llu bytes, %lld of its pages free (first build %llu), the log at most %llu\n",
                round, static_cast<unsigned long long>(sizes.back()),
                static_cast<long long>(freePages.ok() && !freePages.value.empty() ? freePages.value[0] : -1),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(index_->work().walPeak));
  }
  EXPECT_EQ(holding("the server"), static_cast<size_t>(docs));
  for (uint64_t s : sizes) EXPECT_LE(s, first * 3 / 2) << "every text rewritten, against " << first;
  EXPECT_LE(sizes.back(), sizes.front() + first / 10) << "the third round against the first";
  EXPECT_LE(index_->work().walPeak, kWalBound);
}

}  // namespace
}  // namespace textindex
