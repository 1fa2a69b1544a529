// What document moves write beyond the writing road's own: the plans of a
// batch in one transaction (the statements are the data layer's,
// data/documents.h, which the move also calls directly for the project
// rows and the taken-path check).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "author/move_rules.h"
#include "base/error.h"
#include "data/projects.h"
#include "db/database.h"

namespace tv::author {

// Every column of the active project; none for an id below 1, a missing or
// inactive project, or a failed read.
std::optional<data::projects::ProjectRow> activeProjectRow(const db::DatabasePtr& db, int64_t id);

// Writes the plans in one transaction (review state set, reject_reason
// cleared, updated_at now); a row that changed since it was planned is left
// alone. The ids written.
Result<std::set<int64_t>> applyMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans, int64_t now);

}  // namespace tv::author
