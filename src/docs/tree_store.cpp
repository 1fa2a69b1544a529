/*
 * Passes the two reads on to the data layer and returns their results, errors included, unchanged;
 * db must not be null, as it is dereferenced unchecked.
 */
#include "docs/tree_store.h"

#include "data/documents_reader.h"
#include "data/projects_reader.h"

namespace tv::docs {

Result<std::vector<tv::Map>> readerVisibleTreeRows(const db::DatabasePtr& db, int64_t projectID,
                                                   const site::ReaderRule& rule) {
  return data::documents::visibleTreeRows(*db, rule, projectID);
}

Result<std::optional<tv::Map>> activeProjectPrefixRow(const db::DatabasePtr& db, int64_t projectID) {
  return data::projects::activePrefixRow(*db, projectID);
}

}  // namespace tv::docs
