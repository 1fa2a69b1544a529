// Which documents readers may see. The rule itself (the hidden directories,
// the predicates and its SQL form) lives in the data layer
// (data/reader_rule.h), where the stores apply it; this header reads the
// rule of this moment from the directory tree and keeps the site:: names.
#pragma once

#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::site {

using data::folderHidden;
using data::HiddenDirectories;
using data::hiddenDirectoriesFromRows;
using data::HiddenDirectoriesPtr;
using data::readerApprovedCategorySQL;
using data::readerAuditOn;
using data::readerCanSee;
using data::readerPublishedInProjectSQL;
using data::readerPublishedSQL;
using data::ReaderRule;
using data::underHiddenDirectory;

// Read afresh (one small query over the directories), so every change of
// the tree applies at once. Callers that check many rows read it once. A
// failed read throws tv::ServerBusy: no rule stands in for the tree's.
ReaderRule readerRule(const tv::db::DatabasePtr& db);

}  // namespace tv::site
