// The page scaffolding's route tables: the locale routes and the site's
// structured data.
#pragma once

#include "pages/route_table.h"

namespace tv::pages {

// Paths: "/locale/" (prefix). API: locale/switch (POST), locale/strings
// (GET), geo/structured-data (GET).
RouteTables routes();

}  // namespace tv::pages
