// The pure rules of the writer's documents list: the counts of the status
// tabs and the query values its links keep. No HTTP, no SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "author/list_rules.h"

namespace tv::author {

// The documents of each status tab; a document counts under the one state
// its row shows (documentListState), and under "all".
struct StatusCounts {
  int64_t all = 0, published = 0, review = 0, rejected = 0, draft = 0;
  // n documents with these state columns.
  void add(int64_t status, int64_t auditStatus, int64_t n, bool reviewOn);
  // The count of a tab; every state's for none.
  int64_t of(std::optional<DocumentListState> s) const;
};

// The query values the list's links keep: the filters asked for (status,
// q, project_id, directory_id, blanks trimmed, empty ones dropped) and the
// sort and order when the list is sorted by title.
QueryMap keptListQuery(const QueryMap& asked, const ListSort& sort);

}  // namespace tv::author
