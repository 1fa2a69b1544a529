// A counted allocator for one task's many blocks: every block is held and
// counted against a budget, a request past it (or past the system's memory)
// is refused with its reason, and everything is given back at once.
//
// Small blocks (up to 512 bytes) are cut from chunks of 2 MiB and kept on a
// free list per 16-byte size class when freed, so they cost no call to the
// system allocator; larger blocks are listed one by one. The budget counts
// the chunks whole and the large blocks by their size. Blocks come zeroed
// and aligned for any type. Under AddressSanitizer the headers of small
// blocks, free blocks, the bytes of a block past its size and the unused
// rest of a chunk are poisoned, so overruns and uses after free are still
// reported. Not thread-safe: one arena serves one thread at a time.
//
// Released chunks are kept by the process for the next arena, up to
// kKeptChunks (the reserve is shared by all threads); only those past it go
// back to the system. A task of ordinary size so maps nothing and faults
// nothing in: a fresh chunk is zeroed by the system a whole (huge) page at
// a time, a kept one only where its last task wrote, block by block as
// blocks are cut from it again.
#pragma once

#include <cstddef>

namespace tv {

class Arena {
 public:
  enum class Refusal { kNone, kBudget, kSystemMemory };

  explicit Arena(size_t budget) : budget_(budget) { head_.prev = head_.next = &head_; }
  ~Arena() { releaseAll(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A zeroed block of count * each bytes (an overflowing product is past
  // the budget), or null when refused.
  void* allocate(size_t count, size_t each);
  // As realloc: the block resized, its first bytes kept; null `p` is an
  // allocation. Null when refused, and `p` is then still the caller's.
  void* reallocate(void* p, size_t size);
  // Gives a block back; null is ignored.
  void free(void* p);
  // Gives back every block and chunk; the refusal stays as it was.
  void releaseAll();

  // Why the latest refused request was refused; kNone if none was.
  Refusal refusal() const { return refusal_; }
  // The bytes counted against the budget now.
  size_t used() const { return live_; }

  static constexpr size_t kChunkBytes = size_t{2} << 20;
  static constexpr size_t kSmallMax = 512;
  static constexpr size_t kKeptChunks = 2;

  // Chunks mapped from the system by every arena of the process so far, and
  // the chunks kept now for the next ones.
  static size_t chunksMapped();
  static size_t chunksKept();

 private:
  struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* prev;  // large blocks: the list; small ones: the free list (next)
    BlockHeader* next;
    size_t size;       // as asked for
    size_t sizeClass;  // small blocks: the block's size in 16-byte steps; 0: large
  };
  struct alignas(std::max_align_t) Chunk {
    Chunk* next;
    size_t dirty;  // bytes from the chunk's start an earlier task may have written
  };
  static constexpr size_t kStep = 16;
  static constexpr size_t kSmallClasses = kSmallMax / kStep;

  void* refuse(Refusal why) {
    refusal_ = why;
    return nullptr;
  }
  bool fits(size_t size) const { return size <= budget_ && live_ <= budget_ - size; }
  void* take(BlockHeader* b, size_t size);
  void unlink(BlockHeader* b);
  void* takeSmall(size_t size);
  bool newChunk();
  // The newest chunk's written extent, recorded before it is left.
  void markDirty();
  // The header of a block, opened for reading and writing; closing a small
  // block's poisons it again.
  static BlockHeader* openHeader(void* p);
  static void closeHeader(BlockHeader* b);

  BlockHeader head_{};
  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;  // the unused rest of the newest chunk
  size_t left_ = 0;
  char* dirty_ = nullptr;  // below it, the newest chunk holds an earlier task's bytes
  BlockHeader* free_[kSmallClasses] = {};
  size_t live_ = 0;
  size_t budget_;
  Refusal refusal_ = Refusal::kNone;
};

}  // namespace tv
