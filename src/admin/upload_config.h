// The upload settings screen of the console: the page, and its JSON acts to
// read the nine settings (the API key masked), save them and show the
// effective storage. The acts come as their own table, put in after the
// console's table.
#pragma once

#include "http/handler.h"
#include "pages/route_table.h"

namespace tv::admin {

void adminUploadConfig(http::ResponseWriter& w, http::Request& r);
void adminUploadConfigGet(http::ResponseWriter& w, http::Request& r);
void adminUploadConfigSave(http::ResponseWriter& w, http::Request& r);
void adminUploadConfigTest(http::ResponseWriter& w, http::Request& r);

// upload-config, upload-config-get, upload-config-save, upload-config-test.
pages::RouteTables uploadConfigRoutes();

}  // namespace tv::admin
