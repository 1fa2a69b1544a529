// The file names that published documents carry, held in memory so that a
// public path naming none of them is turned away without a lookup: a
// crawler of made-up addresses below a directory costs no statement per
// candidate path.
//
// The index holds, for every document with status 1, the key of the last
// segment of its logical path (ASCII lower case, cut at the first dot,
// trailing blanks dropped: what the database's case-insensitive comparison
// can still tell apart), and the key of the folder of every index and
// README document. A path whose last segment is plain ASCII letters, digits
// and "._~-" can only name a document whose last segment (or, for a
// folder's default document, whose folder's last segment) has the same
// key; any other path is looked up as before. A stored name the index
// cannot reason about (letters with accents, symbols, controls) turns the
// index off until the next rebuild.
//
// Built with one statement by a builder of its own, off the readers' road:
// after every announced change of documents with status 1 (changes
// coalesced) and at least once a minute; not built for more than
// kKnownNamesMaxDocuments documents. Between a change and the next build
// every path is looked up as before.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "db/database.h"

namespace tv::docs {

inline constexpr size_t kKnownNamesMaxDocuments = 200000;

// False only when no document with status 1 can be the one a public path
// with this last segment names; true whenever the index cannot tell (no
// database, no build since the last change, a name it cannot reason about).
bool documentNameMayExist(const db::DatabasePtr& db, std::string_view lastSegment);

// Waits until the index of db holds the last announced change (a build
// after it, for tests); false when timeout passed first.
bool awaitKnownNames(const db::DatabasePtr& db, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The key both sides are compared by; "" when the segment is not plain
// ASCII of the kind the index answers for (exposed for tests).
std::string knownNameKey(std::string_view segment, bool* plain);

}  // namespace tv::docs
