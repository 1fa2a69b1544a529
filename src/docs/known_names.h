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
// Built with one statement; rebuilt after every announced change of
// documents (documentTreesVersion()) and at least once a minute; not built
// for more than kKnownNamesMaxDocuments documents.
#pragma once

#include <cstddef>
#include <string_view>

#include "db/database.h"

namespace tv::docs {

inline constexpr size_t kKnownNamesMaxDocuments = 200000;

// False only when no document with status 1 can be the one a public path
// with this last segment names; true whenever the index cannot tell (no
// database, a rebuild running elsewhere, a name it cannot reason about).
bool documentNameMayExist(const db::DatabasePtr& db, std::string_view lastSegment);

// The key both sides are compared by; "" when the segment is not plain
// ASCII of the kind the index answers for (exposed for tests).
std::string knownNameKey(std::string_view segment, bool* plain);

}  // namespace tv::docs
