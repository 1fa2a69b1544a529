/*
 * Opens and checks database files and runs searches on them from many threads. newConfig verifies
 * a file and loads its vector index or its whole content into a shared buffer, and NewSearcherPool
 * then opens a set of file-backed searchers that share the index. A search picks the family by
 * address length, borrows a searcher, and gives it back when the Loan is destroyed. With the
 * content policy one in-memory searcher serves all callers without a pool.
 */
#include "ipgeo/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace tv::ipgeo {

namespace {

// Closes the descriptor on each early return of newConfig. A copy would close it a second time, so
// it stays one local object.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The ReadAt callback for a file: ctx points to the descriptor and must stay valid during the
// call. A short read is continued; if 60 of 100 bytes arrive, the next pread asks for 40 at offset
// + 60.
Error preadAt(const void* ctx, uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
  int fd = *static_cast<const int*>(ctx);
  out.resize(length);
  size_t got = 0;
  while (got < length) {
    ssize_t r = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errorf("read at {}: {}", offset + got, std::strerror(errno));
    }
    if (r == 0) return errorf("incomplete read: readed bytes should be {}", length);
    got += static_cast<size_t>(r);
  }
  return {};
}

// Where a thread starts looking for an idle searcher: spread over the slots
// so that threads rarely race for the same one.
size_t startSlot(size_t n) {
  // The hash is computed once per thread and reduced per call, so pools of different sizes can
  // share it: a seed of 47 starts at slot 7 of 20. n must not be 0, which NewSearcherPool ensures.
  thread_local const size_t seed = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return seed % n;
}

}  // namespace

Result<Config> newConfig(int cachePolicy, const Version& family, const std::string& path, int searchers) {
  if (searchers <= 0) return {{}, errorf("searchers={}, > 0 expected", searchers)};
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return {{}, errorf("open {}: {}", path, std::strerror(errno))};
  if (Error e = Verify(f.fd); !e.ok()) return {{}, e};
  auto header = LoadHeader(f.fd);
  if (!header.ok()) return {{}, header.err};
  auto version = VersionFromHeader(header.value);
  if (!version.ok()) return {{}, version.err};
  // A file of structure version 2 counts as IPv4, so it is refused here when IPv6 is expected.
  if (version.value->id != family.id) {
    return {{},
            errorf("ip verison not match: xdb file {} with ip version={}, as {} expected", path, version.value->name,
                   family.name)};
  }
  Config c;
  c.cachePolicy = cachePolicy;
  // Only the address is kept, so family must outlive the configuration; IPv4() and IPv6() return
  // static objects.
  c.ipVersion = &family;
  c.xdbPath = path;
  c.header = header.value;
  c.searchers = searchers;
  if (cachePolicy == kContentPolicy) {
    auto content = LoadContent(f.fd);
    if (!content.ok()) return {{}, content.err};
    if (content.value.size() < size_t(kHeaderSize) + kVectorIndexSize) {
      return {{}, errorf("incomplete read: readed bytes should be {}", kVectorIndexSize)};
    }
    if (Error e = validateContent(family, content.value); !e.ok()) {
      return {{}, errorf("corrupt xdb file {}: {}", path, e.message())};
    }
    c.cBuffer = std::make_shared<const std::vector<uint8_t>>(std::move(content.value));
  } else {
    auto index = LoadVectorIndex(f.fd);
    if (!index.ok()) return {{}, index.err};
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return {{}, errorf("file stat: {}", std::strerror(errno))};
    // The records stay on disk, so they are read through preadAt for this check. Searches can then
    // follow the index without meeting a pointer beyond the file size seen here.
    if (Error e = validateStructure(family, index.value, static_cast<uint64_t>(st.st_size), &preadAt, &f.fd); !e.ok()) {
      return {{}, errorf("corrupt xdb file {}: {}", path, e.message())};
    }
    c.vIndex = std::make_shared<const std::vector<uint8_t>>(std::move(index.value));
  }
  return {std::move(c), {}};
}

// A Loan holds a plain pointer to its pool, so the pool must outlive its loans.
SearcherPool::~SearcherPool() = default;

Result<std::unique_ptr<SearcherPool>> NewSearcherPool(const Config& config) {
  if (config.searchers <= 0) return {nullptr, Error::make("config.searchers must > 0")};
  std::unique_ptr<SearcherPool> p(new SearcherPool());
  p->config_ = config;
  p->n_ = static_cast<size_t>(config.searchers);
  p->slots_ = std::make_unique<SearcherPool::Slot[]>(p->n_);
  // Each searcher opens the file itself, while the index buffer is shared. If one fails,
  // destroying p closes those opened before it.
  for (size_t i = 0; i < p->n_; ++i) {
    auto s = NewSearcher(*config.ipVersion, config.xdbPath, config.vIndex, config.cBuffer);
    if (!s.ok()) return {nullptr, errorf("failed to create the {}th searcher: {}", i + 1, s.err.message())};
    p->slots_[i].searcher = std::move(s.value);
  }
  return {std::move(p), {}};
}

bool SearcherPool::tryClaim(size_t& slot) const {
  const size_t start = startSlot(n_);
  for (size_t k = 0; k < n_; ++k) {
    // Wraps round without a division: with 20 slots and start 18, k = 3 gives 21 - 20 = slot 1.
    size_t i = start + k < n_ ? start + k : start + k - n_;
    Slot& s = slots_[i];
    // The plain load skips busy slots without writing to them. The exchange settles a race: only
    // the thread that gets false back owns the slot.
    if (!s.busy.load(std::memory_order_relaxed) && !s.busy.exchange(true, std::memory_order_seq_cst)) {
      slot = i;
      return true;
    }
  }
  return false;
}

SearcherPool::Loan SearcherPool::borrow() const {
  size_t slot = 0;
  if (!tryClaim(slot)) {
    std::unique_lock lock(waitMu_);
    // The mutex is held from here until wait releases it, so a notification cannot slip in between
    // a failed claim and the wait.
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    while (!tryClaim(slot)) waitCv_.wait(lock);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
  }
  loanCount_.fetch_add(1, std::memory_order_relaxed);
  return Loan(this, slot);
}

void SearcherPool::returnSearcher(size_t slot) const {
  // Counted down before the slot is freed. In the other order a new borrower could count itself
  // first and push loanCount above the number of slots.
  loanCount_.fetch_sub(1, std::memory_order_relaxed);
  slots_[slot].busy.store(false, std::memory_order_seq_cst);
  // A waiter registers before its last claim attempt, so either it sees this
  // slot free or this sees it waiting.
  if (waiters_.load(std::memory_order_seq_cst) > 0) {
    // One slot was freed, so one waiter is woken. A caller on the lock-free path may take the slot
    // first, and the waiter then waits again.
    std::lock_guard lock(waitMu_);
    waitCv_.notify_one();
  }
}

Result<std::string> Ip2Region::familySearch(const SearcherPool* pool, Searcher* inMem, std::span<const uint8_t> ip) {
  // No loan is needed: a searcher working on memory does not write to itself during a search.
  if (inMem) return inMem->search(ip);
  // A family that is off gives an empty string without an error, the same answer as an address
  // with no record.
  if (!pool) return {"", {}};
  SearcherPool::Loan loan = pool->borrow();
  return loan->search(ip);
}

Result<std::string> Ip2Region::v4Search(std::span<const uint8_t> ip) const {
  return familySearch(v4Pool_.get(), v4InMemSearcher_.get(), ip);
}

Result<std::string> Ip2Region::v6Search(std::span<const uint8_t> ip) const {
  return familySearch(v6Pool_.get(), v6InMemSearcher_.get(), ip);
}

Result<std::string> Ip2Region::search(std::string_view text) const {
  auto ip = ParseIP(text);
  if (!ip.ok()) return {"", errorf("parse ip {}: {}", text, ip.err.message())};
  return searchBytes(ip.value.span());
}

// Length alone decides the family. An IPv4-mapped address given as 16 bytes goes to IPv6, while
// the same address given as text has been reduced to 4 bytes by ParseIP.
Result<std::string> Ip2Region::searchBytes(std::span<const uint8_t> ip) const {
  if (ip.size() == 4) return v4Search(ip);
  if (ip.size() == 16) return v6Search(ip);
  return {"", errorf("invalid byte ip address with len={}", ip.size())};
}

Result<std::unique_ptr<Ip2Region>> NewIp2Region(const Config* v4, const Config* v6) {
  std::unique_ptr<Ip2Region> r(new Ip2Region());
  if (v4) {
    if (v4->cachePolicy == kContentPolicy) {
      auto s = NewSearcher(IPv4(), v4->xdbPath, v4->vIndex, v4->cBuffer);
      if (!s.ok()) return {nullptr, errorf("failed to create v4 in-memory searcher: {}", s.err.message())};
      r->v4InMemSearcher_ = std::move(s.value);
    } else {
      auto p = NewSearcherPool(*v4);
      if (!p.ok()) return {nullptr, errorf("failed to create v4 searcher pool: {}", p.err.message())};
      r->v4Pool_ = std::move(p.value);
    }
  }
  if (v6) {
    if (v6->cachePolicy == kContentPolicy) {
      auto s = NewSearcher(IPv6(), v6->xdbPath, v6->vIndex, v6->cBuffer);
      if (!s.ok()) return {nullptr, errorf("failed to create v6 in-memory searcher: {}", s.err.message())};
      r->v6InMemSearcher_ = std::move(s.value);
    } else {
      auto p = NewSearcherPool(*v6);
      if (!p.ok()) return {nullptr, errorf("failed to create v6 searcher pool: {}", p.err.message())};
      r->v6Pool_ = std::move(p.value);
    }
  }
  return {std::move(r), {}};
}

// Both files are checked before any searcher is created. The configurations may be locals because
// each pool copies its own and the buffers are reference-counted.
Result<std::unique_ptr<Ip2Region>> NewIp2RegionWithPath(const std::string& v4Path, const std::string& v6Path) {
  Config v4, v6;
  if (!v4Path.empty()) {
    auto c = newConfig(kVectorIndexPolicy, IPv4(), v4Path, kDefaultSearchers);
    if (!c.ok()) return {nullptr, errorf("failed to create v4 config: {}", c.err.message())};
    v4 = std::move(c.value);
  }
  if (!v6Path.empty()) {
    auto c = newConfig(kVectorIndexPolicy, IPv6(), v6Path, kDefaultSearchers);
    if (!c.ok()) return {nullptr, errorf("failed to create v6 config: {}", c.err.message())};
    v6 = std::move(c.value);
  }
  return NewIp2Region(v4Path.empty() ? nullptr : &v4, v6Path.empty() ? nullptr : &v6);
}

}  // namespace tv::ipgeo
