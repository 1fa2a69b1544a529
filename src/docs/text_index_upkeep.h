// The upkeep of an index file of texts (text_index.*), on its writer's
// connection: the write-ahead log folded back into the file after every
// commit, the FTS5 segments merged in steps of a bounded size, an
// incremental optimize once many texts were rewritten, free pages given
// back to the volume, and the room on the file's volume above the disk
// reserve, measured before each of these writes.
//
// Bounds, measured on real Markdown (SQLite 3.40, documents of 4 KB and of
// 4 MiB, a fifth Chinese):
// - One transaction takes in or out at most kCommitTextBytes of texts (or
//   one larger document alone). Its words are about 3.8 bytes a byte of
//   text in the trigram index (7.5 for random letters), and the log holds
//   them and nothing else: merges are steps of their own. So the log holds
//   about 4 MiB for real text and 8 MiB at most for the densest (a larger
//   document: its own words).
// - A merge step writes at most kMergePages pages and commits on its own;
//   FTS5's merges during writes are off (automerge 0, and a crisis merge
//   only past 64 segments of a level, which the steps never leave), so no
//   write brings a merge of a whole level into its transaction. A step
//   waits for the room it takes; a build first merges what an earlier one
//   left unmerged for lack of it.
// - An optimize is made of such steps, so it never needs the index's size
//   a second time; freed pages go to the free list, and on a file made
//   with incremental auto-vacuum back to the volume.
// - A byte of text takes its words in the log until the commit is
//   checkpointed, and as much again in the file: the room asked for is
//   twice the log a byte of text took at the last commit large enough to
//   tell (kBytesPerTextByte at least).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/error.h"

struct sqlite3;

namespace tv::docs::text_index_upkeep {

inline constexpr uint64_t kCommitTextBytes = uint64_t{1} << 20;
inline constexpr int kMergePages = 256;
// What one merge step takes of the volume at most: its log (2.3 MB
// measured: its pages and the trimmed segments') and as much in the file.
inline constexpr uint64_t kStepBytes = uint64_t{6} << 20;
// Bytes of the file a byte of the texts it holds takes, about (3.8 in the
// trigram index, 1 in the readers' index).
inline constexpr uint64_t kBytesPerTextByte = 4;

// The size of a file, 0 when it is missing.
uint64_t fileBytes(const std::string& path);

// What an index keeps of its upkeep for its whole life.
struct Kept {
  std::atomic<uint64_t> walPeak{0};  // the largest size of the log seen at a commit
  // The builder's thread only: when the volume's room was last logged, and
  // the bytes of log a byte of texts took at the last commit that tells.
  int64_t lastSpaceLog = 0;
  uint64_t logPerTextByte = kBytesPerTextByte;
  // True at most once a minute: a full volume must not fill the log's.
  bool spaceLogDue();
};

class Upkeep {
 public:
  // Merges stop early once stopping is set (the process's exit).
  Upkeep(std::string name, sqlite3* h, std::string file, Kept& kept, const std::atomic<bool>& stopping);

  // True when bytes more fit on the file's volume above the reserve (a
  // volume that cannot be measured is logged once a minute and fits).
  // The room measured last is kept for the log.
  bool fits(uint64_t bytes);
  uint64_t lastAvailable() const { return available_; }
  uint64_t lastReserve() const { return reserve_; }

  // The room on the volume textBytes of texts take while they go in.
  uint64_t roomFor(uint64_t textBytes) const;

  // COMMIT of a transaction that took textBytes of texts in or out, then
  // the log folded into the file and emptied (a reader still on it leaves
  // it for the next commit).
  Error commit(uint64_t textBytes);

  // Pages the last commit (or step) wrote to the log, and the file's.
  uint64_t lastFrames() const { return frames_; }
  uint64_t filePages();

  enum class Step { Merged, Nothing, NoRoom };
  // Merge steps of kMergePages, each in a transaction of its own, until
  // pages are written, one finds nothing to merge (Nothing: the segments
  // are as merged as FTS5 keeps them, an optimize under way is done), the
  // volume lacks the room for another (NoRoom) or the process exits.
  Step merge(uint64_t pages);
  // The first step of an optimize: every segment put on one level and the
  // merge of them all begun (Nothing: the index is one segment already).
  // merge() carries it on.
  Step startOptimize();

  // Gives free pages back to the volume while they are more than an
  // eighth of the file (files made with incremental auto-vacuum only).
  void vacuum();

 private:
  // Runs a merge in a transaction of its own when the room for a step is
  // there, and folds the log.
  Step step(const std::string& sql);
  // Returns the log's size before it was folded.
  uint64_t fold();
  int64_t pragma(const char* name);

  std::string name_;
  sqlite3* h_;
  std::string file_, folder_;
  Kept& kept_;
  const std::atomic<bool>& stopping_;
  uint64_t available_ = 0, reserve_ = 0;
  uint64_t frames_ = 0;  // pages the last commit wrote to the log
};

}  // namespace tv::docs::text_index_upkeep
