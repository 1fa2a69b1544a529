// Whether attachments are referenced by documents: an index over the texts
// of every document that knows the attachment keys their links carry and
// their full text for file-name matches, and the check of deletion
// candidates against every document.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

// The index of every document as built off the request by a builder of its
// own: once at the first call and once per announced change of documents
// (changes coalesced, drafts included), the lists and details of every
// viewer sharing it. A call made after a change waits up to `wait` for the
// build that holds it and otherwise gets the last one. An error, and no
// index, when the last build could not read the documents (or none was
// built in time): nothing may then be taken as unreferenced.
using ReferenceIndexPtr = std::shared_ptr<const ReferenceIndex>;
Result<ReferenceIndexPtr> keptReferenceIndex(std::chrono::milliseconds wait = std::chrono::seconds(30));
// Builds of the kept index so far.
uint64_t referenceIndexBuilds();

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

}  // namespace tv::attach
