#include "base/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOLVEX_TEST_ASAN 1
#endif
#ifdef TOLVEX_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace arena_test {

using tv::Arena;
constexpr size_t kChunk = Arena::kChunkBytes;

bool allZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}

void fill(void* p, size_t n) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i * 7 + 1);
}

bool filled(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
  return true;
}

TEST(Arena, BlocksOfEverySizeAreZeroedAlignedAndApart) {
  Arena a(64 << 20);
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 511, 512, 513, 4096, 1 << 20, 8 << 20};
  std::vector<std::pair<void*, size_t>> blocks;
  for (int round = 0; round < 2; round++) {
    for (size_t size : sizes) {
      void* p = a.allocate(1, size);
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
      EXPECT_TRUE(allZero(p, size)) << size;
      fill(p, size);
      blocks.push_back({p, size});
    }
  }
  // No block overlaps another: each still holds what was written to it.
  for (auto [p, size] : blocks) EXPECT_TRUE(filled(p, size)) << size;
  EXPECT_EQ(a.refusal(), Arena::Refusal::kNone);
}

TEST(Arena, BudgetRefusesPastItsEndAndSaysSo) {
  // Small blocks are counted by their chunk, whole; large ones by size.
  Arena a(kChunk + (64 << 10));
  void* small = a.allocate(2, 8);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(a.used(), kChunk);
  void* large = a.allocate(1, 40 << 10);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(a.used(), kChunk + (40 << 10));
  EXPECT_EQ(a.allocate(1, 40 << 10), nullptr);
  EXPECT_EQ(a.refusal(), Arena::Refusal::kBudget);
  EXPECT_EQ(a.used(), kChunk + (40 << 10));

  // Growing past the budget is refused and the block stays the caller's.
  fill(large, 40 << 10);
  EXPECT_EQ(a.reallocate(large, 80 << 10), nullptr);
  EXPECT_TRUE(filled(large, 40 << 10));
  EXPECT_EQ(a.used(), kChunk + (40 << 10));

  // What is given back is counted no more.
  a.free(large);
  EXPECT_EQ(a.used(), kChunk);
  EXPECT_NE(a.allocate(1, 64 << 10), nullptr);
  EXPECT_EQ(a.used(), kChunk + (64 << 10));

  // A product that overflows is past any budget.
  Arena b(SIZE_MAX);
  EXPECT_EQ(b.allocate(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(b.refusal(), Arena::Refusal::kBudget);

  // Below one chunk no small block fits.
  Arena c(kChunk - 1);
  EXPECT_EQ(c.allocate(1, 1), nullptr);
  EXPECT_EQ(c.refusal(), Arena::Refusal::kBudget);
  EXPECT_NE(c.allocate(1, 4096), nullptr);
}

TEST(Arena, SmallBlocksComeFromWholeChunks) {
  Arena a(64 << 20);
  size_t chunks = 0;
  size_t blocks = 0;
  while (chunks < 3) {
    ASSERT_NE(a.allocate(1, Arena::kSmallMax), nullptr);
    blocks++;
    ASSERT_EQ(a.used() % kChunk, 0u);
    chunks = a.used() / kChunk;
  }
  // Each chunk held thousands of blocks before the next was taken.
  EXPECT_GT(blocks, 2 * (kChunk / (2 * Arena::kSmallMax)));
}

TEST(Arena, FreedSmallBlocksAreReusedByTheirSizeClassZeroed) {
  Arena a(64 << 20);
  void* p = a.allocate(1, 40);
  fill(p, 40);
  a.free(p);
  void* other = a.allocate(1, 64);  // another 16-byte class
  EXPECT_NE(other, p);
  void* same = a.allocate(1, 33);  // 33 to 48 bytes: p's class
  EXPECT_EQ(same, p);
  EXPECT_TRUE(allZero(same, 33));
  a.free(nullptr);  // ignored
}

TEST(Arena, ReallocateKeepsTheBytesAcrossKinds) {
  Arena a(256 << 20);
  void* p = a.reallocate(nullptr, 20);  // null: an allocation
  ASSERT_NE(p, nullptr);
  fill(p, 20);
  // Within its class it stays where it is.
  EXPECT_EQ(a.reallocate(p, 30), p);
  EXPECT_TRUE(filled(p, 20));
  // Small to large, large to larger, large to small.
  void* q = a.reallocate(p, 1000);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(filled(q, 20));
  fill(q, 1000);
  const size_t big = 32 << 20;
  void* r = a.reallocate(q, big);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(filled(r, 1000));
  EXPECT_EQ(a.used(), kChunk + big);
  void* s = a.reallocate(r, 100);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(filled(s, 100));
  EXPECT_EQ(a.used(), kChunk);
}

TEST(Arena, ReleaseAllGivesEverythingBackAndTheArenaGoesOn) {
  Arena a(kChunk + 4096);
  ASSERT_NE(a.allocate(1, 100), nullptr);
  ASSERT_NE(a.allocate(1, 4096), nullptr);
  EXPECT_EQ(a.allocate(1, 4096), nullptr);
  a.releaseAll();
  EXPECT_EQ(a.used(), 0u);
  EXPECT_EQ(a.refusal(), Arena::Refusal::kBudget);  // kept for the caller to read
  void* p = a.allocate(1, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(allZero(p, 100));
  EXPECT_NE(a.allocate(1, 4096), nullptr);
}

// Fills `chunks` whole chunks with small blocks of every class, each block
// written all over; gives the blocks.
std::vector<std::pair<void*, size_t>> fillChunks(Arena& a, size_t chunks) {
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t size = 1; a.used() <= (chunks - 1) * kChunk; size = (size * 7 + 3) % Arena::kSmallMax + 1) {
    void* p = a.allocate(1, size);
    if (!p) break;
    fill(p, size);
    blocks.push_back({p, size});
  }
  return blocks;
}

TEST(Arena, TasksWithinTheReserveMapNothingAndGetZeroedBlocks) {
  // Whatever earlier tests left, the reserve is full after a task of its size.
  {
    Arena warm(64 << 20);
    fillChunks(warm, Arena::kKeptChunks);
  }
  ASSERT_EQ(Arena::chunksKept(), Arena::kKeptChunks);
  const size_t mapped = Arena::chunksMapped();
  for (int task = 0; task < 3; task++) {
    Arena a(64 << 20);
    // The same sizes in the same order: every block lies where the last
    // task wrote, and comes zeroed all the same.
    size_t dirty = 0;
    for (size_t size = 1; a.used() <= (Arena::kKeptChunks - 1) * kChunk; size = (size * 7 + 3) % Arena::kSmallMax + 1) {
      void* p = a.allocate(1, size);
      ASSERT_NE(p, nullptr);
      if (!allZero(p, size)) dirty++;
      fill(p, size);
    }
    EXPECT_EQ(dirty, 0u) << task;
    EXPECT_EQ(a.used(), Arena::kKeptChunks * kChunk);
  }
  EXPECT_EQ(Arena::chunksMapped(), mapped);  // every chunk came from the reserve
  EXPECT_EQ(Arena::chunksKept(), Arena::kKeptChunks);
}

TEST(Arena, ATaskAboveTheReserveMapsItsOwnAndGivesThemBack) {
  const size_t extra = 3;
  const size_t mapped = Arena::chunksMapped();
  const size_t keptBefore = Arena::chunksKept();
  {
    Arena a(64 << 20);
    auto blocks = fillChunks(a, Arena::kKeptChunks + extra);
    EXPECT_EQ(a.used(), (Arena::kKeptChunks + extra) * kChunk);
    for (auto [p, size] : blocks) ASSERT_TRUE(filled(p, size)) << size;
    EXPECT_EQ(Arena::chunksKept(), 0u);  // all taken while it runs
  }
  // Only what the reserve lacked came from the system, and only the
  // reserve's worth stays with the process.
  EXPECT_EQ(Arena::chunksMapped() - mapped, Arena::kKeptChunks + extra - keptBefore);
  EXPECT_EQ(Arena::chunksKept(), Arena::kKeptChunks);
}

#ifdef TOLVEX_TEST_ASAN
TEST(Arena, SanitizerSeesOverrunsAndUsesAfterFree) {
  Arena a(64 << 20);
  char* p = static_cast<char*>(a.allocate(1, 20));
  EXPECT_FALSE(__asan_region_is_poisoned(p, 20));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 20));  // past its size, inside its class
  EXPECT_TRUE(__asan_address_is_poisoned(p - 1));   // its header
  char* q = static_cast<char*>(a.allocate(1, 20));
  EXPECT_TRUE(__asan_address_is_poisoned(q + 32));  // the chunk's unused rest
  a.free(p);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_EQ(a.reallocate(q, 8), q);  // shrunk in place: its tail is closed
  EXPECT_TRUE(__asan_address_is_poisoned(q + 8));
  // A chunk kept for the next task is closed whole, live blocks and all.
  a.releaseAll();
  EXPECT_TRUE(__asan_address_is_poisoned(q));
}
#endif

}  // namespace arena_test
