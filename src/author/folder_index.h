// The folders the editor offers a writer: every folder on the way of a
// document outside the recycle bin, with whether readers may see a document
// in it and who wrote the documents in it. Kept in memory and built with one
// statement by a builder of its own after every announced change of
// documents (drafts included: a writer's own folders count), never on a
// request's road and never on a timer; the editor reads the last build. The
// first editor after a start waits for the first build (at most a few
// seconds, then it offers none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/documents.h"

namespace tv::author {

struct FolderIndex {
  struct Folder {
    bool visible = false;          // a document readers may see is in it or below
    std::vector<int64_t> authors;  // the writers of the documents in it or below, sorted
  };
  std::map<std::string, Folder> folders;  // by logical path, "guide/a/b"

  // The documents' rows as the builder reads them.
  static FolderIndex from(const std::vector<data::documents::FolderSlug>& rows);
  // The folders the writer may be offered (their own and those readers may
  // see), sorted, at most limit.
  std::vector<std::string> forWriter(int64_t authorID, size_t limit) const;
};

// The writer's folders from the last build (none before the first, or when
// it failed).
std::vector<std::string> keptFoldersForWriter(int64_t authorID, size_t limit);
// Builds finished so far (for tests).
uint64_t folderIndexBuilds();

}  // namespace tv::author
