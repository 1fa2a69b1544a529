// The console's own screens and JSON acts: the dashboard, the activity log,
// the product agreement and the schema-migration endpoints. Each runs behind the dispatch's gate.
#pragma once

#include "http/handler.h"

namespace tv::admin {

// "" and "index": the dashboard page (counters and recent documents).
void adminDashboard(http::ResponseWriter& w, http::Request& r);
// "admin-log": the activity log, newest first, as a page or (format=json)
// as JSON with the suspicious records flagged.
void adminLogView(http::ResponseWriter& w, http::Request& r);
// "product-agreement" (GET and HEAD): the agreement of the install language
// as HTML in the console's frame; a flash error when it cannot be read.
void adminProductAgreement(http::ResponseWriter& w, http::Request& r);
// "schema-status" (GET) and "schema-migrate" (POST).
void adminSchemaStatus(http::ResponseWriter& w, http::Request& r);
void adminSchemaMigrate(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
