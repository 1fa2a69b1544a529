/*
 * Derives folder paths from document slugs and answers lookups by filtering the result in memory.
 * The rebuild callback reads the rows, builds a fresh index and publishes it whole, while lookups
 * work on a snapshot. The callback is registered by the first call to rebuilder(), which a lookup
 * makes.
 */
#include "author/folder_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "base/log.h"
#include "base/published.h"
#include "base/rebuilder.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::author {

namespace {

// How long the first editor after a start waits for the first build.
constexpr std::chrono::seconds kFirstBuildWait{5};

tv::Published<FolderIndex>& kept() {
  // Allocated once and not freed, so it outlives static destruction at exit.
  static auto* index = new tv::Published<FolderIndex>();
  return *index;
}

std::atomic<uint64_t> gBuilds{0};

// Every change of documents, drafts included, and of what readers see.
Rebuilder& rebuilder() {
  static Rebuilder& r = docs::rebuildOnDocumentChange("folder suggestions", [] {
    auto db = db::GetDB();
    if (!db) return;
    // Taken before the rows are read, so the ticket orders builds by when they began, not by when
    // they finished.
    const uint64_t ticket = kept().begin();
    auto rows = data::documents::liveFolderSlugs(*db, site::readerRule(db));
    if (rows.ok()) kept().publish(std::make_shared<const FolderIndex>(FolderIndex::from(rows.value)), ticket);
    else log::info("[author] folder suggestions not built: {}", rows.err.message());
    // A failed read counts too, though it publishes nothing; a missing database returns before
    // this.
    gBuilds.fetch_add(1, std::memory_order_acq_rel);
  });
  return r;
}

}  // namespace

FolderIndex FolderIndex::from(const std::vector<data::documents::FolderSlug>& rows) {
  FolderIndex out;
  for (const auto& row : rows) {
    const std::string path = site::normalizeLogicalPath(row.slug);
    // Every folder on the way: a/b/c.md holds a and a/b.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      Folder& f = out.folders[path.substr(0, slash)];
      f.visible = f.visible || row.visible;
      // Keeps authors sorted and unique, as forWriter's binary search needs: 5 goes between 3 and
      // 9, and a second 5 is skipped.
      auto at = std::lower_bound(f.authors.begin(), f.authors.end(), row.authorID);
      if (at == f.authors.end() || *at != row.authorID) f.authors.insert(at, row.authorID);
    }
  }
  return out;
}

std::vector<std::string> FolderIndex::forWriter(int64_t authorID, size_t limit) const {
  std::vector<std::string> out;
  for (const auto& [path, f] : folders) {
    // Tested before adding, so a limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (f.visible || std::binary_search(f.authors.begin(), f.authors.end(), authorID)) out.push_back(path);
  }
  return out;
}

std::vector<std::string> keptFoldersForWriter(int64_t authorID, size_t limit) {
  auto index = kept().snapshot();
  if (!index) {
    rebuilder().awaitCurrent(kFirstBuildWait);
    index = kept().snapshot();
  } else {
    rebuilder();  // listening for changes from here on
  }
  return index ? index->forWriter(authorID, limit) : std::vector<std::string>();
}

uint64_t folderIndexBuilds() { return gBuilds.load(std::memory_order_acquire); }

}  // namespace tv::author
