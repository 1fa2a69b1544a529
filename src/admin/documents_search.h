// The console's index of texts: an SQLite FTS5 file of our own,
// ./cache/search/console.sqlite3 (derived data, kept as docs/text_index.h
// keeps every such index), holding the title, content and description of
// every document whatever its state, cut into trigrams (case folded, no
// other folding), so that a keyword of three characters or more is found
// as a substring without reading the texts: one quoted phrase of trigrams
// matches exactly the texts that hold the keyword. The document list's
// own conditions (approved, outside the recycle bin, folder, status), its
// sort and its page stay the database's.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "admin/documents_store.h"
#include "db/database.h"
#include "docs/text_index.h"

namespace tv::admin {

// The ids of the document list of f (its keyword not empty) in the order
// of sortKey. A keyword of three characters or more is matched in the
// index once it holds every change announced so far and the newest write
// the database holds (waited for a moment after a save); a shorter keyword, one that is no valid UTF-8 or holds a
// NUL, an index not built yet or not caught up, or an index that failed
// to answer: the database's LIKE over the texts, correct and slower.
Result<std::vector<int64_t>> keywordListIDs(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                            std::string_view sortKey, bool ascending);

// The ids of every document whose title, content or description holds
// keyword, in id order, from the index; none when the index cannot answer
// for this keyword now (see above).
std::optional<std::vector<int64_t>> keywordMatches(const db::DatabasePtr& db, std::string_view keyword);

// Starts keeping the index of db (at start-up).
void startConsoleSearchIndex(const db::DatabasePtr& db);

// The index itself, for tests (await, work, path).
docs::TextIndex& consoleSearchIndex();

}  // namespace tv::admin
