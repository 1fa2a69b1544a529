// The searcher service: one verified configuration per database file, a
// pool of file-backed searchers per address family, and the dispatch of an
// address to the family it belongs to.
//
// A pool lends each searcher to one caller at a time. Borrowing claims a
// free slot with one atomic exchange, so concurrent lookups share no lock;
// only a caller that finds every searcher lent out waits (on a condition
// variable) until one is handed back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipgeo/xdb.h"

namespace tv::ipgeo {

inline constexpr int kVectorIndexPolicy = 1;  // vector index in memory, records read from the file
inline constexpr int kContentPolicy = 2;      // whole file in memory
inline constexpr int kDefaultSearchers = 20;

struct Config {
  int cachePolicy = kVectorIndexPolicy;
  const Version* ipVersion = nullptr;
  std::string xdbPath;
  Header header;
  SharedBytes vIndex;   // vector index, policy 1
  SharedBytes cBuffer;  // the whole file, policy 2
  int searchers = 0;
};

// The verified configuration of one file: its structure version and size,
// its family (which must be the expected one) and every pointer a search
// can follow, checked against the file's size.
Result<Config> newConfig(int cachePolicy, const Version& family, const std::string& path, int searchers);

class SearcherPool {
 public:
  ~SearcherPool();

  // A borrowed searcher; handed back when the loan ends.
  class Loan {
   public:
    Loan(Loan&& o) noexcept : pool_(o.pool_), slot_(o.slot_) { o.pool_ = nullptr; }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    Loan& operator=(Loan&&) = delete;
    ~Loan() {
      if (pool_) pool_->returnSearcher(slot_);
    }
    Searcher& operator*() const { return *pool_->slots_[slot_].searcher; }
    Searcher* operator->() const { return pool_->slots_[slot_].searcher.get(); }

   private:
    friend class SearcherPool;
    Loan(const SearcherPool* p, size_t slot) : pool_(p), slot_(slot) {}
    const SearcherPool* pool_;
    size_t slot_;
  };

  // Takes an idle searcher, waiting while all are lent out.
  Loan borrow() const;
  int32_t loanCount() const { return loanCount_.load(std::memory_order_relaxed); }
  size_t size() const { return n_; }
  // Callers waiting for a searcher to be handed back.
  int32_t waiting() const { return waiters_.load(std::memory_order_relaxed); }

 private:
  friend Result<std::unique_ptr<SearcherPool>> NewSearcherPool(const Config& config);
  SearcherPool() = default;
  bool tryClaim(size_t& slot) const;
  void returnSearcher(size_t slot) const;

  struct alignas(64) Slot {
    mutable std::atomic<bool> busy{false};
    std::unique_ptr<Searcher> searcher;
  };
  Config config_;
  std::unique_ptr<Slot[]> slots_;
  size_t n_ = 0;
  mutable std::atomic<int32_t> loanCount_{0};
  mutable std::atomic<int32_t> waiters_{0};
  mutable std::mutex waitMu_;
  mutable std::condition_variable waitCv_;
};

Result<std::unique_ptr<SearcherPool>> NewSearcherPool(const Config& config);

// Both families; a family without a pool or an in-memory searcher is off
// (its lookups find nothing). Built complete or not at all, never changed.
class Ip2Region {
 public:
  // The address as text or as 4 or 16 bytes.
  Result<std::string> search(std::string_view text) const;
  Result<std::string> searchBytes(std::span<const uint8_t> ip) const;
  Result<std::string> v4Search(std::span<const uint8_t> ip) const;
  Result<std::string> v6Search(std::span<const uint8_t> ip) const;

  const SearcherPool* v4Pool() const { return v4Pool_.get(); }
  const SearcherPool* v6Pool() const { return v6Pool_.get(); }

 private:
  friend Result<std::unique_ptr<Ip2Region>> NewIp2Region(const Config* v4, const Config* v6);
  static Result<std::string> familySearch(const SearcherPool* pool, Searcher* inMem, std::span<const uint8_t> ip);

  std::unique_ptr<SearcherPool> v4Pool_;
  std::unique_ptr<Searcher> v4InMemSearcher_;
  std::unique_ptr<SearcherPool> v6Pool_;
  std::unique_ptr<Searcher> v6InMemSearcher_;
};

// nullptr leaves a family off.
Result<std::unique_ptr<Ip2Region>> NewIp2Region(const Config* v4, const Config* v6);
// Vector index in memory and 20 searchers for each non-empty path.
Result<std::unique_ptr<Ip2Region>> NewIp2RegionWithPath(const std::string& v4Path, const std::string& v6Path);

}  // namespace tv::ipgeo
