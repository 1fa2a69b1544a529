// The directories table: the public directory tree (roots carry a path
// prefix, sub-directories a slug below their parent) and its links to site
// projects.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::directories {

// The columns a cached directory row holds.
extern const char* const kColumns;

// Every active directory with the columns the reader rule reads (id,
// parent_id, path_prefix, slug, visible, project_id).
Result<db::Rows> activeTreeRows(db::Database& db);
// The active directory with this id (kColumns); none when missing.
Result<std::optional<tv::Map>> activeByID(db::Database& db, int64_t id);
// The active sub-directory of parentID with this slug (id, parent_id,
// path_prefix, slug, name, icon, sort_order, visible); none when missing.
Result<std::optional<tv::Map>> activeChildBySlug(db::Database& db, int64_t parentID, std::string_view slug);
// Whether an active directory has this slug or path prefix.
Result<bool> activeSlugOrPrefixTaken(db::Database& db, std::string_view name);
// Whether an active directory links to this project.
Result<bool> activeLinkTo(db::Database& db, int64_t projectID);
// Those of the projects that an active directory links to (project_id).
Result<std::vector<int64_t>> activeLinkedProjects(db::Database& db, const std::vector<int64_t>& projectIDs);
// Links the directory to the project.
Result<int64_t> setProjectLink(db::Database& db, int64_t directoryID, int64_t projectID, int64_t now);
// Locks the directory's row until the transaction ends (MySQL).
Error lockForUpdate(db::Transaction& tx, int64_t directoryID);

}  // namespace tv::data::directories
