// One path, one document: the database holds a unique key over a project's
// document paths (project_id, slug), whatever the status (the recycle bin
// too); a row without a path (an empty slug, which no save or import
// writes) holds none. Before that key can be added, the documents that
// share a path on an existing site are given paths of their own; the
// schema upgrade runs that step (schemaMigrationSteps) before the
// statement that adds the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "db/migrations.h"

namespace tv::data::documents {

// The longest path the slug column holds, in characters.
inline constexpr size_t kSlugColumnChars = 512;

// The path with "-n" behind it, the path's end cut (at a character's start)
// when both would not fit the column.
std::string numberedSlug(std::string_view slug, int64_t n);

// Every document that shares its project's path with an older one (by
// created_at, then id; the oldest keeps the path) gets the first free
// "<path>-n", n from 2, compared as the database compares paths; each rename
// is logged. The documents renamed.
Result<int64_t> renameSharedPaths(db::Database& db);

// The steps of C++ the schema upgrade runs before some migration files.
db::MigrationSteps schemaMigrationSteps();

}  // namespace tv::data::documents
