// Document reports: a signed-in reader reports someone else's document
// (POST /api/documents/{id}/report with reason and detail, as JSON or a
// form), and the helpers the pages that list reports share.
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

// The number of pending reports; 0 without a database or on an error.
int64_t countAdminReportPending();

}  // namespace tv::docs
