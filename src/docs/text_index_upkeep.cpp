/*
 * Keeps an index file's growth within the room on its volume: merge and vacuum steps ask for space
 * first, write, then fold the write-ahead log into the file. A commit does not ask, so its caller
 * must check with roomFor and fits before changing words. The log's size, read just before each
 * fold, feeds the recorded peak, the frame count and, after large commits, the room estimate for
 * later texts.
 */
#include "docs/text_index_upkeep.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "pages/disk_reserve.h"

namespace tv::docs::text_index_upkeep {

namespace {

// Pages one vacuum step moves (each written to the log once).
constexpr int kVacuumPages = 512;

}  // namespace

uint64_t fileBytes(const std::string& path) {
  struct stat st;
  // Any failure of stat gives 0, so an absent log counts as an empty one.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Kept::spaceLogDue() {
  const int64_t now = clock::nowUnix();
  if (now - lastSpaceLog < 60) return false;
  lastSpaceLog = now;
  return true;
}

// The connection is borrowed and never closed here; kept and stopping are held by reference and
// must outlive this object.
Upkeep::Upkeep(std::string name, sqlite3* h, std::string file, Kept& kept, const std::atomic<bool>& stopping)
    : name_(std::move(name)),
      h_(h),
      file_(std::move(file)),
      folder_(fs::dirName(file_)),
      kept_(kept),
      stopping_(stopping) {}

bool Upkeep::fits(uint64_t bytes) {
  auto room = pages::roomOn(folder_);
  if (!room.ok()) {
    if (kept_.spaceLogDue()) log::info("[{}] free space of {} unknown: {}", name_, folder_, room.err.message());
    // An unknown volume does not hold up the work; the figures measured last stay as they were.
    return true;
  }
  available_ = room.value.volume.available;
  reserve_ = room.value.reserve;
  return !room.value.tooSmallFor(bytes);
}

int64_t Upkeep::pragma(const char* name) {
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(h_, (std::string("PRAGMA ") + name).c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

uint64_t Upkeep::fold() {
  // Must come before the checkpoint, which cuts the log to nothing.
  const uint64_t wal = fileBytes(file_ + "-wal");
  uint64_t seen = kept_.walPeak.load();
  while (wal > seen && !kept_.walPeak.compare_exchange_weak(seen, wal)) {
  }
  const int64_t page = std::max<int64_t>(pragma("page_size"), 512);
  // A frame is a page plus a 24-byte header: with 4,096-byte pages, a log of 4,120,032 bytes gives
  // 1,000, the 32-byte file header lost in the division.
  frames_ = wal / static_cast<uint64_t>(page + 24);
  // TRUNCATE waits (the busy timeout) for readers still on the log.
  sqlite3_wal_checkpoint_v2(h_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return wal;
}

// At 4 log bytes a text byte, 1 MiB of texts asks for 8 MiB.
uint64_t Upkeep::roomFor(uint64_t textBytes) const { return textBytes * 2 * kept_.logPerTextByte; }

Error Upkeep::commit(uint64_t textBytes) {
  char* msg = nullptr;
  if (sqlite3_exec(h_, "COMMIT", nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e = errorf("{}: {}", name_, msg ? msg : sqlite3_errmsg(h_));
    sqlite3_free(msg);
    return e;
  }
  // The ratio is rounded up: 1 MiB of texts with a 7.5 MiB log gives 8, while a 3 MiB log gives 3,
  // raised to the floor of 4.
  const uint64_t wal = fold();
  // A small transaction's log is mostly the pages on the way to its rows.
  if (textBytes >= (uint64_t{256} << 10))
    kept_.logPerTextByte = std::max(kBytesPerTextByte, (wal + textBytes - 1) / textBytes);
  return {};
}

Upkeep::Step Upkeep::step(const std::string& sql) {
  if (!fits(kStepBytes)) return Step::NoRoom;
  // The counter runs for the connection's whole life, so only the difference tells what this merge
  // did.
  const int64_t before = sqlite3_total_changes64(h_);
  char* msg = nullptr;
  if (sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    log::info("[{}] segments not merged: {}", name_, msg ? msg : sqlite3_errmsg(h_));
    sqlite3_free(msg);
    // Answering Nothing ends the loop in merge() instead of repeating a failing statement.
    return Step::Nothing;
  }
  fold();
  // FTS5 counts two changes or more for a merge that did some work.
  return sqlite3_total_changes64(h_) - before >= 2 ? Step::Merged : Step::Nothing;
}

Upkeep::Step Upkeep::merge(uint64_t pages) {
  const std::string sql = "INSERT INTO words (words, rank) VALUES ('merge', " + std::to_string(kMergePages) + ")";
  Step s = Step::Merged;
  // Whole steps only: 600 pages allow three. Merged is also the answer when stopping is set or
  // pages is 0, so it does not mean the merging is complete.
  for (uint64_t done = 0; s == Step::Merged && done < pages && !stopping_.load(); done += kMergePages) s = step(sql);
  return s;
}

Upkeep::Step Upkeep::startOptimize() {
  // A negative size puts every segment on one level and starts merging
  // them all; the positive steps after it carry that merge on to its end.
  return step("INSERT INTO words (words, rank) VALUES ('merge', -" + std::to_string(kMergePages) + ")");
}

// Clamped before the conversion, since -1 would become a huge unsigned count.
uint64_t Upkeep::filePages() { return std::max<int64_t>(pragma("page_count"), 0); }

void Upkeep::vacuum() {
  if (pragma("auto_vacuum") != 2) return;  // 2: incremental
  const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")";
  while (!stopping_.load()) {
    const int64_t free = pragma("freelist_count");
    // 1,000 free pages of 8,000 go on, of 8,001 they stop; a failed read (-1) stops too.
    if (free < kVacuumPages || free * 8 < pragma("page_count")) return;
    if (!fits(uint64_t{kVacuumPages} * static_cast<uint64_t>(pragma("page_size")))) return;
    char* msg = nullptr;
    if (sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      log::info("[{}] free pages not given back: {}", name_, msg ? msg : sqlite3_errmsg(h_));
      sqlite3_free(msg);
      return;
    }
    fold();
    // Without progress the loop would repeat the same step endlessly.
    if (pragma("freelist_count") >= free) return;
  }
}

}  // namespace tv::docs::text_index_upkeep
