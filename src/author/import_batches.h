// What each import batch of a writer stored, kept in memory for a while.
// The import dialog sends one batch id with every request of one import;
// when a request gets no reply, it asks which of that request's files were
// stored before it tells the writer anything, and sends the others again.
// A batch's requests take turns, so a request sent again finds what the
// earlier one stored (and stores none of it twice), and the question waits
// for a request of the batch that is still running.
//
// Bounded: a batch is forgotten an hour after its last request, a writer
// keeps their last few batches, and all writers together a fixed number of
// files; a forgotten batch (or one of a server started since) is answered
// from the database instead (import_status.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::author {

inline constexpr std::chrono::minutes kImportBatchLifetime{60};
inline constexpr size_t kImportBatchesPerWriter = 8;
inline constexpr size_t kImportBatchFilesMost = 50000;
// How long a request waits for the batch's request before it.
inline constexpr std::chrono::seconds kImportBatchTurnWait{20};

// 8 to 64 ASCII letters, digits, "-" and "_".
bool validImportBatchID(std::string_view id);

// One file a batch stored.
struct BatchFile {
  int64_t id = 0;
  std::string slug;    // the path it was stored at
  std::string wished;  // the path it asked for (the same when it was free)
};

// The turn of one request of a writer's batch in one project: taken when
// no other request of the batch runs (waiting up to wait for it), held
// until destruction.
class ImportBatchTurn {
 public:
  ImportBatchTurn(int64_t userID, int64_t projectID, std::string_view batch, std::chrono::milliseconds wait);
  ~ImportBatchTurn();
  ImportBatchTurn(const ImportBatchTurn&) = delete;
  ImportBatchTurn& operator=(const ImportBatchTurn&) = delete;

  // False when the batch's earlier request still ran when the wait ended.
  bool taken() const { return taken_; }
  // What the batch stored for a file at this path (the file's path as the
  // import cleans it).
  std::optional<BatchFile> stored(const std::string& path) const;
  // Notes a file this request stored.
  void note(const std::string& path, BatchFile file);

 private:
  std::string key_;
  bool taken_ = false;
};

// The answer to "which of these files did the batch store".
struct BatchLookup {
  bool known = false;                           // the batch is remembered
  bool running = false;                         // a request of it still ran when the wait ended
  std::vector<std::optional<BatchFile>> files;  // by the paths asked
};
// Waits up to wait for a running request of the batch, then looks up the
// paths (cleaned as the import cleans them).
BatchLookup lookUpImportBatch(int64_t userID, int64_t projectID, std::string_view batch,
                              const std::vector<std::string>& paths, std::chrono::milliseconds wait);

// Forgets every batch (tests).
void forgetImportBatches();

}  // namespace tv::author
