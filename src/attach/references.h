// Whether attachments are referenced by documents: an index over the texts
// of every document that knows the attachment keys their links carry and
// their full text for file-name matches. Plus the counting, filtering and row loading
// of attachment lists on that basis, and the list-order helpers those lists
// share.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::attach {

class ReferenceIndex {
 public:
  ReferenceIndex() = default;
  // Texts are trimmed; blank ones are skipped. Keys come from gateway links
  // (/attach/dl/<key>, decoded once) and stored-file paths ("local_<md5>").
  explicit ReferenceIndex(const std::vector<std::string>& texts);
  // By key, else by the file name occurring anywhere in the indexed text.
  bool isReferenced(std::string_view key, std::string_view filename) const;
  const std::set<std::string, std::less<>>& keys() const { return keys_; }

 private:
  std::set<std::string, std::less<>> keys_;
  std::string content_;
};

// The index of every document, in any project and any status: the rule the
// deletion of unreferenced files applies, so a list never shows as unused a
// file that deletion would keep. A failed query is an error.
Result<ReferenceIndex> buildReferenceIndex(const db::DatabasePtr& db);

// An attachment a deletion of unreferenced files may remove.
struct RefCandidate {
  int64_t id = 0;
  std::string key, filename;
};
// The ids of the candidates that no document names, in their order. Every
// document counts, in any project and any status (drafts and the recycle
// bin can come back); documents are read a few at a time. An error when
// documents cannot be read, so nothing is taken as unreferenced then.
Result<std::vector<int64_t>> unreferencedByAnyDocument(const db::DatabasePtr& db,
                                                       const std::vector<RefCandidate>& candidates);

struct RefCounts {
  int64_t referenced = 0;
  int64_t unreferenced = 0;
};

// The ids of the caller's statement (" FROM ..." binding doc_attachments as
// a, a condition with ? placeholders, an ORDER BY; empty means a.id DESC)
// kept by the filter ("referenced", "unreferenced", anything else all), in
// statement order, and the counts over every row.
std::pair<std::vector<int64_t>, RefCounts> filterAttachmentIDsByRef(const db::DatabasePtr& db, std::string_view from,
                                                                    std::string_view where, const db::Args& args,
                                                                    const ReferenceIndex& index,
                                                                    std::string_view filter, std::string_view orderBy);
// Counts over the table: of the user (> 0), of the status (not "" or "-1").
RefCounts computeAttachmentRefStats(const db::DatabasePtr& db, int64_t userID, const ReferenceIndex& index,
                                    std::string_view status);
// The rows of the ids in the ids' order, each with is_referenced_flag.
std::vector<tv::Map> loadAttachmentRowsByIDs(const db::DatabasePtr& db, std::string_view select,
                                             std::string_view from, const std::vector<int64_t>& ids,
                                             const ReferenceIndex& index);

// List order: "asc" or "desc"; the ORDER BY of an attachment list; the order
// a column header links to; a query string that arrived escaped as a whole.
std::string normalizeUserListOrder(std::string_view order);
std::string attachmentListOrderSQL(std::string_view sort, std::string_view order);
std::string toggleUserListOrder(std::string_view currentSort, std::string_view currentOrder, std::string_view column);
std::pair<std::string, std::string> recoverMangledSortOrder(std::string_view rawQuery, std::string_view sort,
                                                            std::string_view order);

}  // namespace tv::attach
