/*
 * Keeps one process-wide table of import batches in memory, keyed by writer, project and batch id,
 * behind a single mutex. A turn's constructor waits until no other request of its key runs and
 * marks the batch running; its destructor clears the mark and wakes the waiters. In between, the
 * turn reads and adds the files stored. A lookup waits the same way but changes nothing. A recency
 * list beside the map decides what is dropped when the bounds are passed, so map, list and file
 * count must change together under the mutex.
 */
#include "author/import_batches.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace tv::author {

namespace {

using Clock = std::chrono::steady_clock;

// Batches remembered at most, of all writers together.
constexpr size_t kBatchesMost = 4096;

struct Batch {
  int64_t userID = 0;
  bool running = false;
  Clock::time_point used;
  std::unordered_map<std::string, BatchFile> files;  // by the file's cleaned path
};

struct Batches {
  std::mutex mu;
  std::condition_variable ended;  // a request of some batch ended
  std::unordered_map<std::string, Batch> byKey;
  // Holds exactly the keys of byKey, each once: trim and touch call byKey.at, which throws for a
  // key the map lacks.
  std::list<std::string> order;  // least recently used first
  // The sum of files.size() over the batches in byKey.
  size_t files = 0;
};

Batches& batches() {
  // Never deleted, so the table stays usable while static objects are destroyed at exit.
  static auto* b = new Batches();
  return *b;
}

std::string keyOf(int64_t userID, int64_t projectID, std::string_view batch) {
  // The two numbers hold no colon, so the parts cannot run together: writer 7, project 3 and batch
  // abcd1234 give 7:3:abcd1234.
  return fmt::format("{}:{}:{}", userID, projectID, batch);
}

// Under mu: forgets the batch.
void drop(Batches& b, std::list<std::string>::iterator at) {
  auto it = b.byKey.find(*at);
  if (it != b.byKey.end()) {
    b.files -= it->second.files.size();
    b.byKey.erase(it);
  }
  b.order.erase(at);
}

// Under mu: forgets batches past their lifetime, then the oldest ones while
// the writer keeps too many or all of them hold too many files. A running
// batch is kept.
void trim(Batches& b, int64_t userID) {
  const auto now = Clock::now();
  size_t writers = 0;
  // With nine batches of the writer and a limit of eight, the oldest one not running goes, writers
  // falls to eight, and the others stay unless they are old or the table is full.
  for (const std::string& k : b.order) writers += b.byKey.at(k).userID == userID;
  for (auto at = b.order.begin(); at != b.order.end();) {
    const Batch& batch = b.byKey.at(*at);
    const bool old = now - batch.used > kImportBatchLifetime;
    const bool many = batch.userID == userID && writers > kImportBatchesPerWriter;
    const bool full = b.files > kImportBatchFilesMost || b.order.size() > kBatchesMost;
    if (batch.running || !(old || many || full)) {
      ++at;
      continue;
    }
    if (batch.userID == userID) --writers;
    // Taken before drop erases the node that at points to.
    auto next = std::next(at);
    drop(b, at);
    at = next;
  }
}

// Under mu: marks the batch used now.
void touch(Batches& b, const std::string& key) {
  for (auto at = b.order.begin(); at != b.order.end(); ++at) {
    if (*at != key) continue;
    b.order.splice(b.order.end(), b.order, at);
    break;
  }
  b.byKey.at(key).used = Clock::now();
}

}  // namespace

bool validImportBatchID(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ImportBatchTurn::ImportBatchTurn(int64_t userID, int64_t projectID, std::string_view batch,
                                 std::chrono::milliseconds wait)
    : key_(keyOf(userID, projectID, batch)) {
  Batches& b = batches();
  std::unique_lock lock(b.mu);
  const auto deadline = Clock::now() + wait;
  // Looks the key up anew at each wake: the wait releases the mutex, and the entry may be added or
  // erased meanwhile.
  auto running = [&] {
    auto it = b.byKey.find(key_);
    return it != b.byKey.end() && it->second.running;
  };
  if (!b.ended.wait_until(lock, deadline, [&] { return !running(); })) return;
  auto [it, fresh] = b.byKey.try_emplace(key_);
  if (fresh) {
    it->second.userID = userID;
    b.order.push_back(key_);
  }
  // Set before trim runs, which could otherwise drop this batch when the table is full.
  it->second.running = true;
  touch(b, key_);
  trim(b, userID);
  taken_ = true;
}

ImportBatchTurn::~ImportBatchTurn() {
  if (!taken_) return;
  Batches& b = batches();
  {
    std::lock_guard lock(b.mu);
    auto it = b.byKey.find(key_);
    if (it != b.byKey.end()) {
      it->second.running = false;
      touch(b, key_);
      // The batch no longer runs, so trim may drop this very entry; the user id goes by value, and
      // the iterator must not be used afterwards.
      trim(b, it->second.userID);
    }
  }
  // Batches share one condition, so waking a single waiter could pick one of another batch and
  // leave the right one asleep until its deadline.
  b.ended.notify_all();
}

std::optional<BatchFile> ImportBatchTurn::stored(const std::string& path) const {
  if (!taken_) return std::nullopt;
  Batches& b = batches();
  std::lock_guard lock(b.mu);
  auto it = b.byKey.find(key_);
  if (it == b.byKey.end()) return std::nullopt;
  auto f = it->second.files.find(path);
  if (f == it->second.files.end()) return std::nullopt;
  return f->second;
}

void ImportBatchTurn::note(const std::string& path, BatchFile file) {
  if (!taken_) return;
  Batches& b = batches();
  std::lock_guard lock(b.mu);
  auto it = b.byKey.find(key_);
  if (it == b.byKey.end()) return;
  // A file over the bound of all writers is not remembered: the question
  // about it is answered from the database.
  if (b.files >= kImportBatchFilesMost) return;
  // A path noted again replaces its record and leaves the count alone.
  if (it->second.files.insert_or_assign(path, std::move(file)).second) ++b.files;
}

BatchLookup lookUpImportBatch(int64_t userID, int64_t projectID, std::string_view batch,
                              const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
  BatchLookup out;
  out.files.resize(paths.size());
  Batches& b = batches();
  const std::string key = keyOf(userID, projectID, batch);
  std::unique_lock lock(b.mu);
  const auto deadline = Clock::now() + wait;
  // wait_until returns the predicate's last value, so false means the batch still ran at the
  // deadline; the files noted so far are answered all the same.
  out.running = !b.ended.wait_until(lock, deadline, [&] {
    auto it = b.byKey.find(key);
    return it == b.byKey.end() || !it->second.running;
  });
  auto it = b.byKey.find(key);
  if (it == b.byKey.end()) return out;
  out.known = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto f = it->second.files.find(paths[i]);
    if (f != it->second.files.end()) out.files[i] = f->second;
  }
  return out;
}

void forgetImportBatches() {
  Batches& b = batches();
  std::lock_guard lock(b.mu);
  b.byKey.clear();
  b.order.clear();
  b.files = 0;
}

}  // namespace tv::author
