// The console's indexes of texts, two SQLite FTS5 files of our own (derived
// data, kept as docs/text_index.h keeps every such index) over the title,
// content and description of every document whatever its state, folded
// as FTS5's trigram tokenizer folds case (no other folding), so that a
// keyword of any length is found as a substring without reading the
// texts:
//
// - ./cache/search/console.sqlite3 cuts the texts into trigrams: one quoted
//   phrase of trigrams matches exactly the texts that hold a keyword of
//   three characters or more;
// - ./cache/search/console-short.sqlite3 holds, for each document, the set
//   of its characters and of its pairs of adjacent characters within a
//   text (no position, no count: a keyword of one or two characters is one
//   word there, whose list of documents is read).
//
// The document list's own conditions (approved, outside the recycle bin,
// folder, status), its sort and its page stay the database's, applied to
// the ids the index matched, so that a change of state or place never
// makes an index's answer wrong. No keyword ever reads the texts: an index
// behind the database answers from what it holds and says so, and one not
// built yet matches nothing and says so.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/text_index.h"

namespace tv::admin {

// How the index that answers a keyword stands against the database.
enum class KeywordIndexState {
  Current,     // it holds every change announced so far and the newest write
  CatchingUp,  // it answers from what it holds; the latest changes may be missing
  Building,    // its first build runs (or failed): it matches nothing yet
};

// How the index of keyword stands, once it has had up to wait to become
// ready and catch up (none: as it is now).
KeywordIndexState keywordIndexState(const db::DatabasePtr& db, std::string_view keyword,
                                    std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The ids of every document whose title, content or description holds
// keyword (not empty), in id order, from the index of its length, and how
// that index stood. The index is given a moment (1.5 s at the most) to
// catch up with the changes announced just before (a save, then the
// list). A keyword no text can hold (not valid UTF-8, or holding a NUL)
// matches nothing. An index that failed to answer (its time limit) is the
// error.
struct KeywordMatches {
  std::vector<int64_t> ids;
  KeywordIndexState state = KeywordIndexState::Current;
};
Result<KeywordMatches> keywordMatches(const db::DatabasePtr& db, std::string_view keyword);

// The ids of the document list of f (its keyword not empty) in the order
// of sortKey: the keyword's matches narrowed by the list's other
// conditions in the database.
Result<KeywordMatches> keywordListIDs(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                      std::string_view sortKey, bool ascending);

// Starts keeping both indexes of db (at start-up).
void startConsoleSearchIndex(const db::DatabasePtr& db);

// The indexes themselves, for tests (await, work, path): the trigrams and
// the characters and pairs.
docs::TextIndex& consoleSearchIndex();
docs::TextIndex& consoleShortKeywordIndex();

}  // namespace tv::admin
