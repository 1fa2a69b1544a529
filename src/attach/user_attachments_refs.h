// Which attachments published documents reference: an index over the texts
// of published documents (the whole site, or one user's active projects)
// that knows the attachment keys their links carry and finds file names in
// their text. Built once per request, read only afterwards.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace tv::attach {

class AttachRefIndex {
 public:
  AttachRefIndex() = default;
  explicit AttachRefIndex(const std::vector<std::string>& texts);
  // The key is among the linked keys, or the file name occurs in a text.
  bool isReferenced(std::string_view key, std::string_view filename) const;

 private:
  std::set<std::string, std::less<>> keys_;
  std::string content_;
};

// The index of the published documents; userID 0 or less is the whole site,
// else the user's documents in their active projects. ok is false when the
// documents could not be read (the index is then empty).
AttachRefIndex buildAttachRefIndex(const db::DatabasePtr& db, int64_t userID, bool* ok = nullptr);

}  // namespace tv::attach
