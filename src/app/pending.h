// Route targets whose subsystems have not landed yet: the one place for
// placeholders. HTML pages answer the site's 404 page, JSON routes the
// failure "not implemented". The placeholders come as route table rows, one
// table per subsystem, put in at that subsystem's place in the order; a
// landing subsystem moves its rows into its own routes.cpp and deletes them
// here. The install wizard's routes are named for the route table of
// app/routes.cpp.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"
#include "pages/route_table.h"

namespace tv::app::pending {

using W = http::ResponseWriter;
using R = http::Request;

// The placeholder rows of each subsystem that has not landed.
// Site pages: news and case studies.
pages::RouteTables siteRoutes();
// Public documentation site: the document API rows still to come.
pages::RouteTables docsRoutes();
// Attachments: the image-host and attachment group API rows.
pages::RouteTables attachRoutes();
// Admin acts whose screens have not landed (none left): pages would answer
// the 404 page, JSON operations "not implemented" (behind the console's gate).
pages::RouteTables adminRoutes();

}  // namespace tv::app::pending
