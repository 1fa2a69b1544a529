// The index the document search reads: an SQLite FTS5 file under ./cache
// (derived data, never a source), holding the words of every document with
// status 1 as a reader sees them (title; description and the Markdown's
// text without HTML comments or tag markup), with ideographs and kana as
// words of their own, so that a Chinese word inside a sentence is found
// whatever its length. Relevance is bm25, the title weighing more, with the
// occurrences of words found in most documents left uncounted (bm25 gives
// them no weight); ties go to the newer document.
//
// It is kept as every index of our own over the documents' texts is
// (docs/text_index.h): one builder thread, after every announced change of
// documents with status 1, stamps compared, changed texts read, and an
// index file left by an earlier run serving at once while that comparison
// runs.
//
// Whether a reader may see a hit (review, project, hidden directories) is
// not the index's to say: callers read the hits' rows again under the
// reader rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::docs {

// The ids of documents with status 1 holding every word of the reader's
// text (search_text::matchExpression), best first, at most limit of them.
// While the index of db is built for the first time the call waits for it
// up to firstBuildWait and then answers an error of kind Busy; a build
// that failed, a statement that failed or ran past its time limit answer
// an error (TimedOut for the time limit). Never an empty list that the
// index did not answer.
Result<std::vector<int64_t>> searchIndexMatch(const db::DatabasePtr& db, std::string_view query, int64_t limit,
                                              std::chrono::milliseconds firstBuildWait = std::chrono::seconds(5));

// Starts keeping the index of db (at start-up; a search does it too).
void startSearchIndex(const db::DatabasePtr& db);

// Waits until the index of db holds every change announced so far (a
// build after it finished); false when timeout passed first. For tests.
bool awaitSearchIndex(const db::DatabasePtr& db, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The work the builder has done in this process: its builds, the
// statements it sent to the database, the documents whose texts it read
// and the documents it took out. For tests that count work.
struct SearchIndexWork {
  uint64_t builds = 0, statements = 0, textsRead = 0, removed = 0;
};
SearchIndexWork searchIndexWork();

// The index file: ./cache/search/documents.sqlite3 unless moved (tests
// that run in one process give each database a file of its own).
std::string searchIndexPath();
void setSearchIndexPath(std::string path);

}  // namespace tv::docs
