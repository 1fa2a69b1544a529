/*
 * Tallies documents under the status tabs of the writer's list and rebuilds the query its links
 * carry. Each group given to add raises the grand total and its state's total, which of reads back
 * per tab.
 */
#include "author/documents_list_rules.h"

#include "base/strings.h"

namespace tv::author {

void StatusCounts::add(int64_t status, int64_t auditStatus, int64_t n, bool reviewOn) {
  all += n;
  switch (documentListState(status, auditStatus, reviewOn)) {
    case DocumentListState::Draft: draft += n; break;
    case DocumentListState::Published: published += n; break;
    case DocumentListState::InReview: review += n; break;
    case DocumentListState::Rejected: rejected += n; break;
  }
}

int64_t StatusCounts::of(std::optional<DocumentListState> s) const {
  if (!s) return all;
  switch (*s) {
    case DocumentListState::Draft: return draft;
    case DocumentListState::Published: return published;
    case DocumentListState::InReview: return review;
    case DocumentListState::Rejected: return rejected;
  }
  // Reached only by a value outside the four states.
  return all;
}

QueryMap keptListQuery(const QueryMap& asked, const ListSort& sort) {
  QueryMap q;
  for (const char* key : {"status", "q", "project_id", "directory_id"}) {
    auto it = asked.find(key);
    if (it == asked.end()) continue;
    std::string v(str::trimSpace(it->second));
    if (!v.empty()) q[key] = v;
  }
  // Any other sort drops both keys, so an order without a title sort never reaches the links.
  if (sort.sort == "title") {
    q["sort"] = "title";
    q["order"] = sort.order;
  }
  return q;
}

}  // namespace tv::author
