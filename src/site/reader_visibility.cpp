#include "site/reader_visibility.h"

#include "data/directories.h"
#include "site/directories.h"

namespace tv::site {

ReaderRule readerRule(const tv::db::DatabasePtr& db) {
  ReaderRule rule;
  rule.auditOn = readerAuditOn();
  DirectorySnapshotPtr directories = getCachedDirectories();
  std::vector<tv::Map> rows;
  if (db) {
    auto res = data::directories::activeTreeRows(*db);
    // Without the tree the cached roots stand in (their sub-directories
    // are unknown then).
    rows = res.ok() ? std::move(res.value) : directories->rows;
  }
  rule.hidden = std::make_shared<const HiddenDirectories>(hiddenDirectoriesFromRows(rows, directories->defaultPrefix));
  return rule;
}

}  // namespace tv::site
