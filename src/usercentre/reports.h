// The user centre's reports page and its JSON actions: the reports the user
// made ("mine") and those on the user's documents ("received"); a reporter
// withdraws a pending report, a document's author (or the administrator)
// handles or dismisses it. Every action runs behind the user-centre gate;
// JSON replies are {success, message[, data]} with status 200. Batch
// actions report how many reports they changed, and changing none is a
// failure.
#pragma once

#include "pages/route_table.h"

namespace tv::usercentre {

// The rows of the user-action table: reports, reports-data, report_cancel,
// report_batch_cancel, report_handle, report_batch_handle.
std::vector<pages::UserAction> reportActions();

}  // namespace tv::usercentre
