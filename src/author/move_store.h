// What document moves ask of the stores beyond the writing road's own: the
// active project row, the taken-path check in the target project, and the
// writes of a batch in one transaction (the statements are the data
// layer's, data/documents_writer.h). The document itself is read by
// loadLiveDocument (document_store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "author/move_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::author {

// Every column of the active project; none for an id below 1, a missing or
// inactive project, or a failed read.
std::optional<tv::Map> activeProjectRow(const db::DatabasePtr& db, int64_t id);

// Whether a document of the project other than id holds slug or path (the
// same path without its extension).
Result<bool> movePathTaken(const db::DatabasePtr& db, int64_t projectID, const std::string& slug,
                           const std::string& path, int64_t id);

// Writes the plans in one transaction (review state set, reject_reason
// cleared, updated_at now); a row that changed since it was planned is left
// alone. The ids written.
Result<std::set<int64_t>> applyMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans, int64_t now);

}  // namespace tv::author
