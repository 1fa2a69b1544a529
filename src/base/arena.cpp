#include "base/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace tv {

namespace {

// Chunks are mapped from the system whole, aligned so that each may be one
// huge page: they come zeroed, and the system faults them in at once
// (zeroing and faulting in hundreds of MiB a small page at a time took half
// of a large task's time). Mapping and unmapping one per task cost small
// tasks far more (the kernel zeroes the whole page, and an unmap stops
// every core that ran the process), hence the reserve.
std::atomic<size_t> gMapped{0};
std::mutex gKeptMu;
void* gKept = nullptr;  // the kept chunks, linked through their first word
size_t gKeptCount = 0;

void* mapChunk() {
  constexpr size_t kChunk = Arena::kChunkBytes;
  const size_t span = 2 * kChunk;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t chunk = (at + kChunk - 1) & ~(kChunk - 1);
  if (chunk > at) ::munmap(p, chunk - at);
  if (at + span > chunk + kChunk) ::munmap(reinterpret_cast<void*>(chunk + kChunk), at + span - chunk - kChunk);
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(chunk), kChunk, MADV_HUGEPAGE);
#endif
  gMapped.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(chunk);
}

}  // namespace

size_t Arena::chunksMapped() { return gMapped.load(std::memory_order_relaxed); }

size_t Arena::chunksKept() {
  std::lock_guard lock(gKeptMu);
  return gKeptCount;
}

void Arena::markDirty() {
  if (!chunks_) return;
  chunks_->dirty = std::max(chunks_->dirty, static_cast<size_t>(cursor_ - reinterpret_cast<char*>(chunks_)));
}

// A kept chunk if there is one, else a fresh one; false when the system
// has no memory left.
bool Arena::newChunk() {
  markDirty();
  Chunk* c = nullptr;
  {
    std::lock_guard lock(gKeptMu);
    if (gKept) {
      c = static_cast<Chunk*>(gKept);
      gKept = c->next;
      gKeptCount--;
    }
  }
  if (!c) {
    c = static_cast<Chunk*>(mapChunk());
    if (!c) return false;
    c->dirty = 0;
  }
  c->next = chunks_;
  chunks_ = c;
  cursor_ = reinterpret_cast<char*>(c + 1);
  left_ = kChunkBytes - sizeof(Chunk);
  dirty_ = reinterpret_cast<char*>(c) + c->dirty;
  ASAN_POISON_MEMORY_REGION(cursor_, left_);
  return true;
}

void Arena::releaseAll() {
  for (BlockHeader* b = head_.next; b != &head_;) {
    BlockHeader* next = b->next;
    std::free(b);
    b = next;
  }
  head_.prev = head_.next = &head_;
  markDirty();
  {
    std::lock_guard lock(gKeptMu);
    while (chunks_ && gKeptCount < kKeptChunks) {
      Chunk* next = chunks_->next;
      ASAN_POISON_MEMORY_REGION(chunks_ + 1, kChunkBytes - sizeof(Chunk));
      chunks_->next = static_cast<Chunk*>(gKept);
      gKept = chunks_;
      gKeptCount++;
      chunks_ = next;
    }
  }
  while (chunks_) {
    Chunk* next = chunks_->next;
    ASAN_UNPOISON_MEMORY_REGION(chunks_, kChunkBytes);
    ::munmap(chunks_, kChunkBytes);
    chunks_ = next;
  }
  cursor_ = nullptr;
  left_ = 0;
  dirty_ = nullptr;
  std::fill(std::begin(free_), std::end(free_), nullptr);
  live_ = 0;
}

void* Arena::take(BlockHeader* b, size_t size) {
  b->size = size;
  b->sizeClass = 0;
  b->next = head_.next;
  b->prev = &head_;
  head_.next->prev = b;
  head_.next = b;
  live_ += size;
  return b + 1;
}

void Arena::unlink(BlockHeader* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
  live_ -= b->size;
}

Arena::BlockHeader* Arena::openHeader(void* p) {
  BlockHeader* b = static_cast<BlockHeader*>(p) - 1;
  ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
  return b;
}

void Arena::closeHeader(BlockHeader* b) {
  if (b->sizeClass != 0) ASAN_POISON_MEMORY_REGION(b, sizeof *b);
}

// A zeroed small block of `size` bytes (0 to kSmallMax): most requests, so
// kept inline in allocate.
[[gnu::always_inline]] inline void* Arena::takeSmall(size_t size) {
  size_t cls = size == 0 ? 1 : (size + kStep - 1) / kStep;
  BlockHeader* b = free_[cls - 1];
  if (b) {
    ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
    free_[cls - 1] = b->next;
    ASAN_UNPOISON_MEMORY_REGION(b + 1, size);
    std::memset(b + 1, 0, size);
  } else {
    size_t need = sizeof(BlockHeader) + cls * kStep;
    if (left_ < need) {
      if (!fits(kChunkBytes)) return refuse(Refusal::kBudget);
      if (!newChunk()) return refuse(Refusal::kSystemMemory);
      live_ += kChunkBytes;
    }
    b = reinterpret_cast<BlockHeader*>(cursor_);
    const bool written = cursor_ < dirty_;  // else zero as the system gave it
    cursor_ += need;
    left_ -= need;
    ASAN_UNPOISON_MEMORY_REGION(b, sizeof(BlockHeader) + size);
    if (written) std::memset(b + 1, 0, size);
  }
  b->size = size;
  b->sizeClass = cls;
  closeHeader(b);
  return b + 1;
}

void* Arena::allocate(size_t count, size_t each) {
  size_t size = 0;
  if (__builtin_mul_overflow(count, each, &size)) return refuse(Refusal::kBudget);
  if (size <= kSmallMax) return takeSmall(size);
  if (!fits(size)) return refuse(Refusal::kBudget);
  void* p = std::calloc(1, sizeof(BlockHeader) + size);
  if (!p) return refuse(Refusal::kSystemMemory);
  return take(static_cast<BlockHeader*>(p), size);
}

void* Arena::reallocate(void* old, size_t size) {
  if (!old) return allocate(1, size);
  BlockHeader* b = openHeader(old);
  if (b->sizeClass != 0 || size <= kSmallMax) {
    if (b->sizeClass != 0 && size != 0 && size <= b->sizeClass * kStep) {
      ASAN_POISON_MEMORY_REGION(old, b->sizeClass * kStep);
      ASAN_UNPOISON_MEMORY_REGION(old, size);
      b->size = size;  // still fits its block
      closeHeader(b);
      return old;
    }
    // Into a block of the other kind or class; the old one stays the
    // arena's until the copy is made.
    const size_t oldSize = b->size;
    closeHeader(b);
    void* p = allocate(1, size);
    if (!p) return nullptr;
    std::memcpy(p, old, std::min(oldSize, size));
    free(old);
    return p;
  }
  if (size > b->size && !fits(size - b->size)) return refuse(Refusal::kBudget);
  unlink(b);
  void* p = std::realloc(b, sizeof(BlockHeader) + size);
  if (!p) {
    take(b, b->size);  // still the caller's block; given back with the rest
    return refuse(Refusal::kSystemMemory);
  }
  return take(static_cast<BlockHeader*>(p), size);
}

void Arena::free(void* p) {
  if (!p) return;
  BlockHeader* b = openHeader(p);
  if (b->sizeClass != 0) {
    ASAN_POISON_MEMORY_REGION(p, b->sizeClass * kStep);
    b->next = free_[b->sizeClass - 1];
    free_[b->sizeClass - 1] = b;
    closeHeader(b);
    return;
  }
  unlink(b);
  std::free(b);
}

}  // namespace tv
