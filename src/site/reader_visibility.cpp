#include "site/reader_visibility.h"

#include "base/busy.h"
#include "data/directories.h"
#include "site/directories.h"

namespace tv::site {

data::ReaderRule readerRule(const tv::db::DatabasePtr& db) {
  data::ReaderRule rule;
  rule.auditOn = data::readerAuditOn();
  DirectorySnapshotPtr directories = getCachedDirectories();
  std::vector<data::DirectoryTreeRow> rows;
  if (db) {
    // Without the tree no rule can be told: a hidden sub-directory would
    // read as shown.
    rows = readOrBusy(data::directories::activeTreeRows(*db), "directory tree");
  }
  rule.hidden = std::make_shared<const data::HiddenDirectories>(
      data::hiddenDirectoriesFromRows(rows, directories->defaultPrefix));
  return rule;
}

}  // namespace tv::site
