// The index the document search reads: an SQLite FTS5 file under ./cache
// (derived data, never a source), holding the words of every document with
// status 1 as a reader sees them (title; description and the Markdown's
// text without HTML comments or tag markup), with ideographs and kana as
// words of their own, so that a Chinese word inside a sentence is found
// whatever its length. Beside each document's words it keeps what the
// reader rule reads of it (its review, project, the project's state and
// directory, its logical path), so that a search applies the rule inside
// the match: a visible document is found however many hidden ones hold the
// same words.
//
// Relevance: a document holding every word in its title ranks above every
// one that does not; within each of the two, per-column bm25 (the title
// and the body each normalised by its own length, the title weighing 4),
// with the occurrences of words found in most documents left uncounted;
// ties go to the newer document.
//
// It is kept as every index of our own over the documents' texts is
// (docs/text_index.h): one builder thread, after every announced change of
// documents with status 1, stamps compared, changed texts read, and an
// index file left by an earlier run serving at once while that comparison
// runs. A change of a project moves the stamps of its documents.
//
// The index lags a change by one build: callers still read the hits' rows
// again under the reader rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::docs {

// The ids of documents with status 1 holding every word of the reader's
// text (search_text::matchExpression) that readers may see under rule as
// far as the index knows, best first: the page of at most limit of them
// from offset on. While the index of db is built for the first time the
// call waits for it up to firstBuildWait and then answers an error of kind
// Busy; a build that failed, a statement that failed or ran past its time
// limit answer an error (TimedOut for the time limit). Never an empty list
// that the index did not answer.
Result<std::vector<int64_t>> searchIndexMatch(const db::DatabasePtr& db, std::string_view query,
                                              const data::ReaderRule& rule, int64_t offset, int64_t limit,
                                              std::chrono::milliseconds firstBuildWait = std::chrono::seconds(5));

// Starts keeping the index of db (at start-up; a search does it too).
void startSearchIndex(const db::DatabasePtr& db);

// Waits until the index of db holds every change announced so far (a
// build after it finished); false when timeout passed first. For tests.
bool awaitSearchIndex(const db::DatabasePtr& db, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The work the builder has done in this process: its builds, the
// statements it sent to the database, the documents whose texts it read,
// the documents it took out, and those read again whose texts had not
// changed (their words left as they were). For tests that count work.
struct SearchIndexWork {
  uint64_t builds = 0, statements = 0, textsRead = 0, removed = 0, unchanged = 0;
};
SearchIndexWork searchIndexWork();

// The index of db stopped adding short of the disk reserve: the latest
// changes are missing from it until room comes back. Costs no statement.
bool searchIndexBehindForSpace();

// The index file: ./cache/search/documents.sqlite3 unless moved (tests
// that run in one process give each database a file of its own).
std::string searchIndexPath();
void setSearchIndexPath(std::string path);

}  // namespace tv::docs
