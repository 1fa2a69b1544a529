// Which documents readers may see. The rule itself (the hidden directories,
// the predicates and its SQL form) lives in the data layer
// (data/reader_rule.h), where the stores apply it; this header reads the
// rule of this moment from the directory tree.
#pragma once

#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::site {

// Read afresh (one small query over the directories), so every change of
// the tree applies at once. Callers that check many rows read it once. A
// failed read throws tv::ServerBusy: no rule stands in for the tree's.
data::ReaderRule readerRule(const tv::db::DatabasePtr& db);

}  // namespace tv::site
