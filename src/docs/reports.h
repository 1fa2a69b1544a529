// Document reports: a signed-in reader reports someone else's document
// (POST /api/documents/{id}/report with reason and detail, as JSON or a
// form), and the row formatting of the pages that list reports.
#pragma once

#include <cstdint>
#include <vector>

#include "base/value.h"
#include "http/handler.h"

namespace tv::docs {

// Answers {success, message} (a translated text), status 200.
void APIDocumentReportHandler(http::ResponseWriter& w, http::Request& r);

// For display: created_at_str and handled_at_str (only for times > 0),
// reason_label (the translated label, or the reason itself when unknown)
// and status as an integer.
void formatReportRows(http::Request& r, std::vector<tv::Map>& rows);

}  // namespace tv::docs
