// An index of our own over documents' texts: an SQLite FTS5 file under
// ./cache (derived data, never a source), kept in step with the database
// by one builder thread of its own (base/rebuilder.h), off the requests'
// road. What it holds and how its words are cut is the owner's (a
// TextIndexShape); the keeping is this file's, the same for every such
// index:
//
// - At start-up and after every announced change the index hears of, the
//   stamps (id, updated_at) of the documents it holds are compared with the
//   database's, then the texts of the new and changed ones are read (100 a
//   statement) and the ones gone are taken out. A row written within a
//   second of the last build's start is read again, since a second change
//   may share its stamp.
// - A file of another format or of another database, or one that cannot be
//   opened, is built afresh; a file left whole by an earlier run serves at
//   once while the comparison runs (only when it is far behind: a few
//   changes are caught up first).
// - The index keeps a compressed copy of the texts it holds for each
//   document, so that a changed document's old words can be taken out of
//   the FTS5 table (which keeps no content of its own), and so that a
//   document whose stamp moved but whose texts did not (a change of state
//   or place) keeps its words: only its stamp and attributes are written.
// - Writes go in transactions of at most 1,000 documents and 1 MiB of
//   texts taken in or out (one larger document alone), each folded out of
//   the write-ahead log at its commit, so the log holds one transaction's
//   words at most: about 4 MiB for real text, 8 MiB for the densest (a
//   larger document: its own words). FTS5's own merges are off and the
//   builder merges in steps of 256 pages after each commit. Once the texts
//   whose words were taken out since the last optimize come to a quarter
//   of the file, and after a first build, an optimize runs in such steps
//   (never the index's size twice over); a new file gives free pages back
//   to the volume (incremental auto-vacuum). See text_index_upkeep.h.
// - The builder never takes the index's volume below the disk reserve
//   (pages/disk_reserve.h): before a document's words go in or out it
//   measures the volume against the reserve plus the room the open
//   transaction's texts take until their commit is checkpointed (twice
//   the log a byte of text took at the last commit, 8 bytes at least);
//   when the room is not there it commits what it did, answers from that,
//   says so through lagging() and logs it (once a minute at most). A
//   reader's question (lagging, awaitReady, caughtUp) asks for the build
//   again once the room is back, as does the next announced change.
// - A build whose writes fail rolls back, is logged and leaves the file as
//   it was; the next announced change tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/document_changes.h"

struct sqlite3;

namespace tv::docs {

// One document's texts as the index holds them: one text per column.
struct IndexedTexts {
  int64_t id = 0;
  int64_t updatedAt = 0;
  std::vector<std::string> columns;
  // One value a shape attribute (an integer or a text), in order.
  std::vector<tv::Value> attributes;
};

struct TextIndexShape {
  std::string name;                  // in the log: "search index"
  std::string file;                  // the file unless moved (setPath)
  std::string format;                // bumped when what the file holds or how it is cut changes
  std::vector<std::string> columns;  // the FTS5 table's columns
  std::string tokenize;              // the FTS5 tokenize option, e.g. "unicode61 remove_diacritics 2"
  // The stamps of every document the index holds.
  std::function<Result<std::vector<data::documents::SearchStamp>>(db::Database&)> stamps;
  // The texts of those of ids that the index still holds (a few hundred
  // ids a call); an id missing from the answer is taken out.
  std::function<Result<std::vector<IndexedTexts>>(db::Database&, const std::vector<int64_t>&)> texts;
  // Which announced changes bring a build.
  std::function<bool(DocumentChange)> hears;
  // For an index that must hold every write, announced or not (none: the
  // announced changes only): the largest id and the latest stamp of the
  // documents now. caughtUp reads it and asks for a build when either is
  // past what the last build read.
  std::function<Result<data::documents::SearchStamp>(db::Database&)> newest;
  // Columns of the table docs (id, stamp, ...) kept beside each document's
  // words, so that a query filters its matches inside the index (a join on
  // docs.id = words.rowid). The owner's identifiers, never outside input.
  std::vector<std::string> attributes;
  // More FTS5 options for the words table, e.g. "prefix='1 2'".
  std::string options;
};

// The work a builder has done in this process: its builds, the statements
// it sent to the database, the documents whose texts it read, the documents
// it took out, and the documents read again whose texts had not changed
// (their words were left as they were; only their stamp and attributes
// were written). walPeak is the largest size of the write-ahead log seen
// at a commit since the file was last moved (setPath), in bytes. For tests
// that count work.
struct TextIndexWork {
  uint64_t builds = 0, statements = 0, textsRead = 0, removed = 0, unchanged = 0;
  uint64_t walPeak = 0;
};

// Whether the index holds less than the database: behind while a change
// announced (or asked for) is not yet taken in, while it is first built
// and after a build that stopped short; forSpace when the last build
// stopped for lack of room on the index's volume above the disk reserve
// (the index answers from what it committed until the room is back).
struct TextIndexLag {
  bool behind = false;
  bool forSpace = false;
};

class TextIndex {
 public:
  // Lives as long as the process (a function's static).
  explicit TextIndex(TextIndexShape shape);
  TextIndex(const TextIndex&) = delete;
  TextIndex& operator=(const TextIndex&) = delete;

  // Starts keeping the index of db (at start-up; the first query does it
  // too).
  void start(const db::DatabasePtr& db);

  // Waits until the index of db answers, up to firstBuildWait while it is
  // built for the first time: no error once it does; an error of kind Busy
  // while the first build runs, Unavailable with its reason after it failed
  // (and a build is asked for again).
  Error awaitReady(const db::DatabasePtr& db, std::chrono::milliseconds firstBuildWait);

  // True when a build that began after every change announced so far (and,
  // with shape.newest, after the newest write the database holds) has
  // brought the index of db up to date; waits for one up to wait (less when
  // such a build finished and failed). False as well while the index is
  // not ready, and when the newest write cannot be read.
  bool caughtUp(const db::DatabasePtr& db, std::chrono::milliseconds wait);

  // Waits until a build that began after every change announced so far
  // has finished; false when timeout passed first. For tests.
  bool await(const db::DatabasePtr& db, std::chrono::milliseconds timeout);

  // Runs sql on a read-only connection of the file, with args bound in
  // order (integers and texts), and answers the first column of every row.
  // prepare may add functions to the connection first (false fails the
  // query). A query past limit fails as TimedOut; an index that cannot be
  // opened is asked to be built afresh and fails as Unavailable.
  Result<std::vector<int64_t>> ids(const std::string& sql, const std::vector<tv::Value>& args,
                                   std::chrono::milliseconds limit,
                                   const std::function<bool(sqlite3*)>& prepare = nullptr);

  TextIndexWork work() const;

  // The index of the database asked for last, as above; asks for a build
  // when it stopped for room and the room is back. Costs no statement:
  // the search and the console's list may ask on every request.
  TextIndexLag lagging();

  // The file (tests that run in one process give each database a file of
  // their own); moving it asks for the index afresh.
  std::string path() const;
  void setPath(std::string path);

  struct Impl;

 private:
  Impl* impl_;  // never freed: the builder thread outlives every owner
};

}  // namespace tv::docs
