/*
 * Lists the page scaffolding's routes as plain data and answers the structured data request itself
 * with a small JSON document built from the configured identity.
 */
#include "pages/routes.h"

#include "config/identity.h"
#include "pages/json_reply.h"
#include "pages/locale_routes.h"

namespace tv::pages {

namespace {

// The schema.org description of the site.
void structuredData(http::ResponseWriter& w, http::Request&) {
  writeJSONReply(w,
                 tv::Map{{"success", true},
                         {"data", tv::Value::object({{"@context", "https://schema.org"},
                                                     {"@type", "WebSite"},
                                                     {"name", core::GetProductName()},
                                                     {"url", core::GetBrandURL()}})}},
                 200);
}

}  // namespace

RouteTables routes() {
  RouteTables t;
  t.paths = {{PathRoute::Prefix, "/locale/", HandleLocaleSwitch}};
  // API paths are written without "/api/", so "locale/switch" answers POST /api/locale/switch.
  // Rows are filled by position: the empty string is the suffix field, which an exact match leaves
  // blank.
  t.api = {
      {APIRoute::Equals, "locale/switch", "", "POST", APILocaleSwitch},
      {APIRoute::Equals, "locale/strings", "", "GET", APILocaleStrings},
      {APIRoute::Equals, "geo/structured-data", "", "GET", structuredData},
  };
  return t;
}

}  // namespace tv::pages
